// Prints a chunk as an unknown one: the common fields first, then the length of its value and
// whether it has one, but not the value bytes.
#define QV_CLASS "RTC::SCTP::UnknownChunk"

#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnknownChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::UnknownChunk>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  unknown value length: %hu (has unknown value: %s)",
			  indentation * 2,
			  "",
			  GetUnknownValueLength(),
			  HasUnknownValue() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::UnknownChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
