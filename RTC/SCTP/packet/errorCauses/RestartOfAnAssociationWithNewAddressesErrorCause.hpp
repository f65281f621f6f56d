/*
 * Declares an error cause whose variable-length value is a block of address TLVs. The block is
 * handled as raw bytes: this class neither splits it into single addresses nor checks its content.
 */
#ifndef QUORVENAL_RTC_SCTP_RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Restart of an Association with New Addresses (RFC 9260 section 3.3.10.11).
		class RestartOfAnAssociationWithNewAddressesErrorCause final
		    : public ItemClass<RestartOfAnAssociationWithNewAddressesErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{
				ErrorCauseCode::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES
			};
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasNewAddressTlvs() const
			{
				return HasVariableLengthValue();
			}

			// Use together with GetNewAddressTlvsLength, since the pointer alone does not tell
			// where the block ends.
			const uint8_t* GetNewAddressTlvs() const
			{
				return GetVariableLengthValue();
			}

			uint16_t GetNewAddressTlvsLength() const
			{
				return GetVariableLengthValueLength();
			}

			// The caller supplies TLVs that are already encoded.
			void SetNewAddressTlvs(const uint8_t* value, uint16_t len)
			{
				SetVariableLengthValue(value, len);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
