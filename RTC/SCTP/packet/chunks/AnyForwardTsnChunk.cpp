// Prints the lines common to both forward-TSN chunks and ends with the heading for the skipped
// streams, whose entries are left to the caller.
#define QV_CLASS "RTC::SCTP::AnyForwardTsnChunk"

#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void AnyForwardTsnChunk::DumpNewCumulativeTsn(int indentation) const
		{
			QV_DUMP("%*s  new cumulative tsn: %u", indentation * 2, "", GetNewCumulativeTsn());
			QV_DUMP(
			  "%*s  number of skipped streams: %hu", indentation * 2, "", GetNumberOfSkippedStreams());
			QV_DUMP("%*s  skipped streams:", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
