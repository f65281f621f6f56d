// Parses and prints COOKIE ACK chunks, refusing any that carry a value.
#define QV_CLASS "RTC::SCTP::CookieAckChunk"

#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		CookieAckChunk* CookieAckChunk::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// Header only: a Length field of 5 is refused here.
			if (lengthField != CookieAckChunk::HeaderLength)
			{
				QV_WARN_TAG(sctp, "CookieAckChunk length field must be %zu", CookieAckChunk::HeaderLength);

				return nullptr;
			}

			// The qualified name selects the inherited version; an unqualified call would recurse
			// into this one.
			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void CookieAckChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::CookieAckChunk>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s</SCTP::CookieAckChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
