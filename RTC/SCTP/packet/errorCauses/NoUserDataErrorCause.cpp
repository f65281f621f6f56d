// Parses an error cause that holds a single TSN and turns it into text, as a dump or as a short
// string.
#define QV_CLASS "RTC::SCTP::NoUserDataErrorCause"

#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		NoUserDataErrorCause* NoUserDataErrorCause::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// The TSN is always present and nothing follows it, so only length 8 passes; a bare
			// 4-byte header gives null.
			if (lengthField != NoUserDataErrorCause::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "NoUserDataErrorCause length field must be %zu",
				  NoUserDataErrorCause::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void NoUserDataErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::NoUserDataErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  tsn: %u", indentation * 2, "", GetTsn());
			QV_DUMP("%*s</SCTP::NoUserDataErrorCause>", indentation * 2, "");
		}

		std::string NoUserDataErrorCause::ValueToString() const
		{
			// The number is put in quotes: TSN 7 gives the text tsn:"7".
			return "tsn:\"" + std::to_string(GetTsn()) + "\"";
		}
	} // namespace SCTP
} // namespace RTC
