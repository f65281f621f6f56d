// Prints a HEARTBEAT chunk as a tagged block that holds the common chunk data and then the
// parameters carried by the request.
#define QV_CLASS "RTC::SCTP::HeartbeatRequestChunk"

#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void HeartbeatRequestChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::HeartbeatRequestChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpParameters(indentation);
			QV_DUMP("%*s</SCTP::HeartbeatRequestChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
