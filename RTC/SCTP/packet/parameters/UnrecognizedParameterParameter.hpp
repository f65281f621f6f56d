/*
 * Wraps the variable-length value of a parameter so that it can carry another parameter as plain
 * bytes. Nothing here parses those bytes.
 */
#ifndef QUORVENAL_RTC_SCTP_UNRECOGNIZED_PARAMETER_PARAMETER_HPP
#define QUORVENAL_RTC_SCTP_UNRECOGNIZED_PARAMETER_PARAMETER_HPP

#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Unrecognized Parameter (RFC 9260 section 3.3.3.1): a whole parameter as the peer sent
		// it, header included.
		class UnrecognizedParameterParameter final
		    : public ItemClass<UnrecognizedParameterParameter, Parameter>
		{
		 public:
			static constexpr ParameterType ItemType{ ParameterType::UNRECOGNIZED_PARAMETER };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasUnrecognizedParameter() const
			{
				return HasVariableLengthValue();
			}

			const uint8_t* GetUnrecognizedParameter() const
			{
				return GetVariableLengthValue();
			}

			// Leaves out the 4-byte header of this parameter but counts the header of the carried
			// one.
			uint16_t GetUnrecognizedParameterLength() const
			{
				return GetVariableLengthValueLength();
			}

			// The given bytes must start at the header of the carried parameter: one with a 4-byte
			// value needs a len of 8.
			void SetUnrecognizedParameter(const uint8_t* parameter, uint16_t len)
			{
				SetVariableLengthValue(parameter, len);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
