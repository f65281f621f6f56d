// Parses an error cause that holds one staleness value and turns it into text, as a dump or as a
// short string.
#define QV_CLASS "RTC::SCTP::StaleCookieErrorCause"

#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		StaleCookieErrorCause* StaleCookieErrorCause::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// The staleness field is mandatory, so a bare 4-byte header is refused just like an
			// item longer than 8 bytes.
			if (lengthField != StaleCookieErrorCause::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "StaleCookieErrorCause length field must be %zu",
				  StaleCookieErrorCause::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void StaleCookieErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::StaleCookieErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  measure of staleness: %u", indentation * 2, "", GetMeasureOfStaleness());
			QV_DUMP("%*s</SCTP::StaleCookieErrorCause>", indentation * 2, "");
		}

		std::string StaleCookieErrorCause::ValueToString() const
		{
			// The unit is not part of the text: 1500 microseconds gives "staleness:1500".
			return "staleness:" + std::to_string(GetMeasureOfStaleness());
		}
	} // namespace SCTP
} // namespace RTC
