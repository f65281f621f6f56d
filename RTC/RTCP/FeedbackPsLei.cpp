// Prints one PSLEI entry for debugging, with its SSRC decoded from the wire bytes between an
// opening and closing tag.
#define QV_CLASS "RTC::RTCP::FeedbackPsLei"

#include "RTC/RTCP/FeedbackPsLei.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		void FeedbackPsLeiItem::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsLeiItem>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			QV_DUMP("%*s</FeedbackPsLeiItem>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
