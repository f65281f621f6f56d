#ifndef QUORVENAL_SHARED_INTERFACE_HPP
#define QUORVENAL_SHARED_INTERFACE_HPP

#include "core/handles/BackoffTimerHandleInterface.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include <cstdint>

namespace Channel
{
	class ChannelMessageRegistratorInterface;
} // namespace Channel

class NotificationSender;

// The worker-wide services as every other object sees them: the registrator, the notification
// sender, the timer factories and the clocks. Tests substitute their own implementation.
class SharedInterface
{
public:
	virtual ~SharedInterface() = default;

public:
	virtual Channel::ChannelMessageRegistratorInterface* GetChannelMessageRegistrator() = 0;
	virtual NotificationSender* GetNotificationSender()                                 = 0;
	// The caller owns the returned timer.
	virtual TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) = 0;
	virtual BackoffTimerHandleInterface* CreateBackoffTimer(
	  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options) = 0;
	// Monotonic clock, read afresh on each call (not the loop's cached time).
	virtual uint64_t GetTimeMs()     = 0;
	virtual uint64_t GetTimeUs()     = 0;
	virtual uint64_t GetTimeNs()     = 0;
	virtual int64_t GetTimeMsInt64() = 0;
	virtual int64_t GetTimeUsInt64() = 0;
	// Add to GetTimeMs() to get wall-clock milliseconds since the NTP epoch (1900).
	virtual uint64_t GetNtpOffsetMs() = 0;
};

#endif
