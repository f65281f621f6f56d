// Prints the counters of an ECN feedback item through its getters, which decode them from the
// item's bytes.
#define QV_CLASS "RTC::RTCP::FeedbackRtpEcn"

#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		void FeedbackRtpEcnItem::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackRtpEcnItem>", indentation * 2, "");
			// The first three values are 32 bits wide and the other four 16 bits, so the format
			// specifiers differ; changing a getter's type means changing its specifier too.
			QV_DUMP("%*s  sequence number: %u", indentation * 2, "", GetSequenceNumber());
			QV_DUMP("%*s  ect0 counter: %u", indentation * 2, "", GetEct0Counter());
			QV_DUMP("%*s  ect1 counter: %u", indentation * 2, "", GetEct1Counter());
			QV_DUMP("%*s  ecn ce counter: %hu", indentation * 2, "", GetEcnCeCounter());
			QV_DUMP("%*s  not ect counter: %hu", indentation * 2, "", GetNotEctCounter());
			QV_DUMP("%*s  lost packets: %hu", indentation * 2, "", GetLostPackets());
			QV_DUMP("%*s  duplicated packets: %hu", indentation * 2, "", GetDuplicatedPackets());
			QV_DUMP("%*s</FeedbackRtpEcnItem>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
