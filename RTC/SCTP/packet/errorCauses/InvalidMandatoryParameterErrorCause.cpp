// Parses and prints an error cause that is only a header: a wrong length is refused here, and a
// right one goes on to the ItemClass template, which builds the item.
#define QV_CLASS "RTC::SCTP::InvalidMandatoryParameterErrorCause"

#include "RTC/SCTP/packet/errorCauses/InvalidMandatoryParameterErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		InvalidMandatoryParameterErrorCause* InvalidMandatoryParameterErrorCause::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// Both shorter and longer lengths fail, so a cause that claims 8 bytes is dropped with
			// a warning.
			if (lengthField != InvalidMandatoryParameterErrorCause::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "InvalidMandatoryParameterErrorCause length field must be %zu",
				  InvalidMandatoryParameterErrorCause::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void InvalidMandatoryParameterErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::InvalidMandatoryParameterErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s</SCTP::InvalidMandatoryParameterErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
