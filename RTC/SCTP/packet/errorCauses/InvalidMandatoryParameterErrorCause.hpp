/*
 * Declares a header-only error cause; it says that a mandatory parameter was invalid but has no
 * field to tell which one.
 */
#ifndef QUORVENAL_RTC_SCTP_INVALID_MANDATORY_PARAMETER_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_INVALID_MANDATORY_PARAMETER_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Invalid Mandatory Parameter (RFC 9260 section 3.3.10.7): no cause-specific information.
		class InvalidMandatoryParameterErrorCause final
		    : public ItemClass<InvalidMandatoryParameterErrorCause, ErrorCause>
		{
		 public:
			// The cause code that sets this class apart from the other header-only causes.
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::INVALID_MANDATORY_PARAMETER };
			// No value follows, so this is also the whole length.
			static constexpr size_t HeaderLength{ 4u };

		 public:
			static InvalidMandatoryParameterErrorCause*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
