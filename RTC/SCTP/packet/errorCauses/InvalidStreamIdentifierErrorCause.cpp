// Parses an error cause that holds one stream identifier and turns it into text, either as a
// multi-line dump or as a short string; both read the identifier through the same getter.
#define QV_CLASS "RTC::SCTP::InvalidStreamIdentifierErrorCause"

#include "RTC/SCTP/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		InvalidStreamIdentifierErrorCause* InvalidStreamIdentifierErrorCause::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// Requiring exactly 8 keeps the later 2-byte read at offset 4 within the length that
			// the item declares.
			if (lengthField != InvalidStreamIdentifierErrorCause::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "InvalidStreamIdentifierErrorCause length field must be %zu",
				  InvalidStreamIdentifierErrorCause::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void InvalidStreamIdentifierErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::InvalidStreamIdentifierErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  stream identifier: %hu", indentation * 2, "", GetStreamIdentifier());
			QV_DUMP("%*s</SCTP::InvalidStreamIdentifierErrorCause>", indentation * 2, "");
		}

		std::string InvalidStreamIdentifierErrorCause::ValueToString() const
		{
			// Stream 5 gives "stream:5".
			return "stream:" + std::to_string(GetStreamIdentifier());
		}
	} // namespace SCTP
} // namespace RTC
