/*
 * Drives back-off timers with a clock that the tests move by hand, and compares each expiry with
 * an exact schedule. A recording listener stores label, elapsed time, count and running state in
 * call order. The tests build options, create timers from the clock object, start them and then
 * advance the time, which delivers the expiries that have come due. No event loop is run, so the
 * expected times are exact values and not lower bounds.
 */
#include "core/handles/BackoffTimerHandle.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Back-off timers made by the manual test clock fire at their exact due times, in due order
// with the fixture's other timers.
namespace
{
	using Algorithm = BackoffTimerHandleInterface::BackoffAlgorithm;

	struct Expiry
	{
		std::string label;
		uint64_t atMs;
		size_t count;
		bool running;

		bool operator==(const Expiry& other) const = default;
	};

	class Recorder : public BackoffTimerHandleInterface::Listener
	{
	 public:
		explicit Recorder(ManualShared& clock) : shared(clock)
		{
		}

		void OnBackoffTimer(
		  BackoffTimerHandleInterface* timer, uint64_t& /*baseTimeoutMs*/, bool& stop) override
		{
			// Everything is read from the timer before the deletion below, after which the pointer
			// is dangling. Time is stored relative to StartMs: an expiry at clock value 1001000 is
			// recorded as 1000.
			this->expiries.push_back({ timer->GetLabel(),
			                           this->shared.GetTimeMs() - StartMs,
			                           timer->GetExpirationCount(),
			                           timer->IsRunning() });

			if (timer == this->deleteOnExpiry)
			{
				delete timer;
				this->deleteOnExpiry = nullptr;
				// Set together with the deletion, since the timer no longer exists when control
				// returns to the caller.
				stop                 = true;
			}
		}

		static constexpr uint64_t StartMs{ 1000000u };

		ManualShared& shared;
		std::vector<Expiry> expiries;
		// The timer named here is deleted by the recorder at its next expiry, so a test that sets
		// it must not hold it in a unique_ptr.
		BackoffTimerHandleInterface* deleteOnExpiry{ nullptr };
	};

	BackoffTimerHandleInterface::BackoffTimerHandleOptions Options(
	  Recorder& recorder,
	  const std::string& label,
	  uint64_t baseTimeoutMs,
	  Algorithm algorithm,
	  std::optional<uint64_t> maxBackoffTimeoutMs,
	  std::optional<uint64_t> maxRestarts)
	{
		BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

		options.listener            = &recorder;
		options.label               = label;
		options.baseTimeoutMs       = baseTimeoutMs;
		options.backoffAlgorithm    = algorithm;
		options.maxBackoffTimeoutMs = maxBackoffTimeoutMs;
		options.maxRestarts         = maxRestarts;

		return options;
	}
} // namespace

