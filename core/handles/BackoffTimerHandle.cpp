// Builds a self-restarting timer out of a one-shot one. Start() arms it with the base timeout; an
// expiry reaches OnTimer(), which counts it, lets the listener change the base or stop, and
// otherwise arms the next wait from ComputeNextTimeoutMs(). The expiration count drives both the
// restart limit and the doubling, and Start() and Stop() set it back to zero.
#define QV_CLASS "BackoffTimerHandle"

#include "core/handles/BackoffTimerHandle.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/SharedInterface.hpp"
#include <algorithm>

BackoffTimerHandle::BackoffTimerHandle(SharedInterface* shared, const BackoffTimerHandleOptions& options)
  : listener(options.listener),
    label(options.label),
    baseTimeoutMs(options.baseTimeoutMs),
    backoffAlgorithm(options.backoffAlgorithm),
    maxBackoffTimeoutMs(options.maxBackoffTimeoutMs),
    maxRestarts(options.maxRestarts)
{
	if (!this->listener)
	{
		QV_THROW_TYPE_ERROR("options.listener must be given");
	}

	if (this->label.empty())
	{
		QV_THROW_TYPE_ERROR("options.label must be given");
	}

	if (this->baseTimeoutMs > kMaxTimeoutMs)
	{
		QV_THROW_ERROR(
		  "[%s] base timeout (%llu ms) cannot be greater than %llu ms",
		  this->label.c_str(),
		  static_cast<unsigned long long>(this->baseTimeoutMs),
		  static_cast<unsigned long long>(kMaxTimeoutMs));
	}

	// Created last, so that rejected options throw with no timer to free: the destructor does not
	// run for an object whose constructor threw.
	this->timer = shared->CreateTimer(this);
}

BackoffTimerHandle::~BackoffTimerHandle()
{
	delete this->timer;
}

void BackoffTimerHandle::Start()
{
	this->timer->Start(this->baseTimeoutMs, 0u);

	this->isRunning       = true;
	this->expirationCount = 0u;
}

void BackoffTimerHandle::Stop()
{
	this->timer->Stop();

	this->isRunning       = false;
	this->expirationCount = 0u;
}

void BackoffTimerHandle::SetBaseTimeoutMs(uint64_t newBaseTimeoutMs)
{
	if (newBaseTimeoutMs > kMaxTimeoutMs)
	{
		QV_THROW_ERROR(
		  "[%s] base timeout (%llu ms) cannot be greater than %llu ms",
		  this->label.c_str(),
		  static_cast<unsigned long long>(newBaseTimeoutMs),
		  static_cast<unsigned long long>(kMaxTimeoutMs));
	}

	// A wait already under way is not rearmed; the new base counts from the next start or restart.
	this->baseTimeoutMs = newBaseTimeoutMs;
}

uint64_t BackoffTimerHandle::ComputeNextTimeoutMs() const
{
	uint64_t timeoutMs = this->baseTimeoutMs;

	if (this->backoffAlgorithm == BackoffAlgorithm::EXPONENTIAL)
	{
		for (uint64_t i{ 0u }; i < this->expirationCount; ++i)
		{
			// Doubling past 2^63 - 1 would overflow; doubling 0 changes nothing.
			if (timeoutMs >= kMaxTimeoutMs || timeoutMs == 0u)
			{
				break;
			}

			timeoutMs *= 2u;

			// With base 1000, a cap of 5000 and 3 expiries: 2000, 4000, then 8000 cut to 5000. The
			// cap is tested only after a doubling.
			if (this->maxBackoffTimeoutMs.has_value() && timeoutMs > this->maxBackoffTimeoutMs.value())
			{
				timeoutMs = this->maxBackoffTimeoutMs.value();

				break;
			}
		}
	}

	return std::min(timeoutMs, kMaxTimeoutMs);
}

void BackoffTimerHandle::OnTimer(TimerHandleInterface* /*timer*/)
{
	++this->expirationCount;

	// With maxRestarts 2, expiries 1 and 2 restart and the third ends the run. Settled before the
	// callback so that the listener sees it in IsRunning().
	this->isRunning =
	  !(this->maxRestarts.has_value() && this->expirationCount > this->maxRestarts.value());

	uint64_t newBaseTimeoutMs = this->baseTimeoutMs;
	bool stop{ false };

	// The listener may delete this object when it sets `stop`.
	this->listener->OnBackoffTimer(this, newBaseTimeoutMs, stop);

	if (stop)
	{
		return;
	}

	SetBaseTimeoutMs(newBaseTimeoutMs);

	// Read after the callback, so a Stop() made by the listener also prevents the restart.
	if (!this->isRunning)
	{
		return;
	}

	this->timer->Start(ComputeNextTimeoutMs(), 0u);
}
