// Parses and prints a parameter that has no fields of its own, so the dump holds only the common
// part.
#define QV_CLASS "RTC::SCTP::ForwardTsnSupportedParameter"

#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ForwardTsnSupportedParameter* ForwardTsnSupportedParameter::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// Being present is all this parameter says, so its length must be exactly the 4 header
			// bytes; a length of 8 would announce a value and is refused.
			if (lengthField != ForwardTsnSupportedParameter::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "ForwardTsnSupportedParameter length field must be %zu",
				  ForwardTsnSupportedParameter::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void ForwardTsnSupportedParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::ForwardTsnSupportedParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s</SCTP::ForwardTsnSupportedParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
