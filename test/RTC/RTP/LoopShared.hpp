/*
 * Supplies timers and clock readings to code under test that runs on the real libuv loop. The
 * create methods return new heap objects for the caller to keep, and the millisecond and
 * microsecond getters are scaled down from the same uv_hrtime() reading.
 */
#ifndef QUORVENAL_TEST_LOOP_SHARED_HPP
#define QUORVENAL_TEST_LOOP_SHARED_HPP

#include "core/DepLibUV.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/BackoffTimerHandle.hpp"
#include "core/handles/TimerHandle.hpp"

// A SharedInterface with this thread's real loop timers and the monotonic clock.
class LoopShared : public SharedInterface
{
 public:
	Channel::ChannelMessageRegistratorInterface* GetChannelMessageRegistrator() override
	{
		return nullptr;
	}
	NotificationSender* GetNotificationSender() override
	{
		return nullptr;
	}
	TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) override
	{
		return new TimerHandle(listener);
	}
	BackoffTimerHandleInterface* CreateBackoffTimer(
	  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options) override
	{
		return new BackoffTimerHandle(this, options);
	}
	uint64_t GetTimeMs() override
	{
		// Integer division drops the remainder, so 1,999,999 ns reads as 1 ms.
		return uv_hrtime() / 1000000u;
	}
	uint64_t GetTimeUs() override
	{
		return uv_hrtime() / 1000u;
	}
	uint64_t GetTimeNs() override
	{
		return uv_hrtime();
	}
	int64_t GetTimeMsInt64() override
	{
		return static_cast<int64_t>(GetTimeMs());
	}
	int64_t GetTimeUsInt64() override
	{
		return static_cast<int64_t>(GetTimeUs());
	}
	uint64_t GetNtpOffsetMs() override
	{
		return 2208988800000u;
	}
};

#endif