TEST(BackoffTimerHandleManualClock, RestartsAtTheExactBackedOffTimes)
{
	struct Case
	{
		const char* name;
		uint64_t baseTimeoutMs;
		Algorithm algorithm;
		std::optional<uint64_t> maxBackoffTimeoutMs;
		std::optional<uint64_t> maxRestarts;
		std::vector<uint64_t> expectedAtMs;
	};

	// Expected times are running sums of the intervals. Doubling from 1000 gives 1000, 1000 + 2000
	// = 3000, 3000 + 4000 = 7000; with the cap at 4000 the later steps stay at 4000, hence 11000
	// and 15000. The first expiry is not a restart, so N restarts mean N + 1 expiries.
	const Case cases[] = {
		// The INIT schedule of an association: 8 restarts, no cap; the ninth expiry is the last.
		{ "exponential, 8 restarts",
		  1000,
		  Algorithm::EXPONENTIAL,
		  std::nullopt,
		  8,
		  { 1000, 3000, 7000, 15000, 31000, 63000, 127000, 255000, 511000 } },
		{ "exponential, capped",
		  1000,
		  Algorithm::EXPONENTIAL,
		  4000,
		  4,
		  { 1000, 3000, 7000, 11000, 15000 } },
		{ "fixed", 250, Algorithm::FIXED, std::nullopt, 3, { 250, 500, 750, 1000 } },
		{ "expires once per start", 40, Algorithm::EXPONENTIAL, std::nullopt, 0, { 40 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ManualShared shared(Recorder::StartMs);
		Recorder recorder(shared);
		std::unique_ptr<BackoffTimerHandleInterface> timer(shared.CreateBackoffTimer(
		  Options(recorder, "t", c.baseTimeoutMs, c.algorithm, c.maxBackoffTimeoutMs, c.maxRestarts)));

		timer->Start();
		// One jump passes the longest schedule, which ends at 511000, so the recorded times prove
		// that the clock stands at each due time during the callback and not at the end of the
		// jump.
		shared.AdvanceTimeMs(1000000u);

		std::vector<uint64_t> atMs;

		for (const auto& expiry : recorder.expiries)
		{
			atMs.push_back(expiry.atMs);
		}

		EXPECT_EQ(atMs, c.expectedAtMs);
		ASSERT_FALSE(recorder.expiries.empty());
		// On the last expiry the timer already reports itself stopped inside the callback.
		EXPECT_FALSE(recorder.expiries.back().running);
		EXPECT_EQ(recorder.expiries.back().count, c.expectedAtMs.size());
		EXPECT_FALSE(timer->IsRunning());
		EXPECT_EQ(shared.GetActiveTimerCount(), 0u);
	}
}

TEST(BackoffTimerHandleManualClock, TimersFireInDueOrderWithTiesInArmingOrder)
{
	ManualShared shared(Recorder::StartMs);
	Recorder recorder(shared);
	std::unique_ptr<BackoffTimerHandleInterface> fixed(
	  shared.CreateBackoffTimer(Options(recorder, "fixed", 300, Algorithm::FIXED, std::nullopt, 4)));
	std::unique_ptr<BackoffTimerHandleInterface> exponential(shared.CreateBackoffTimer(
	  Options(recorder, "exponential", 500, Algorithm::EXPONENTIAL, std::nullopt, 1)));

	fixed->Start();
	exponential->Start();

	// Stepping through the due times one by one changes nothing to the order.
	shared.AdvanceTimeMs(1200u);
	shared.AdvanceTimeMs(10000u);

	// Four restarts give the fixed timer five expiries, 300 apart. One restart gives the
	// exponential timer two, at 500 and at 500 + 1000 = 1500.
	const std::vector<Expiry> expected = {
		{ "fixed", 300, 1, true },
		{ "exponential", 500, 1, true },
		{ "fixed", 600, 2, true },
		{ "fixed", 900, 3, true },
		{ "fixed", 1200, 4, true },
		// Both due at 1500: the exponential one was armed first (at 500, the fixed one at 1200).
		{ "exponential", 1500, 2, false },
		{ "fixed", 1500, 5, false },
	};

	EXPECT_EQ(recorder.expiries, expected);
}

TEST(BackoffTimerHandleManualClock, ListenerMayDeleteTheTimerAndOthersGoOn)
{
	ManualShared shared(Recorder::StartMs);
	Recorder recorder(shared);
	// A raw pointer, because the recorder deletes this timer from its own callback.
	auto* doomed = shared.CreateBackoffTimer(
	  Options(recorder, "doomed", 100, Algorithm::FIXED, std::nullopt, std::nullopt));
	std::unique_ptr<BackoffTimerHandleInterface> other(
	  shared.CreateBackoffTimer(Options(recorder, "other", 100, Algorithm::FIXED, std::nullopt, 1)));

	doomed->Start();
	other->Start();
	recorder.deleteOnExpiry = doomed;

	shared.AdvanceTimeMs(1000u);

	// Both timers are due at 100 and the doomed one, started first, goes first. Its deletion must
	// not make the other miss that same instant, and a doomed entry at 200 would mean that it was
	// armed again.
	const std::vector<Expiry> expected = {
		{ "doomed", 100, 1, true },
		{ "other", 100, 1, true },
		{ "other", 200, 2, false },
	};

	EXPECT_EQ(recorder.expiries, expected);
	EXPECT_EQ(shared.GetActiveTimerCount(), 0u);
}
