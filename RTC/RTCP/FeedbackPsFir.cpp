// Prints one FIR entry for debugging, decoding both fields from the wire bytes through the
// getters, so parsed and built items print alike.
#define QV_CLASS "RTC::RTCP::FeedbackPsFir"

#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		void FeedbackPsFirItem::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsFirItem>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			QV_DUMP("%*s  sequence number: %hhu", indentation * 2, "", GetSequenceNumber());
			QV_DUMP("%*s</FeedbackPsFirItem>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
