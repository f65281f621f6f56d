// Prints a loss early indication item, showing the bitmask as a decimal number: bits 0 and 2 set
// print as 5.
#define QV_CLASS "RTC::RTCP::FeedbackRtpTllei"

#include "RTC/RTCP/FeedbackRtpTllei.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		void FeedbackRtpTlleiItem::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackRtpTlleiItem>", indentation * 2, "");
			QV_DUMP("%*s  pid: %hu", indentation * 2, "", GetPacketId());
			QV_DUMP("%*s  bpl: %hu", indentation * 2, "", GetLostPacketBitmask());
			QV_DUMP("%*s</FeedbackRtpTlleiItem>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
