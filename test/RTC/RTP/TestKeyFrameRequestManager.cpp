/*
 * Checks when the key frame request manager asks for a key frame, to the millisecond, on a clock
 * the tests move by hand. The fixture is the manager's listener: it logs each callback with its
 * SSRC and the time since startMs, and the tests compare that log with an expected list. Time
 * passes in AdvanceTimeMs() alone, so requests logged between two advances share one timestamp.
 * The third constructor argument is the delay period, with 0 in the tests that look at the plain
 * retry.
 */
#include "RTC/RTP/KeyFrameRequestManager.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include <gtest/gtest.h>
#include <vector>

namespace
{
	class KeyFrameRequestManagerTest : public ::testing::Test,
	                                   public RTC::KeyFrameRequestManager::Listener
	{
	 protected:
		void OnKeyFrameNeeded(RTC::KeyFrameRequestManager* /*manager*/, uint32_t ssrc) override
		{
			this->requests.push_back({ this->shared.GetTimeMs() - this->startMs, ssrc });
		}

		struct Request
		{
			uint64_t atMs;
			uint32_t ssrc;

			bool operator==(const Request& other) const = default;
		};

		ManualShared shared;
		// Read from shared, so it must be declared after it: members are initialised in
		// declaration order. Log times are relative to it, and a fresh log starts at 0.
		uint64_t startMs{ shared.GetTimeMs() };
		std::vector<Request> requests;
	};
} // namespace

TEST_F(KeyFrameRequestManagerTest, RetriesOnceWithoutKeyFrame)
{
	RTC::KeyFrameRequestManager manager(this, &this->shared, 0u);

	manager.KeyFrameNeeded(1111u);
	this->shared.AdvanceTimeMs(5000u);

	// With no key frame the request goes out at 0 and once more at 1000. The 5000 ms advance
	// leaves room for a wrong third one to show up.
	EXPECT_EQ(this->requests, (std::vector<Request>{ { 0u, 1111u }, { 1000u, 1111u } }));
	EXPECT_EQ(this->shared.GetActiveTimerCount(), 0u);
}

TEST_F(KeyFrameRequestManagerTest, RequestsWhilePendingAreMerged)
{
	RTC::KeyFrameRequestManager manager(this, &this->shared, 0u);

	manager.KeyFrameNeeded(1111u);
	this->shared.AdvanceTimeMs(200u);
	manager.KeyFrameNeeded(1111u);
	manager.KeyFrameNeeded(1111u);
	this->shared.AdvanceTimeMs(700u);

	EXPECT_EQ(this->requests.size(), 1u);

	// A request after the retry keeps it pending one more period.
	this->shared.AdvanceTimeMs(100u);
	// The clock now stands at 1000, where the retry has just fired. Asking again here allows one
	// more retry, at 2000, after which the log stays at three entries.
	manager.KeyFrameNeeded(1111u);
	this->shared.AdvanceTimeMs(3000u);

	EXPECT_EQ(
	  this->requests, (std::vector<Request>{ { 0u, 1111u }, { 1000u, 1111u }, { 2000u, 1111u } }));
}

TEST_F(KeyFrameRequestManagerTest, KeyFrameCancelsTheRetry)
{
	RTC::KeyFrameRequestManager manager(this, &this->shared, 0u);

	manager.KeyFrameNeeded(1111u);
	manager.KeyFrameNeeded(2222u);
	this->shared.AdvanceTimeMs(500u);
	manager.KeyFrameReceived(1111u);
	// A key frame of an SSRC without pending request changes nothing.
	manager.KeyFrameReceived(3333u);
	// Requests are tracked per SSRC: 1111 got its key frame at 500, so just 2222 is retried at
	// 1000.
	this->shared.AdvanceTimeMs(3000u);

	EXPECT_EQ(
	  this->requests, (std::vector<Request>{ { 0u, 1111u }, { 0u, 2222u }, { 1000u, 2222u } }));
}

