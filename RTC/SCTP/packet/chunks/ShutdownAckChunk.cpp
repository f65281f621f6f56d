// Parses and prints SHUTDOWN ACK chunks, which are nothing but a chunk header.
#define QV_CLASS "RTC::SCTP::ShutdownAckChunk"

#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ShutdownAckChunk* ShutdownAckChunk::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// An exact match, unlike the minimum used for chunks with a variable part: with a
			// 4-byte header, a length of 8 is refused just as 3 is.
			if (lengthField != ShutdownAckChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp, "ShutdownAckChunk length field must be %zu", ShutdownAckChunk::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void ShutdownAckChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::ShutdownAckChunk>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s</SCTP::ShutdownAckChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
