// Checks that the length of an INIT covers its fixed part before ItemClass parses the buffer, and
// returns nullptr with a warning if it does not.
#define QV_CLASS "RTC::SCTP::InitChunk"

#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		InitChunk*
		InitChunk::ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField < InitChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "InitChunk length field must be equal or greater than %zu",
				  InitChunk::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}
	} // namespace SCTP
} // namespace RTC
