// Parses and prints SHUTDOWN chunks, whose one field of their own is the cumulative TSN ack.
#define QV_CLASS "RTC::SCTP::ShutdownChunk"

#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ShutdownChunk* ShutdownChunk::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// The chunk has a fixed size, so a longer length is refused as well as a shorter one,
			// with a warning and nullptr, before ItemClass gets the buffer.
			if (lengthField != ShutdownChunk::HeaderLength)
			{
				QV_WARN_TAG(sctp, "ShutdownChunk length field must be %zu", ShutdownChunk::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void ShutdownChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::ShutdownChunk>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  cumulative tsn ack : %u", indentation * 2, "", GetCumulativeTsnAck());
			QV_DUMP("%*s</SCTP::ShutdownChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
