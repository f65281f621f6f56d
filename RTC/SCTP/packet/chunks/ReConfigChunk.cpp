// Prints a RE-CONFIG chunk as a tagged block, with the common chunk data first and its parameters
// after it.
#define QV_CLASS "RTC::SCTP::ReConfigChunk"

#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void ReConfigChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::ReConfigChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpParameters(indentation);
			QV_DUMP("%*s</SCTP::ReConfigChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
