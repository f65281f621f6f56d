// Defines how a temporal-spatial trade-off item is printed, once for both the request and the
// notification.
#define QV_CLASS "RTC::RTCP::FeedbackPsTst"

#include "RTC/RTCP/FeedbackPsTst.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		template<typename T>
		void FeedbackPsTstItem<T>::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsTstItem>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			QV_DUMP("%*s  sequence number: %u", indentation * 2, "", unsigned{ GetSequenceNumber() });
			QV_DUMP("%*s  index: %u", indentation * 2, "", unsigned{ GetIndex() });
			QV_DUMP("%*s</FeedbackPsTstItem>", indentation * 2, "");
		}

		// Dump() is defined only here, so each tag type needs its instantiation in this file or
		// its users fail to link.
		template class FeedbackPsTstItem<Tstr>;
		template class FeedbackPsTstItem<Tstn>;
	} // namespace RTCP
} // namespace RTC