TEST_F(KeyFrameRequestManagerTest, ForcedRequestGoesOutAndRestartsTheWait)
{
	RTC::KeyFrameRequestManager manager(this, &this->shared, 0u);

	manager.KeyFrameNeeded(1111u);
	this->shared.AdvanceTimeMs(600u);
	manager.ForceKeyFrameNeeded(1111u);
	this->shared.AdvanceTimeMs(5000u);

	EXPECT_EQ(
	  this->requests, (std::vector<Request>{ { 0u, 1111u }, { 600u, 1111u }, { 1600u, 1111u } }));

	// Forced without anything pending.
	this->requests.clear();
	// Moves the zero point to now, so the forced request below is logged at 0 again.
	this->startMs = this->shared.GetTimeMs();
	manager.ForceKeyFrameNeeded(2222u);
	manager.KeyFrameReceived(2222u);
	this->shared.AdvanceTimeMs(3000u);

	EXPECT_EQ(this->requests, (std::vector<Request>{ { 0u, 2222u } }));
}

TEST_F(KeyFrameRequestManagerTest, DelayFoldsRequestsIntoOnePerPeriod)
{
	RTC::KeyFrameRequestManager manager(this, &this->shared, 500u);

	manager.KeyFrameNeeded(1111u);
	// Ends the pending request but not the 500 ms delay period, so the calls at 100 and 200 are
	// held back and leave together at 500.
	manager.KeyFrameReceived(1111u);
	this->shared.AdvanceTimeMs(100u);
	manager.KeyFrameNeeded(1111u);
	this->shared.AdvanceTimeMs(100u);
	manager.KeyFrameNeeded(1111u);

	EXPECT_EQ(this->requests, (std::vector<Request>{ { 0u, 1111u } }));

	// The period ends: the remembered request goes out and a new period starts.
	this->shared.AdvanceTimeMs(300u);
	EXPECT_EQ(this->requests, (std::vector<Request>{ { 0u, 1111u }, { 500u, 1111u } }));

	manager.KeyFrameReceived(1111u);
	this->shared.AdvanceTimeMs(5000u);
	EXPECT_EQ(this->requests.size(), 2u);
}

TEST_F(KeyFrameRequestManagerTest, DelayedRequestMergesIntoPendingOne)
{
	RTC::KeyFrameRequestManager manager(this, &this->shared, 500u);

	manager.KeyFrameNeeded(1111u);
	this->shared.AdvanceTimeMs(100u);
	manager.KeyFrameNeeded(1111u);
	// At 500 the delayed request only sets the retry of the pending one; at 1000 it retries,
	// at 2000 the pending info is dropped.
	this->shared.AdvanceTimeMs(5000u);

	EXPECT_EQ(this->requests, (std::vector<Request>{ { 0u, 1111u }, { 1000u, 1111u } }));
}

TEST_F(KeyFrameRequestManagerTest, ForcedRequestStartsANewDelayPeriod)
{
	RTC::KeyFrameRequestManager manager(this, &this->shared, 500u);

	manager.KeyFrameNeeded(1111u);
	manager.KeyFrameReceived(1111u);
	this->shared.AdvanceTimeMs(400u);
	manager.ForceKeyFrameNeeded(1111u);
	manager.KeyFrameReceived(1111u);
	this->shared.AdvanceTimeMs(200u);
	// Still inside the period that the forced request started at 400.
	manager.KeyFrameNeeded(1111u);

	EXPECT_EQ(this->requests, (std::vector<Request>{ { 0u, 1111u }, { 400u, 1111u } }));

	// Moves the clock from 600 to 900, the end of the period begun at 400. Had the first period
	// still counted, the held request would have left at 500 of that timeline instead.
	this->shared.AdvanceTimeMs(300u);
	EXPECT_EQ(
	  this->requests, (std::vector<Request>{ { 0u, 1111u }, { 400u, 1111u }, { 900u, 1111u } }));
}

TEST_F(KeyFrameRequestManagerTest, DestructionStopsEverything)
{
	{
		RTC::KeyFrameRequestManager manager(this, &this->shared, 500u);

		manager.KeyFrameNeeded(1111u);
		manager.KeyFrameNeeded(2222u);
		manager.KeyFrameNeeded(2222u);
	}

	// The fixture's clock outlives the manager, so a timer left running would fire here. The two
	// logged requests are the first ones for 1111 and 2222, and the second 2222 call must never
	// surface.
	this->shared.AdvanceTimeMs(5000u);

	EXPECT_EQ(this->requests.size(), 2u);
	EXPECT_EQ(this->shared.GetActiveTimerCount(), 0u);
}
