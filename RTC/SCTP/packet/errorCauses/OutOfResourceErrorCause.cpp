// Parses and prints an error cause without a value; parsing only checks the length before the
// ItemClass template takes over.
#define QV_CLASS "RTC::SCTP::OutOfResourceErrorCause"

#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		OutOfResourceErrorCause* OutOfResourceErrorCause::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// Any length but that of the bare header means unexpected content or a cut-off item,
			// and the caller gets null.
			if (lengthField != OutOfResourceErrorCause::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "OutOfResourceErrorCause length field must be %zu",
				  OutOfResourceErrorCause::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void OutOfResourceErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::OutOfResourceErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s</SCTP::OutOfResourceErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
