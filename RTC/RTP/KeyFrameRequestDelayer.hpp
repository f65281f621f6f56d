/*
 * Pairs an SSRC and a remembered-request flag with a timer and reports to its Listener when the
 * delay ends, so that the owner can read the flag and decide whether to ask again.
 */
#ifndef QUORVENAL_RTC_RTP_KEY_FRAME_REQUEST_DELAYER_HPP
#define QUORVENAL_RTC_RTP_KEY_FRAME_REQUEST_DELAYER_HPP

#include "core/SharedInterface.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <cstdint>

namespace RTC
{
	// One delay period of one SSRC during which further key-frame requests are only remembered.
	class KeyFrameRequestDelayer : public TimerHandleInterface::Listener
	{
	 public:
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			// The receiver may delete the delayer it is given here, as KeyFrameRequestManager
			// does.
			virtual void OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer) = 0;
		};

	 public:
		KeyFrameRequestDelayer(
		  Listener* listener, SharedInterface* shared, uint32_t ssrc, uint32_t delay);
		~KeyFrameRequestDelayer() override;

		// Copying is disabled because the destructor deletes the timer, and two copies would
		// delete it twice.
		KeyFrameRequestDelayer(const KeyFrameRequestDelayer&)            = delete;
		KeyFrameRequestDelayer& operator=(const KeyFrameRequestDelayer&) = delete;

	 public:
		uint32_t GetSsrc() const
		{
			return this->ssrc;
		}
		bool GetKeyFrameRequested() const
		{
			return this->keyFrameRequested;
		}
		void SetKeyFrameRequested(bool flag)
		{
			this->keyFrameRequested = flag;
		}

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	 public:
		void OnTimer(TimerHandleInterface* timer) override;

	 private:
		Listener* listener;
		uint32_t ssrc;
		TimerHandleInterface* timer;
		bool keyFrameRequested{ false };
	};
} // namespace RTC

#endif
