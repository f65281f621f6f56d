#ifndef QUORVENAL_TEST_MANUAL_SHARED_HPP
#define QUORVENAL_TEST_MANUAL_SHARED_HPP

#include "core/SharedInterface.hpp"
#include "core/handles/BackoffTimerHandle.hpp"
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

// A SharedInterface with a clock that only moves when the test says so and timers that fire
// while the clock is advanced, in order of their due time (ties in order of arming).
class ManualShared : public SharedInterface
{
 public:
	class ManualTimer : public TimerHandleInterface
	{
	 public:
		ManualTimer(ManualShared* owner, TimerHandleInterface::Listener* timerListener)
		    : shared(owner), listener(timerListener)
		{
			this->shared->timers.push_back(this);
		}

		~ManualTimer() override
		{
			auto& registered = this->shared->timers;

			registered.erase(std::remove(registered.begin(), registered.end(), this), registered.end());
		}

	 public:
		void Start(uint64_t timeoutMs, uint64_t repeatMs = 0) override
		{
			this->timeout = timeoutMs;
			this->repeat  = repeatMs;
			Arm();
		}
		void Stop() override
		{
			this->active = false;
		}
		void Restart(uint64_t timeoutMs, uint64_t repeatMs) override
		{
			Start(timeoutMs, repeatMs);
		}
		void Restart() override
		{
			Arm();
		}
		uint64_t GetTimeout() const override
		{
			return this->timeout;
		}
		uint64_t GetRepeat() const override
		{
			return this->repeat;
		}
		bool IsActive() const override
		{
			return this->active;
		}
		uint64_t GetDueMs() const
		{
			return this->dueMs;
		}

	 private:
		void Arm()
		{
			this->active = true;
			this->dueMs  = this->shared->nowMs + this->timeout;
			this->order  = ++this->shared->armCount;
		}

	 private:
		friend class ManualShared;

		ManualShared* shared;
		TimerHandleInterface::Listener* listener;
		uint64_t timeout{ 0u };
		uint64_t repeat{ 0u };
		uint64_t dueMs{ 0u };
		uint64_t order{ 0u };
		bool active{ false };
	};

 public:
	explicit ManualShared(uint64_t startMs = 1000000u) : nowMs(startMs)
	{
	}

	~ManualShared() override
	{
		// Timers still alive belong to their owners; they must not reach a deleted fixture.
		for (auto* timer : this->timers)
		{
			timer->active = false;
		}
	}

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
		return new ManualTimer(this, listener);
	}
	BackoffTimerHandleInterface* CreateBackoffTimer(
	  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options) override
	{
		// Its one-shot timer is one of this fixture's, so it fires on the manual clock.
		return new BackoffTimerHandle(this, options);
	}
	uint64_t GetTimeMs() override
	{
		return this->nowMs;
	}
	uint64_t GetTimeUs() override
	{
		return this->nowMs * 1000u;
	}
	uint64_t GetTimeNs() override
	{
		return this->nowMs * 1000000u;
	}
	int64_t GetTimeMsInt64() override
	{
		return static_cast<int64_t>(this->nowMs);
	}
	int64_t GetTimeUsInt64() override
	{
		return static_cast<int64_t>(GetTimeUs());
	}
	uint64_t GetNtpOffsetMs() override
	{
		return this->ntpOffsetMs;
	}

 public:
	// Moves the clock forward by `ms`, firing every timer that falls due on the way at its due
	// time. Listeners may create, restart or delete timers from their callbacks.
	void AdvanceTimeMs(uint64_t ms)
	{
		const uint64_t targetMs = this->nowMs + ms;

		while (true)
		{
			ManualTimer* next = nullptr;

			for (auto* timer : this->timers)
			{
				if (!timer->active || timer->dueMs > targetMs)
				{
					continue;
				}

				if (
				  !next || timer->dueMs < next->dueMs ||
				  (timer->dueMs == next->dueMs && timer->order < next->order))
				{
					next = timer;
				}
			}

			if (!next)
			{
				break;
			}

			this->nowMs = std::max(this->nowMs, next->dueMs);

			if (next->repeat != 0u)
			{
				next->dueMs = this->nowMs + next->repeat;
				next->order = ++this->armCount;
			}
			else
			{
				next->active = false;
			}

			next->listener->OnTimer(next);
		}

		this->nowMs = targetMs;
	}

	void SetTimeMs(uint64_t ms)
	{
		this->nowMs = ms;
	}

	std::size_t GetActiveTimerCount() const
	{
		return static_cast<std::size_t>(std::count_if(
		  this->timers.begin(), this->timers.end(), [](const ManualTimer* t) { return t->active; }));
	}

 public:
	uint64_t ntpOffsetMs{ 2208988800000u };

 private:
	uint64_t nowMs;
	uint64_t armCount{ 0u };
	std::vector<ManualTimer*> timers;
};

#endif
