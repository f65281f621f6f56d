// Starts a timer on construction and hands this object to the listener when it fires; Restart()
// begins the wait anew.
#define QV_CLASS "RTC::PendingKeyFrameInfo"

#include "RTC/RTP/PendingKeyFrameInfo.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	PendingKeyFrameInfo::PendingKeyFrameInfo(
	  PendingKeyFrameInfo::Listener* listener_, SharedInterface* shared_, uint32_t ssrc_)
	    : listener(listener_), ssrc(ssrc_), timer(shared_->CreateTimer(this))
	{
		this->timer->Start(KeyFrameRetransmissionWaitTimeMs);
	}

	PendingKeyFrameInfo::~PendingKeyFrameInfo()
	{
		// The timer calls back into this object, so it is stopped and freed here by its owner.
		this->timer->Stop();
		delete this->timer;
	}

	void PendingKeyFrameInfo::Restart()
	{
		this->timer->Restart();
	}

	void PendingKeyFrameInfo::OnTimer(TimerHandleInterface* firedTimer)
	{
		if (firedTimer == this->timer)
		{
			this->listener->OnKeyFrameRequestTimeout(this);
		}
	}
} // namespace RTC
