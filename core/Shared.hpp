/*
 * Holds the registrator and the notification sender of a worker and hands them out through
 * SharedInterface, next to the timer factories and the clocks. Callers get borrowed pointers: both
 * objects are deleted together with this one, so a caller must neither free them nor use them
 * afterwards.
 */
#ifndef QUORVENAL_SHARED_HPP
#define QUORVENAL_SHARED_HPP

#include "core/Channel/ChannelMessageRegistrator.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/SharedInterface.hpp"

// The worker-wide services of one worker, on its thread.
class Shared : public SharedInterface
{
public:
	// Takes ownership of both.
	Shared(Channel::ChannelMessageRegistrator* channelMessageRegistrator, NotificationSender* notificationSender);
	~Shared() override;

	// A copy would hold the same two pointers, and the second destructor to run would delete them
	// again.
	Shared(const Shared&)            = delete;
	Shared& operator=(const Shared&) = delete;

public:
	Channel::ChannelMessageRegistratorInterface* GetChannelMessageRegistrator() override
	{
		return this->channelMessageRegistrator;
	}

	NotificationSender* GetNotificationSender() override
	{
		return this->notificationSender;
	}

	TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) override;
	BackoffTimerHandleInterface* CreateBackoffTimer(
	  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options) override;
	uint64_t GetTimeMs() override;
	uint64_t GetTimeUs() override;
	uint64_t GetTimeNs() override;
	int64_t GetTimeMsInt64() override;
	int64_t GetTimeUsInt64() override;
	uint64_t GetNtpOffsetMs() override;

private:
	Channel::ChannelMessageRegistrator* channelMessageRegistrator{ nullptr };
	NotificationSender* notificationSender{ nullptr };
};

#endif
