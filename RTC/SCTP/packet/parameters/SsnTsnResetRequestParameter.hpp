/*
 * Reads and writes the request's one field, a 32-bit sequence number, directly in the packet
 * buffer.
 */
#ifndef QUORVENAL_RTC_SCTP_SSN_TSN_RESET_REQUEST_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_SSN_TSN_RESET_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// SSN/TSN Reset Request (RFC 6525 section 4.3).
		class SsnTsnResetRequestParameter final
		    : public ItemClass<SsnTsnResetRequestParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::SSN_TSN_RESET_REQUEST };
			// 4 bytes of type and length plus the 4-byte sequence number.
			static constexpr size_t HeaderLength{ 8u };

		 public:
			// Hides the ParseStrict inherited from ItemClass, so callers using this class get the
			// exact length check.
			static SsnTsnResetRequestParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint32_t GetReconfigurationRequestSequenceNumber() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetReconfigurationRequestSequenceNumber(uint32_t value)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, value);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
