/*
 * Declares an error cause of variable length: a fixed part with a 32-bit count, then the parameter
 * types as its variable-length value. Types are read by index and added one at a time.
 */
#ifndef QUORVENAL_RTC_SCTP_MISSING_MANDATORY_PARAMETER_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_MISSING_MANDATORY_PARAMETER_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Missing Mandatory Parameter (RFC 9260 section 3.3.10.2): a count, then that many
		// 16-bit parameter types.
		class MissingMandatoryParameterErrorCause final
		    : public ItemClass<MissingMandatoryParameterErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::MISSING_MANDATORY_PARAMETER };
			// The 4-byte cause header plus the 4-byte count; the types start at offset 8.
			static constexpr size_t HeaderLength{ 8u };

		 public:
			static MissingMandatoryParameterErrorCause*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
			std::string ValueToString() const override;

			uint32_t GetNumberOfMissingParameters() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			// The type at `index`; 0 past the types in the item.
			Parameter::ParameterType GetMissingParameterTypeAt(uint32_t index) const
			{
				// The bound comes from the bytes present, not from the count: 6 bytes allow
				// indexes 0 to 2. Widening the index first keeps the doubling out of 32-bit
				// arithmetic.
				return index < GetVariableLengthValueLength() / 2u
				         ? static_cast<Parameter::ParameterType>(
				             Utils::Byte::Get2Bytes(GetVariableLengthValuePointer(), size_t{ index } * 2u))
				         : static_cast<Parameter::ParameterType>(0);
			}

			// Appends at the end without looking for duplicates.
			void AddMissingParameterType(Parameter::ParameterType type);
		};
	} // namespace SCTP
} // namespace RTC

#endif
