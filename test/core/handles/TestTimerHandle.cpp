/*
 * Tests one-shot and repeating timers on the real libuv loop. The listener notes which timer fired
 * and when, then runs an optional hook that may stop or delete timers from inside the callback.
 * RunLoop() goes on while a timer is active, so the count of calls after it returns is final.
 * Times are checked as lower bounds, because a loop can be late.
 */
#include "core/QuorvenalError.hpp"
#include "core/handles/TimerHandle.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <functional>
#include <memory>
#include <vector>

namespace
{
	class TimerHandleTest : public LoopFixture
	{
	protected:
		class Listener : public TimerHandleInterface::Listener
		{
		public:
			void OnTimer(TimerHandleInterface* timer) override
			{
				// Both records are made before the hook runs, since the hook may delete the timer
				// and may read the number of calls so far.
				this->firedAtMs.push_back(NowMs());
				this->fired.push_back(timer);

				if (this->onTimer)
				{
					this->onTimer(timer);
				}
			}

			std::vector<uint64_t> firedAtMs;
			std::vector<TimerHandleInterface*> fired;
			std::function<void(TimerHandleInterface*)> onTimer;
		};

		Listener listener;
	};
} // namespace

TEST_F(TimerHandleTest, SecondStartReplacesTheFirst)
{
	TimerHandle timer(&this->listener);

	// libuv caches its time per loop turn. Without this refresh the start time could be stale and
	// the measured delay would not be a true one.
	uv_update_time(DepLibUV::GetLoop());
	const uint64_t startMs = NowMs();

	timer.Start(100, 0);
	// The first start must leave nothing behind: a call after 100 ms would bring the count to two.
	timer.Start(30, 0);

	RunLoop();

	ASSERT_EQ(this->listener.fired.size(), 1u);
	EXPECT_EQ(this->listener.fired[0], &timer);
	EXPECT_GE(this->listener.firedAtMs[0] - startMs, 30u);
	EXPECT_FALSE(timer.IsActive());
	EXPECT_EQ(timer.GetTimeout(), 30u);
	EXPECT_EQ(timer.GetRepeat(), 0u);
}

TEST_F(TimerHandleTest, RestartWithoutArgumentsUsesStoredValues)
{
	TimerHandle timer(&this->listener);

	// Never started: 0 and 0, fires once on the next loop turn.
	timer.Restart();
	RunLoop();
	EXPECT_EQ(this->listener.fired.size(), 1u);

	timer.Restart(5, 0);
	RunLoop();
	// Reuses the stored 5 and 0, giving the third call in total.
	timer.Restart();
	RunLoop();

	EXPECT_EQ(this->listener.fired.size(), 3u);
	EXPECT_EQ(timer.GetTimeout(), 5u);
}

TEST_F(TimerHandleTest, RepeatingTimerStaysActiveUntilStopped)
{
	TimerHandle timer(&this->listener);

	this->listener.onTimer = [this](TimerHandleInterface* t)
	{
		// A repeating timer is armed again before its callback, so it is active in there.
		EXPECT_TRUE(t->IsActive());

		if (this->listener.fired.size() == 4u)
		{
			// Stopping at the fourth call is what lets RunLoop() return.
			t->Stop();
			EXPECT_FALSE(t->IsActive());
		}
	};

	timer.Start(0, 5);
	EXPECT_TRUE(timer.IsActive());
	RunLoop();

	ASSERT_EQ(this->listener.fired.size(), 4u);

	for (size_t i{ 1u }; i < this->listener.firedAtMs.size(); ++i)
	{
		EXPECT_GE(this->listener.firedAtMs[i] - this->listener.firedAtMs[i - 1], 5u);
	}

	EXPECT_EQ(timer.GetRepeat(), 5u);
}

TEST_F(TimerHandleTest, StopOnIdleTimerSucceeds)
{
	TimerHandle timer(&this->listener);

	EXPECT_NO_THROW(timer.Stop());
	EXPECT_FALSE(timer.IsActive());

	timer.Start(50, 0);
	timer.Stop();
	RunLoop();

	EXPECT_TRUE(this->listener.fired.empty());
	// Stopping cancels the timer but keeps its stored timeout.
	EXPECT_EQ(timer.GetTimeout(), 50u);
}

TEST_F(TimerHandleTest, DeletingInsideCallbackIsSafe)
{
	auto* timer = new TimerHandle(&this->listener);

	this->listener.onTimer = [](TimerHandleInterface* t) { delete t; };

	// Repeating: a deleted timer must not fire again.
	timer->Start(0, 1);
	RunLoop();

	EXPECT_EQ(this->listener.fired.size(), 1u);
}

TEST_F(TimerHandleTest, DeletingAnotherTimerInsideCallbackCancelsIt)
{
	auto* first  = new TimerHandle(&this->listener);
	auto* second = new TimerHandle(&this->listener);

	this->listener.onTimer = [&](TimerHandleInterface* t)
	{
		// Whichever timer fires first deletes the other and then itself. The other was due on the
		// same turn, so a second call would mean that a deleted timer still fired.
		delete (t == first ? second : first);
		delete t;
	};

	// Both due on the same loop turn.
	first->Start(0, 0);
	second->Start(0, 0);
	RunLoop();

	EXPECT_EQ(this->listener.fired.size(), 1u);
}

TEST_F(TimerHandleTest, TimersAreIndependent)
{
	TimerHandle a(&this->listener);
	TimerHandle b(&this->listener);

	a.Start(20, 0);
	b.Start(1, 0);
	RunLoop();

	ASSERT_EQ(this->listener.fired.size(), 2u);
	// The order follows the due times, 1 ms before 20 ms, and not the order of starting.
	EXPECT_EQ(this->listener.fired[0], &b);
	EXPECT_EQ(this->listener.fired[1], &a);
}
