// Holds one timer from construction to destruction and passes its expiry on to the listener.
#define QV_CLASS "RTC::KeyFrameRequestDelayer"

#include "RTC/RTP/KeyFrameRequestDelayer.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	KeyFrameRequestDelayer::KeyFrameRequestDelayer(
	  KeyFrameRequestDelayer::Listener* listener_,
	  SharedInterface* shared_,
	  uint32_t ssrc_,
	  uint32_t delay)
	    : listener(listener_), ssrc(ssrc_), timer(shared_->CreateTimer(this))
	{
		this->timer->Start(delay);
	}

	KeyFrameRequestDelayer::~KeyFrameRequestDelayer()
	{
		this->timer->Stop();
		delete this->timer;
	}

	void KeyFrameRequestDelayer::OnTimer(TimerHandleInterface* firedTimer)
	{
		if (firedTimer == this->timer)
		{
			// KeyFrameRequestManager deletes this object inside the call, so no member may be
			// touched after it.
			this->listener->OnKeyFrameDelayTimeout(this);
		}
	}
} // namespace RTC
