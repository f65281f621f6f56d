// Builds timers on the heap, forwards clock reads to DepLibUV and ends the life of the two objects
// given to the constructor, which must therefore come from new.
#define QV_CLASS "Shared"

#include "core/Shared.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/handles/BackoffTimerHandle.hpp"
#include "core/handles/TimerHandle.hpp"

Shared::Shared(Channel::ChannelMessageRegistrator* registrator, NotificationSender* sender)
  : channelMessageRegistrator(registrator), notificationSender(sender)
{
}

Shared::~Shared()
{
	delete this->notificationSender;
	delete this->channelMessageRegistrator;
}

TimerHandleInterface* Shared::CreateTimer(TimerHandleInterface::Listener* listener)
{
	return new TimerHandle(listener);
}

BackoffTimerHandleInterface* Shared::CreateBackoffTimer(
  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options)
{
	// The timer is given this object as well as the options, so it can reach the clocks and the
	// timer factory through SharedInterface.
	return new BackoffTimerHandle(this, options);
}

uint64_t Shared::GetTimeMs()
{
	return DepLibUV::GetTimeMs();
}

uint64_t Shared::GetTimeUs()
{
	return DepLibUV::GetTimeUs();
}

uint64_t Shared::GetTimeNs()
{
	return DepLibUV::GetTimeNs();
}

int64_t Shared::GetTimeMsInt64()
{
	// The signed type lets callers subtract two times and get a negative difference instead of a
	// wrapped one.
	return static_cast<int64_t>(DepLibUV::GetTimeMs());
}

int64_t Shared::GetTimeUsInt64()
{
	return static_cast<int64_t>(DepLibUV::GetTimeUs());
}

uint64_t Shared::GetNtpOffsetMs()
{
	return DepLibUV::GetNtpOffsetMs();
}
