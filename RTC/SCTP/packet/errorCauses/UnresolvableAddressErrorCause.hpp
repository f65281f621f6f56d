/*
 * Declares an error cause whose variable-length value is the address that could not be resolved,
 * held as raw bytes whose kind this class does not check.
 */
#ifndef QUORVENAL_RTC_SCTP_UNRESOLVABLE_ADDRESS_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_UNRESOLVABLE_ADDRESS_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Unresolvable Address (RFC 9260 section 3.3.10.5).
		class UnresolvableAddressErrorCause final
		    : public ItemClass<UnresolvableAddressErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::UNRESOLVABLE_ADDRESS };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasUnresolvableAddress() const
			{
				return HasVariableLengthValue();
			}

			// Points at the encoded address parameter, type and length included, so a reader has
			// to parse it to reach the address.
			const uint8_t* GetUnresolvableAddress() const
			{
				return GetVariableLengthValue();
			}

			uint16_t GetUnresolvableAddressLength() const
			{
				return GetVariableLengthValueLength();
			}

			void SetUnresolvableAddress(const uint8_t* value, uint16_t len)
			{
				SetVariableLengthValue(value, len);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
