/*
 * Declares an error cause whose variable-length value is one or more parameters, kept together as
 * a single run of raw bytes.
 */
#ifndef QUORVENAL_RTC_SCTP_UNRECOGNIZED_PARAMETERS_ERROR_CAUSE_HPP
#define QUORVENAL_RTC_SCTP_UNRECOGNIZED_PARAMETERS_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Unrecognized Parameters (RFC 9260 section 3.3.10.8).
		class UnrecognizedParametersErrorCause final
		    : public ItemClass<UnrecognizedParametersErrorCause, ErrorCause>
		{
		 public:
			static constexpr ErrorCauseCode ItemType{ ErrorCauseCode::UNRECOGNIZED_PARAMETERS };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasUnrecognizedParameters() const
			{
				return HasVariableLengthValue();
			}

			const uint8_t* GetUnrecognizedParameters() const
			{
				return GetVariableLengthValue();
			}

			// The length in bytes of the whole run, not the number of parameters in it.
			uint16_t GetUnrecognizedParametersLength() const
			{
				return GetVariableLengthValueLength();
			}

			// Takes the whole run in one call, each parameter already encoded with its own header.
			void SetUnrecognizedParameters(const uint8_t* value, uint16_t len)
			{
				SetVariableLengthValue(value, len);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
