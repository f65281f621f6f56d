/*
 * Declares a header-only error cause: the cause code is the whole message, so there are no
 * accessors for further data.
 */
#ifndef QUORVENAL_RTC_SCTP_OUT_OF_RESOURCE_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_OUT_OF_RESOURCE_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Out of Resource (RFC 9260 section 3.3.10.4): no cause-specific information.
		class OutOfResourceErrorCause final : public ItemClass<OutOfResourceErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::OUT_OF_RESOURCE };
			// Covers the 2-byte cause code and the 2-byte length field; ParseStrict requires
			// exactly this length.
			static constexpr size_t HeaderLength{ 4u };

		 public:
			static OutOfResourceErrorCause*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
