// Prints a COOKIE ECHO chunk as a tagged block.
#define QV_CLASS "RTC::SCTP::CookieEchoChunk"

#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void CookieEchoChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::CookieEchoChunk>", indentation * 2, "");
			DumpCommon(indentation);
			// Gives the cookie's length and presence only; its bytes are not printed.
			QV_DUMP(
			  "%*s  cookie length: %hu (has cookie: %s)",
			  indentation * 2,
			  "",
			  GetCookieLength(),
			  HasCookie() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::CookieEchoChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
