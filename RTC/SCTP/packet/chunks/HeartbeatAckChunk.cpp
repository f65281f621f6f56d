// Prints a HEARTBEAT ACK chunk as a tagged block, with the common chunk data first and the
// parameters after it.
#define QV_CLASS "RTC::SCTP::HeartbeatAckChunk"

#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void HeartbeatAckChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::HeartbeatAckChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpParameters(indentation);
			QV_DUMP("%*s</SCTP::HeartbeatAckChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
