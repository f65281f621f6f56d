/*
 * Ties an SSRC to a timer that runs from construction and reports its expiry to a Listener,
 * passing the object itself so that the SSRC and retry flag can be read. The flag is only stored
 * here: OnTimer() calls the listener whatever its value.
 */
#ifndef QUORVENAL_RTC_RTP_PENDING_KEY_FRAME_INFO_HPP
#define QUORVENAL_RTC_RTP_PENDING_KEY_FRAME_INFO_HPP

#include "core/SharedInterface.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <cstdint>

namespace RTC
{
	// An outstanding key-frame request of one SSRC, with its retry timer.
	class PendingKeyFrameInfo : public TimerHandleInterface::Listener
	{
	 public:
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			virtual void OnKeyFrameRequestTimeout(PendingKeyFrameInfo* keyFrameRequestInfo) = 0;
		};

	 public:
		static constexpr uint64_t KeyFrameRetransmissionWaitTimeMs{ 1000u };

	 public:
		PendingKeyFrameInfo(Listener* listener, SharedInterface* shared, uint32_t ssrc);
		~PendingKeyFrameInfo() override;

		// A copy would delete the same timer a second time.
		PendingKeyFrameInfo(const PendingKeyFrameInfo&)            = delete;
		PendingKeyFrameInfo& operator=(const PendingKeyFrameInfo&) = delete;

	 public:
		uint32_t GetSsrc() const
		{
			return this->ssrc;
		}
		void SetRetryOnTimeout(bool notify)
		{
			this->retryOnTimeout = notify;
		}
		bool GetRetryOnTimeout() const
		{
			return this->retryOnTimeout;
		}
		void Restart();

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	 public:
		void OnTimer(TimerHandleInterface* timer) override;

	 private:
		// Not owned. It must be non-null and stay alive while the timer can fire.
		Listener* listener;
		uint32_t ssrc;
		TimerHandleInterface* timer;
		bool retryOnTimeout{ true };
	};
} // namespace RTC

#endif
