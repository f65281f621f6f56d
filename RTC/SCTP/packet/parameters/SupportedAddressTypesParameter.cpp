// Parses and prints a list of 16-bit address types, refusing a length that cannot hold whole
// entries.
#define QV_CLASS "RTC::SCTP::SupportedAddressTypesParameter"

#include "RTC/SCTP/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		SupportedAddressTypesParameter* SupportedAddressTypesParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// The 4 header bytes and the 2-byte entries add up to an even number, so 8 passes with
			// two types while 7 would cut the second in half.
			if (lengthField % 2u != 0u)
			{
				QV_WARN_TAG(sctp, "wrong length value (not even)");

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void SupportedAddressTypesParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::SupportedAddressTypesParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  number of address types: %hu", indentation * 2, "", GetNumberOfAddressTypes());

			// With no address types the loop prints nothing, leaving just the count of 0.
			for (uint16_t idx = 0; idx < GetNumberOfAddressTypes(); ++idx)
			{
				QV_DUMP(
				  "%*s  - idx: %hu, address type: %hu", indentation * 2, "", idx, GetAddressTypeAt(idx));
			}

			QV_DUMP("%*s</SCTP::SupportedAddressTypesParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
