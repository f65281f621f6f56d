/*
 * Runs BackoffTimerHandle on the thread's real libuv loop and checks its restart timeouts, restart
 * limit, option checks and what a listener may do during an expiry. A test builds options that
 * point at the fixture's listener, starts a timer and runs the loop until nothing is left to wait
 * for. The listener records the timer's state at each expiry, then either hands over to the test's
 * own callback or stops the timer after a set number of expiries. A timer that keeps restarting
 * would keep RunLoop from returning, so the tests that run the loop need a stop or a restart
 * limit.
 */
#include "core/QuorvenalError.hpp"
#include "core/handles/BackoffTimerHandle.hpp"
#include "test/RTC/RTP/LoopShared.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <functional>
#include <memory>
#include <vector>

namespace
{
	class BackoffTimerHandleTest : public LoopFixture
	{
	protected:
		// The timer's state as seen from inside the callback, where the count already includes the
		// current expiry.
		struct Expiry
		{
			uint64_t atMs;
			size_t count;
			// Already false at the last expiry that the restart limit allows.
			bool running;
			// The wait that would follow this expiry, before the callback changes anything.
			uint64_t nextTimeoutMs;
		};

		class Listener : public BackoffTimerHandleInterface::Listener
		{
		public:
			void OnBackoffTimer(
			  BackoffTimerHandleInterface* timer, uint64_t& baseTimeoutMs, bool& stop) override
			{
				// ComputeNextTimeoutMs is called through the concrete class; the cast is valid
				// because the timers in these tests are BackoffTimerHandle objects.
				auto* backoff = static_cast<BackoffTimerHandle*>(timer);

				// Record first: onExpiry may restart or even delete the timer, after which its
				// state could not be read.
				this->expiries.push_back(
				  { NowMs(), timer->GetExpirationCount(), timer->IsRunning(), backoff->ComputeNextTimeoutMs() });

				// A test callback replaces the maxExpiries stop, so it must end the series itself
				// or rely on maxRestarts.
				if (this->onExpiry)
				{
					this->onExpiry(timer, baseTimeoutMs, stop);
				}
				else if (this->expiries.size() >= this->maxExpiries)
				{
					timer->Stop();
				}
			}

			std::vector<Expiry> expiries;
			size_t maxExpiries{ 1000u };
			std::function<void(BackoffTimerHandleInterface*, uint64_t&, bool&)> onExpiry;
		};

		BackoffTimerHandleInterface::BackoffTimerHandleOptions Options(
		  uint64_t baseTimeoutMs,
		  BackoffTimerHandleInterface::BackoffAlgorithm algorithm,
		  std::optional<uint64_t> maxBackoffTimeoutMs = std::nullopt,
		  std::optional<uint64_t> maxRestarts         = std::nullopt)
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

			// The timer gets a plain pointer to the fixture's listener. Timers are created inside
			// the test bodies, so the listener outlives them.
			options.listener            = &this->listener;
			options.label               = "test-timer";
			options.baseTimeoutMs       = baseTimeoutMs;
			options.backoffAlgorithm    = algorithm;
			options.maxBackoffTimeoutMs = maxBackoffTimeoutMs;
			options.maxRestarts         = maxRestarts;

			return options;
		}

		LoopShared shared;
		Listener listener;
	};

	using Algorithm = BackoffTimerHandleInterface::BackoffAlgorithm;
} // namespace

