// Checks that the length of an INIT-ACK covers its fixed part before ItemClass parses the buffer;
// a shorter one logs a warning and yields nullptr.
#define QV_CLASS "RTC::SCTP::InitAckChunk"

#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		InitAckChunk* InitAckChunk::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField < InitAckChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "InitAckChunk length field must be equal or greater than %zu",
				  InitAckChunk::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}
	} // namespace SCTP
} // namespace RTC
