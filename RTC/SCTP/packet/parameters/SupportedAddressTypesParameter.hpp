/*
 * Gives typed access to an SCTP parameter whose value is a list of 16-bit address types. Counting
 * and indexed reading both work on the value behind the 4-byte header, and adding appends an entry
 * to it.
 */
#ifndef QUORVENAL_RTC_SCTP_SUPPORTED_ADDRESS_TYPES_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_SUPPORTED_ADDRESS_TYPES_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Supported Address Types (RFC 9260 section 3.3.2.1.4): 16-bit address types.
		class SupportedAddressTypesParameter final
		    : public ItemClass<SupportedAddressTypesParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::SUPPORTED_ADDRESS_TYPES };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			static SupportedAddressTypesParameter*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint16_t GetNumberOfAddressTypes() const
			{
				// The value length is in bytes and each type takes two, so 6 bytes give 3 types.
				return GetVariableLengthValueLength() / 2u;
			}

			// 0 for an index past the last type.
			uint16_t GetAddressTypeAt(uint16_t index) const
			{
				// Index 1 reads at byte offset 2, and the bound check keeps the read inside the
				// value.
				return index < GetNumberOfAddressTypes()
				         ? Utils::Byte::Get2Bytes(GetVariableLengthValuePointer(), size_t{ index } * 2u)
				         : 0u;
			}

			void AddAddressType(uint16_t addressType)
			{
				AppendToVariableLengthValue16(addressType);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
