// Parses and prints a chunk that is nothing but its header: parsing checks for the exact length
// before passing on to the ItemClass template, and the dump adds the T flag.
#define QV_CLASS "RTC::SCTP::ShutdownCompleteChunk"

#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ShutdownCompleteChunk* ShutdownCompleteChunk::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			// With no value to carry, only length 4 is accepted; a length of 8 logs a warning and
			// gives null.
			if (lengthField != ShutdownCompleteChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "ShutdownCompleteChunk length field must be %zu",
				  ShutdownCompleteChunk::HeaderLength);

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		void ShutdownCompleteChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::ShutdownCompleteChunk>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  flag T: %hhu", indentation * 2, "", static_cast<uint8_t>(GetT()));
			QV_DUMP("%*s</SCTP::ShutdownCompleteChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
