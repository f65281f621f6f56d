// Parses and prints an error cause that carries no value; the one check made here is on the length
// field, and the rest of the parsing is left to the ItemClass template.
#define QV_CLASS "RTC::SCTP::CookieReceivedWhileShuttingDownErrorCause"

#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		CookieReceivedWhileShuttingDownErrorCause*
		CookieReceivedWhileShuttingDownErrorCause::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// An exact match, since nothing may follow the header: length 4 passes, while 6 logs a
			// warning and gives null.
			if (lengthField != CookieReceivedWhileShuttingDownErrorCause::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "CookieReceivedWhileShuttingDownErrorCause length field must be %zu",
				  CookieReceivedWhileShuttingDownErrorCause::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void CookieReceivedWhileShuttingDownErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::CookieReceivedWhileShuttingDownErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s</SCTP::CookieReceivedWhileShuttingDownErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
