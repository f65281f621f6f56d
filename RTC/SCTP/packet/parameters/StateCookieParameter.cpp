// Prints the cookie parameter by length only and builds a state cookie straight into the
// parameter's value area.
#define QV_CLASS "RTC::SCTP::StateCookieParameter"

#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/association/StateCookie.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void StateCookieParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::StateCookieParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  cookie length: %hu (has cookie: %s)",
			  indentation * 2,
			  "",
			  GetCookieLength(),
			  HasCookie() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::StateCookieParameter>", indentation * 2, "");
		}

		void StateCookieParameter::WriteStateCookie(
		  uint32_t localVerificationTag,
		  uint32_t remoteVerificationTag,
		  uint32_t localInitialTsn,
		  uint32_t remoteInitialTsn,
		  uint32_t remoteAdvertisedReceiverWindowCredit,
		  uint64_t tieTag,
		  const Capabilities& remoteCapabilities,
		  uint64_t nowMs,
		  const uint8_t* key,
		  size_t keyLength)
		{
			// The room offered is what the buffer has left after the 4 header bytes: a 200-byte
			// buffer offers 196.
			StateCookie::Write(
			  GetVariableLengthValuePointer(),
			  GetBufferLength() - StateCookieParameter::HeaderLength,
			  localVerificationTag,
			  remoteVerificationTag,
			  localInitialTsn,
			  remoteInitialTsn,
			  remoteAdvertisedReceiverWindowCredit,
			  tieTag,
			  remoteCapabilities,
			  nowMs,
			  key,
			  keyLength);

			// Writing the bytes does not change the declared length, so it is set here. The choice
			// follows whether key is null, not keyLength, and has to agree with the form that
			// Write produced.
			SetVariableLengthValueLength(
			  key ? StateCookie::AuthenticatedStateCookieLength : StateCookie::StateCookieLength);
		}
	} // namespace SCTP
} // namespace RTC