TEST_F(BackoffTimerHandleTest, ComputesTheRestartTimeouts)
{
	struct Case
	{
		uint64_t baseTimeoutMs;
		Algorithm algorithm;
		std::optional<uint64_t> maxBackoffTimeoutMs;
		std::vector<uint64_t> expectedNextTimeouts;
	};

	// The exponential wait after expiry n is base * 2^n: base 1 gives 2, 4, 8, 16. A cap of 3
	// turns that into 2, 3, 3, 3. The cap may also lie below the base, as with base 2 and cap 1,
	// and a base of 0 stays 0.
	const Case cases[] = {
		{ 1, Algorithm::FIXED, std::nullopt, { 1, 1, 1, 1 } },
		{ 1, Algorithm::EXPONENTIAL, std::nullopt, { 2, 4, 8, 16 } },
		{ 1, Algorithm::EXPONENTIAL, 3, { 2, 3, 3, 3 } },
		{ 2, Algorithm::EXPONENTIAL, 1, { 1, 1, 1 } },
		{ 0, Algorithm::EXPONENTIAL, std::nullopt, { 0, 0, 0 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "base " << c.baseTimeoutMs << " cap "
		                                << c.maxBackoffTimeoutMs.value_or(0));

		this->listener.expiries.clear();
		// Stopping at the last expected expiry is what lets RunLoop return.
		this->listener.maxExpiries = c.expectedNextTimeouts.size();

		BackoffTimerHandle timer(&this->shared, Options(c.baseTimeoutMs, c.algorithm, c.maxBackoffTimeoutMs));

		timer.Start();
		RunLoop();

		ASSERT_EQ(this->listener.expiries.size(), c.expectedNextTimeouts.size());

		for (size_t i{ 0u }; i < c.expectedNextTimeouts.size(); ++i)
		{
			EXPECT_EQ(this->listener.expiries[i].count, i + 1);
			EXPECT_EQ(this->listener.expiries[i].nextTimeoutMs, c.expectedNextTimeouts[i]);
		}
	}
}

TEST_F(BackoffTimerHandleTest, ExponentialIntervalsGrowOnTheLoop)
{
	BackoffTimerHandle timer(&this->shared, Options(5, Algorithm::EXPONENTIAL));

	this->listener.maxExpiries = 4;

	// uv_now returns a cached time, so refresh it to make startMs the present moment.
	uv_update_time(DepLibUV::GetLoop());
	const uint64_t startMs = NowMs();

	timer.Start();
	RunLoop();

	ASSERT_EQ(this->listener.expiries.size(), 4u);

	// 5, then 10, 20 and 40 ms apart (lower bounds only).
	const uint64_t expected[] = { 5, 10, 20, 40 };
	uint64_t previousMs       = startMs;

	for (size_t i{ 0u }; i < 4u; ++i)
	{
		EXPECT_GE(this->listener.expiries[i].atMs - previousMs, expected[i]) << "expiry " << i;
		previousMs = this->listener.expiries[i].atMs;
	}
}

TEST_F(BackoffTimerHandleTest, MaxRestartsLimitsExpiriesPerStart)
{
	struct Case
	{
		uint64_t maxRestarts;
		std::vector<bool> expectedRunning;
	};

	// The first expiry is not a restart: a limit of 0 still gives one expiry, and a limit of 2
	// gives three, with the timer no longer running at the third.
	const Case cases[] = {
		{ 0, { false } },
		{ 2, { true, true, false } },
	};

	for (const auto& c : cases)
	{
		this->listener.expiries.clear();

		BackoffTimerHandle timer(&this->shared, Options(1, Algorithm::EXPONENTIAL, std::nullopt, c.maxRestarts));

		EXPECT_EQ(timer.GetMaxRestarts(), c.maxRestarts);

		timer.Start();
		RunLoop();

		ASSERT_EQ(this->listener.expiries.size(), c.expectedRunning.size());

		for (size_t i{ 0u }; i < c.expectedRunning.size(); ++i)
		{
			EXPECT_EQ(this->listener.expiries[i].running, c.expectedRunning[i]);
		}

		EXPECT_FALSE(timer.IsRunning());

		// A new start begins a fresh series.
		timer.Start();
		// Start resets the count at once, before the loop runs.
		EXPECT_EQ(timer.GetExpirationCount(), 0u);
		RunLoop();
		// The list was not cleared, so it holds the expiries of both series.
		EXPECT_EQ(this->listener.expiries.size(), 2 * c.expectedRunning.size());
	}
}

TEST_F(BackoffTimerHandleTest, ListenerChangesTheBaseTimeout)
{
	// Two restarts give three expiries. The first sees the original base, and the new base of 3
	// applies from the restart that follows it.
	BackoffTimerHandle timer(&this->shared, Options(1, Algorithm::FIXED, std::nullopt, 2));
	std::vector<uint64_t> seenBase;

	this->listener.onExpiry = [&](BackoffTimerHandleInterface*, uint64_t& base, bool&)
	{
		seenBase.push_back(base);
		base = 3;
	};

	timer.Start();
	RunLoop();

	EXPECT_EQ(seenBase, (std::vector<uint64_t>{ 1, 3, 3 }));
}

TEST_F(BackoffTimerHandleTest, ListenerStopIgnoresTheBaseChange)
{
	BackoffTimerHandle timer(&this->shared, Options(1, Algorithm::FIXED));
	std::vector<uint64_t> seenBase;

	this->listener.onExpiry = [&](BackoffTimerHandleInterface*, uint64_t& base, bool& stop)
	{
		seenBase.push_back(base);
		base = 7;
		// Setting `stop` makes the timer return without taking over the new base or arming a
		// restart.
		stop = true;
	};

	timer.Start();
	RunLoop();

	ASSERT_EQ(seenBase.size(), 1u);

	// Stop taken at once: the state is left as the listener found it.
	EXPECT_TRUE(timer.IsRunning());
	// The count stays at 1 and the timer still reports that it is running, although nothing is
	// pending: RunLoop has returned.
	EXPECT_EQ(timer.GetExpirationCount(), 1u);

	timer.Start();
	RunLoop();

	// The second series starts from base 1 again, which shows that the 7 was dropped.
	EXPECT_EQ(seenBase, (std::vector<uint64_t>{ 1, 1 }));
}

TEST_F(BackoffTimerHandleTest, ListenerMayDeleteTheTimerWhenStopping)
{
	// Allocated on the heap because the listener deletes it during the expiry.
	auto* timer = new BackoffTimerHandle(&this->shared, Options(0, Algorithm::FIXED));

	this->listener.onExpiry = [](BackoffTimerHandleInterface* t, uint64_t&, bool& stop)
	{
		// After this, `stop` must be set so that the timer does not touch its own deleted members
		// when the callback returns.
		delete t;
		stop = true;
	};

	timer->Start();
	RunLoop();

	EXPECT_EQ(this->listener.expiries.size(), 1u);
}

TEST_F(BackoffTimerHandleTest, StartInsideTheListenerRestartsUndoubled)
{
	BackoffTimerHandle timer(&this->shared, Options(1, Algorithm::EXPONENTIAL));

	this->listener.onExpiry = [this](BackoffTimerHandleInterface* t, uint64_t&, bool&)
	{
		if (this->listener.expiries.size() == 3u)
		{
			t->Stop();
		}
		else if (this->listener.expiries.size() == 2u)
		{
			// Starting here resets the count to 0, so the next wait is the plain base of 1 ms and
			// not the doubled one. The third expiry then has a count of 1.
			t->Start();
			EXPECT_EQ(static_cast<BackoffTimerHandle*>(t)->ComputeNextTimeoutMs(), 1u);
		}
	};

	timer.Start();
	RunLoop();

	ASSERT_EQ(this->listener.expiries.size(), 3u);
	EXPECT_EQ(this->listener.expiries[2].count, 1u);
}

TEST_F(BackoffTimerHandleTest, ChecksTheOptions)
{
	auto noListener     = Options(1, Algorithm::FIXED);
	noListener.listener = nullptr;

	EXPECT_THROW({ BackoffTimerHandle t(&this->shared, noListener); }, QuorvenalTypeError);

	auto noLabel  = Options(1, Algorithm::FIXED);
	noLabel.label = "";

	EXPECT_THROW({ BackoffTimerHandle t(&this->shared, noLabel); }, QuorvenalTypeError);

	// The largest accepted timeout is 2^63 - 1, so `limit + 1` below still fits in a uint64_t and
	// does not wrap to 0.
	const uint64_t limit = BackoffTimerHandle::kMaxTimeoutMs;

	EXPECT_EQ(limit, 9223372036854775807ull);

	try
	{
		BackoffTimerHandle t(&this->shared, Options(limit + 1, Algorithm::FIXED));
		FAIL() << "accepted 2^63";
	}
	catch (const QuorvenalTypeError&)
	{
		// The limit must be reported as a plain QuorvenalError. This handler stands before the
		// general one so that the more specific class cannot pass for it.
		FAIL() << "wrong class";
	}
	catch (const QuorvenalError& error)
	{
		EXPECT_STREQ(
		  error.what(),
		  "[test-timer] base timeout (9223372036854775808 ms) cannot be greater than 9223372036854775807 ms");
	}

	BackoffTimerHandle accepted(&this->shared, Options(limit, Algorithm::EXPONENTIAL));

	// The setter enforces the same limit as the constructor, with the limit itself still accepted.
	EXPECT_THROW(accepted.SetBaseTimeoutMs(limit + 1), QuorvenalError);
	EXPECT_NO_THROW(accepted.SetBaseTimeoutMs(limit));
	EXPECT_EQ(accepted.GetLabel(), "test-timer");
}

TEST_F(BackoffTimerHandleTest, LargestBaseIsNeverDoubled)
{
	BackoffTimerHandle timer(&this->shared, Options(BackoffTimerHandle::kMaxTimeoutMs, Algorithm::EXPONENTIAL));

	this->listener.maxExpiries = 1;

	// Fire it at once, then ask for the restart timeout of that expiry.
	timer.Start();
	// The base of 0 takes effect with the second Start, which makes the timer due at once.
	timer.SetBaseTimeoutMs(0);
	timer.Start();
	// Setting the base back without another Start leaves the pending zero wait alone, but the
	// restart timeout is computed from the large base.
	timer.SetBaseTimeoutMs(BackoffTimerHandle::kMaxTimeoutMs);

	this->listener.onExpiry = [](BackoffTimerHandleInterface* t, uint64_t&, bool& stop)
	{
		// The count is 1 here, so plain doubling would give 2^64 - 2, above the limit; the base is
		// returned unchanged.
		EXPECT_EQ(static_cast<BackoffTimerHandle*>(t)->ComputeNextTimeoutMs(), BackoffTimerHandle::kMaxTimeoutMs);
		// Without this the timer would be armed with the huge timeout and RunLoop would not
		// return.
		stop = true;
	};

	RunLoop();

	EXPECT_EQ(this->listener.expiries.size(), 1u);
}
