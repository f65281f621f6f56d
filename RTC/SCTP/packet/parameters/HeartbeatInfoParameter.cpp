// Prints the heartbeat information by its length and whether there is some, leaving out the bytes
// themselves, which have no format known here.
#define QV_CLASS "RTC::SCTP::HeartbeatInfoParameter"

#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void HeartbeatInfoParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::HeartbeatInfoParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  info length: %hu (has info: %s)",
			  indentation * 2,
			  "",
			  GetInfoLength(),
			  HasInfo() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::HeartbeatInfoParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
