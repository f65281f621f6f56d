// Parses, extends and prints an error cause that holds a count followed by a list of 16-bit
// parameter types. Parsing demands that the count agree with the length field, and adding a type
// updates both the list and the count to keep that agreement. Both text forms walk the list by the
// count.
#define QV_CLASS "RTC::SCTP::MissingMandatoryParameterErrorCause"

#include "RTC/SCTP/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		MissingMandatoryParameterErrorCause* MissingMandatoryParameterErrorCause::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// Must come before the subtraction below, which is unsigned: a length of 4 would wrap
			// round to a huge value instead of giving -4.
			if (lengthField < MissingMandatoryParameterErrorCause::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "MissingMandatoryParameterErrorCause length field must be equal or greater than %zu",
				  MissingMandatoryParameterErrorCause::HeaderLength);

				return nullptr;
			}

			// The count is peer-controlled and 32 bits wide: compare it with the number of types
			// that the length holds instead of multiplying it.
			const size_t typesLength = lengthField - MissingMandatoryParameterErrorCause::HeaderLength;
			const uint32_t count     = Utils::Byte::Get4Bytes(buf, 4);

			// Length 14 leaves 6 bytes of types, so the count must be 3; length 13 leaves an odd 5
			// bytes and fails whatever the count.
			if (typesLength % 2u != 0u || count != typesLength / 2u)
			{
				QV_WARN_TAG(sctp, "wrong values in Number of Missing parameters field");

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void MissingMandatoryParameterErrorCause::AddMissingParameterType(Parameter::ParameterType type)
		{
			AppendToVariableLengthValue16(static_cast<uint16_t>(type));
			// The count is a separate field, so it must be raised for each appended type, or
			// ParseStrict would refuse the resulting item.
			Utils::Byte::Set4Bytes(GetBuffer(), 4, GetNumberOfMissingParameters() + 1u);
		}

		void MissingMandatoryParameterErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::MissingMandatoryParameterErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  number of missing parameters: %u",
			  indentation * 2,
			  "",
			  GetNumberOfMissingParameters());

			for (uint32_t idx = 0; idx < GetNumberOfMissingParameters(); ++idx)
			{
				const auto type = static_cast<uint16_t>(GetMissingParameterTypeAt(idx));
				const auto name = Parameter::GetParameterTypeName(type);

				// The name is printed with an explicit length, so it need not end in a null
				// character.
				QV_DUMP(
				  "%*s  - idx: %u, parameter type: %.*s (%hu)",
				  indentation * 2,
				  "",
				  idx,
				  static_cast<int>(name.size()),
				  name.data(),
				  type);
			}

			QV_DUMP("%*s</SCTP::MissingMandatoryParameterErrorCause>", indentation * 2, "");
		}

		std::string MissingMandatoryParameterErrorCause::ValueToString() const
		{
			std::string value = "types:[";

			for (uint32_t idx = 0; idx < GetNumberOfMissingParameters(); ++idx)
			{
				const auto type = static_cast<uint16_t>(GetMissingParameterTypeAt(idx));

				// No separator before the first entry; an empty list gives "types:[]".
				if (idx > 0u)
				{
					value += ", ";
				}

				value += Parameter::GetParameterTypeName(type);
				value += " (" + std::to_string(type) + ")";
			}

			return value + "]";
		}
	} // namespace SCTP
} // namespace RTC
