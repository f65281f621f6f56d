/*
 * Checks that Shared hands back the registrator and sender it was built with, that its clocks read
 * running time, and that its timers report to the given listener. The fixture builds a new Shared
 * for each test on top of the loop fixture. A timer test starts its timers first and then runs the
 * loop, since nothing can fire before that. The listener records the pointer of each timer that
 * fires, and the test compares these with the timers it made.
 */
#include "core/Shared.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <memory>
#include <vector>

namespace
{
	class SharedTest : public LoopFixture
	{
	protected:
		// One object implements both listener interfaces, so it can serve plain and backoff timers
		// alike. The stored pointers are for comparison and own nothing.
		class Listener : public TimerHandleInterface::Listener, public BackoffTimerHandleInterface::Listener
		{
		public:
			void OnTimer(TimerHandleInterface* timer) override
			{
				this->timers.push_back(timer);
			}

			void OnBackoffTimer(BackoffTimerHandleInterface* timer, uint64_t& /*baseTimeoutMs*/, bool& /*stop*/) override
			{
				this->backoffTimers.push_back(timer);
			}

			std::vector<TimerHandleInterface*> timers;
			std::vector<BackoffTimerHandleInterface*> backoffTimers;
		};

		void SetUp() override
		{
			LoopFixture::SetUp();

			// The raw pointers stay in the fixture so that a test can compare them with what the
			// getters return.
			this->registrator = new Channel::ChannelMessageRegistrator();
			this->sender      = new NotificationSender(nullptr);
			this->shared      = std::make_unique<Shared>(this->registrator, this->sender);
		}

		void TearDown() override
		{
			// Shared goes before the loop fixture is torn down. Left to the member's destructor,
			// it would go after.
			this->shared.reset();

			LoopFixture::TearDown();
		}

		Channel::ChannelMessageRegistrator* registrator{ nullptr };
		NotificationSender* sender{ nullptr };
		std::unique_ptr<Shared> shared;
		Listener listener;
	};
} // namespace

TEST_F(SharedTest, GivesWhatItOwns)
{
	EXPECT_EQ(this->shared->GetChannelMessageRegistrator(), this->registrator);
	EXPECT_EQ(this->shared->GetNotificationSender(), this->sender);
}

TEST_F(SharedTest, ClocksReadTheMonotonicClock)
{
	// Each reading lies between the nanosecond readings around it, however long the thread is
	// preempted in between: the same clock, in its own unit.
	const uint64_t firstNs = this->shared->GetTimeNs();
	const uint64_t ms      = this->shared->GetTimeMs();
	const uint64_t us      = this->shared->GetTimeUs();
	const uint64_t lastNs  = this->shared->GetTimeNs();

	// Division rounds down, which keeps the bounds valid: a first reading of 5999999 ns asks for
	// at least 5 ms.
	EXPECT_GE(ms, firstNs / 1000000u);
	EXPECT_LE(ms, lastNs / 1000000u);
	EXPECT_GE(us, firstNs / 1000u);
	EXPECT_LE(us, lastNs / 1000u);
	// The signed readings are taken later than ms and us, so they may be equal or greater, not
	// less.
	EXPECT_GE(static_cast<uint64_t>(this->shared->GetTimeMsInt64()), ms);
	EXPECT_GE(static_cast<uint64_t>(this->shared->GetTimeUsInt64()), us);

	// Not the loop's cached time: it moves without the loop running.
	const uint64_t before = this->shared->GetTimeNs();

	// A clock that stood still while the loop is idle would keep the test spinning here, so that
	// failure shows as a hang.
	while (this->shared->GetTimeNs() == before)
	{
	}

	// Monotonic plus the origin is the wall clock since 1900: after 2020 (3786825600000 ms).
	EXPECT_GT(this->shared->GetTimeMs() + this->shared->GetNtpOffsetMs(), 3786825600000ull);
	EXPECT_EQ(this->shared->GetNtpOffsetMs(), DepLibUV::GetNtpOffsetMs());
}

TEST_F(SharedTest, TimersAreIndependentAndOwnedByTheCaller)
{
	std::unique_ptr<TimerHandleInterface> a(this->shared->CreateTimer(&this->listener));
	std::unique_ptr<TimerHandleInterface> b(this->shared->CreateTimer(&this->listener));

	ASSERT_NE(a.get(), b.get());

	a->Start(0);
	b->Start(0);
	// Stopped before the loop has run, so b must not appear among the fired timers although its
	// timeout was also 0.
	b->Stop();

	BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

	options.listener    = &this->listener;
	options.label       = "shared-test";
	// Without restarts the timer fires once, which leaves a single entry in the list.
	options.maxRestarts = 0;

	std::unique_ptr<BackoffTimerHandleInterface> backoff(this->shared->CreateBackoffTimer(options));

	options.label = "changed";
	backoff->Start();

	RunLoop();

	// Comparing whole vectors checks the count too: a second firing of a, or one of b, would fail.
	EXPECT_EQ(this->listener.timers, (std::vector<TimerHandleInterface*>{ a.get() }));
	EXPECT_EQ(this->listener.backoffTimers, (std::vector<BackoffTimerHandleInterface*>{ backoff.get() }));
	// Built from a copy of the options.
	EXPECT_EQ(backoff->GetLabel(), "shared-test");
}
