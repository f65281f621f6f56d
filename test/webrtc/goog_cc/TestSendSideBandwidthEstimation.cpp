#include "test/webrtc/MapKeyValueConfig.hpp"
#include "webrtc/goog_cc/SendSideBandwidthEstimation.hpp"
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace
{
	using webrtc::DataRate;
	using webrtc::DeliveryResult;
	using webrtc::FeedbackReport;
	using webrtc::SendSideBandwidthEstimation;
	using webrtc::TimeDelta;
	using webrtc::TimePoint;

	const MapKeyValueConfig NoTrials;

	TimePoint Ms(int64_t ms)
	{
		return TimePoint::Millis(ms);
	}

	// Started at 1 Mbps, 100 ms round trip, one loss-free report at 0 (past the start phase from
	// 2 s on): the target is 1081 kbps (1 Mbps x 1.08 + 1 kbps).
	void Start(SendSideBandwidthEstimation& estimation)
	{
		estimation.SetRates(
		  DataRate::KilobitsPerSec(1000), DataRate::Zero(), DataRate::PlusInfinity(), Ms(0));
		estimation.OnRoundTripTime(TimeDelta::Millis(100), Ms(0));
		estimation.OnPacketsLost(0, 100, Ms(0));
	}
} // namespace

// The classic rule: up by 8 % (+1 kbps) at 2 % loss or less, hold up to 10 %, down by half the
// loss fraction beyond, at most once per 300 ms plus a round trip.
TEST(SendSideBandwidthEstimation, LossThresholds)
{
	struct Report
	{
		int64_t atMs;
		int64_t lost;
		int64_t expected;
		int64_t targetBps;
	};

	struct Case
	{
		const char* name;
		std::vector<Report> reports;
	};

	const Case cases[] = {
		{ "no loss", { { 2500, 0, 100, 1168480 } } },
		// 2 % of 100 is 5/256, below 0.02.
		{ "2 % loss", { { 2500, 2, 100, 1168480 } } },
		{ "3 % loss holds", { { 2500, 3, 100, 1081000 } } },
		// 10 % is 25/256, still at most 0.1.
		{ "10 % loss holds", { { 2500, 10, 100, 1081000 } } },
		// 11 %: 28/256; 1081000 x 484 / 512.
		{ "11 % loss decreases", { { 2500, 11, 100, 1021882 } } },
		{ "50 % loss decreases", { { 2500, 50, 100, 810750 } } },
		{ "a second decrease within 400 ms is refused",
		  { { 2500, 50, 100, 810750 }, { 2800, 50, 100, 810750 }, { 2900, 50, 100, 608062 } } },
		{ "fewer than 20 expected packets only accumulate",
		  { { 2500, 19, 19, 1081000 }, { 2600, 0, 1, 567947 } } },
		{ "negative losses count as none", { { 2500, -50, 100, 1168480 } } },
		{ "all lost: 255/256 at most", { { 2500, 100, 100, 542611 } } },
		// 64-bit counts: 2^40 x 256 would overflow 32 bits (and 2^62 x 256 64 bits).
		{ "huge counts", { { 2500, int64_t{ 1 } << 62, int64_t{ 1 } << 62, 542611 } } },
		{ "huge counts saturate",
		  { { 2500, std::numeric_limits<int64_t>::max(), 10, 1081000 },
		    { 2600,
		      std::numeric_limits<int64_t>::max(),
		      std::numeric_limits<int64_t>::max(),
		      542611 } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		SendSideBandwidthEstimation estimation(&NoTrials);

		Start(estimation);
		ASSERT_EQ(estimation.GetTarget().bps(), 1081000);

		for (const auto& report : c.reports)
		{
			estimation.OnPacketsLost(report.lost, report.expected, Ms(report.atMs));
			EXPECT_EQ(estimation.GetTarget().bps(), report.targetBps) << report.atMs;
		}
	}
}

TEST(SendSideBandwidthEstimation, Bounds)
{
	SendSideBandwidthEstimation estimation(&NoTrials);

	Start(estimation);

	// The delay-based rate caps the target; loss-free reports raise it by 8 % of the minimum of
	// the last second at most, never beyond the cap nor the configured maximum.
	estimation.OnDelayBasedRate(Ms(100), DataRate::KilobitsPerSec(900));
	EXPECT_EQ(estimation.GetTarget(), DataRate::KilobitsPerSec(900));

	estimation.SetRateBounds(DataRate::KilobitsPerSec(50), DataRate::KilobitsPerSec(1500));
	estimation.OnDelayBasedRate(Ms(200), DataRate::KilobitsPerSec(5000));

	DataRate previous = estimation.GetTarget();

	for (int64_t ms = 2500; ms < 20000; ms += 500)
	{
		estimation.OnPacketsLost(0, 100, Ms(ms));

		const DataRate target = estimation.GetTarget();

		EXPECT_LE(target.bps(), std::llround(previous.bps() * 1.08) + 1000);
		EXPECT_LE(target, DataRate::KilobitsPerSec(1500));
		previous = target;
	}

	EXPECT_EQ(estimation.GetTarget(), DataRate::KilobitsPerSec(1500));

	// Below the minimum: the minimum.
	estimation.OnDelayBasedRate(Ms(20000), DataRate::KilobitsPerSec(10));
	EXPECT_EQ(estimation.GetTarget(), DataRate::KilobitsPerSec(50));

	// A maximum that is not positive and finite means the default maximum; the reported rate
	// saturates at 32 bits.
	estimation.SetRateBounds(DataRate::Zero(), DataRate::PlusInfinity());
	EXPECT_EQ(estimation.GetMaxRate(), SendSideBandwidthEstimation::DefaultMaxRate);
	estimation.SetRateBounds(DataRate::Zero(), DataRate::BitsPerSec(int64_t{ 1 } << 40));
	estimation.SetSendRate(DataRate::BitsPerSec(int64_t{ 1 } << 36), Ms(20000));
	EXPECT_EQ(estimation.GetTarget(), DataRate::BitsPerSec(int64_t{ 1 } << 36));
	EXPECT_EQ(estimation.GetEstimate().bitrate, std::numeric_limits<int32_t>::max());
	EXPECT_EQ(estimation.GetEstimate().rttMs, 100);
}

TEST(SendSideBandwidthEstimation, StartPhaseFollowsTheDelayBasedRate)
{
	SendSideBandwidthEstimation estimation(&NoTrials);

	estimation.SetRates(
	  DataRate::KilobitsPerSec(300), DataRate::Zero(), DataRate::PlusInfinity(), Ms(0));

	// No loss report yet: the delay-based rate is taken up at once.
	estimation.OnDelayBasedRate(Ms(100), DataRate::KilobitsPerSec(2000));
	estimation.UpdateEstimate(Ms(100));
	EXPECT_EQ(estimation.GetTarget(), DataRate::KilobitsPerSec(2000));

	// Loss ends the start phase.
	estimation.OnPacketsLost(50, 100, Ms(200));
	estimation.OnDelayBasedRate(Ms(300), DataRate::KilobitsPerSec(4000));
	estimation.UpdateEstimate(Ms(300));
	EXPECT_LT(estimation.GetTarget(), DataRate::KilobitsPerSec(4000));
}

TEST(SendSideBandwidthEstimation, TimeOutsAndRoundTripBackoff)
{
	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		// Target after UpdateEstimate at 15001, 15500 and 16100 ms.
		int64_t targets[3];
	};

	const Case cases[] = {
		{ "feedback time-out off", {}, { 1081000, 1081000, 1081000 } },
		{ "feedback time-out on: 0.8 at most once per second",
		  { { "WebRTC-FeedbackTimeout", "Enabled" } },
		  { 864800, 864800, 691840 } },
		{ "round-trip limit: halves every 300 ms",
		  { { "WebRTC-Bwe-MaxRttLimit", "limit:1s" } },
		  { 540500, 270250, 135125 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		SendSideBandwidthEstimation estimation(&c.trials);

		Start(estimation);
		// Packets go out all along; the propagation round trip measured at 0 is 2 s.
		estimation.OnPropagationRtt(Ms(0), TimeDelta::Seconds(2));

		const int64_t times[] = { 15001, 15500, 16100 };

		for (size_t i = 0u; i < 3u; ++i)
		{
			estimation.OnPacketSent(Ms(times[i]));
			estimation.UpdateEstimate(Ms(times[i]));
			EXPECT_EQ(estimation.GetTarget().bps(), c.targets[i]) << times[i];
		}
	}
}

TEST(SendSideBandwidthEstimation, LinkCapacity)
{
	// The capacity only rises with an acknowledged rate, with a 10 s time constant, and falls at
	// once when the delay-based rate drops.
	SendSideBandwidthEstimation estimation(&NoTrials);

	estimation.SetRates(
	  DataRate::KilobitsPerSec(300), DataRate::Zero(), DataRate::PlusInfinity(), Ms(0));
	estimation.SetSendRate(DataRate::KilobitsPerSec(1000), Ms(0));

	for (int64_t s = 1; s <= 5; ++s)
	{
		estimation.UpdateEstimate(Ms(s * 1000));
	}

	EXPECT_EQ(estimation.GetLinkCapacity(), DataRate::KilobitsPerSec(300));

	// An acknowledged rate at the capacity starts the filter's clock without raising it.
	estimation.SetAckedRate(DataRate::KilobitsPerSec(300), Ms(10000));
	estimation.UpdateEstimate(Ms(10000));
	EXPECT_EQ(estimation.GetLinkCapacity(), DataRate::KilobitsPerSec(300));

	estimation.SetAckedRate(DataRate::KilobitsPerSec(1000), Ms(10000));

	for (int64_t s = 11; s <= 20; ++s)
	{
		estimation.UpdateEstimate(Ms(s * 1000));
	}

	// 300 kbps + 700 kbps x (1 - e^-1) after 10 s.
	EXPECT_NEAR(
	  estimation.GetLinkCapacity().BitsPerSecAsDouble(),
	  300000.0 + 700000.0 * (1.0 - std::exp(-1.0)),
	  2.0);

	estimation.OnDelayBasedRate(Ms(20000), DataRate::KilobitsPerSec(2000));
	estimation.SetAckedRate(DataRate::KilobitsPerSec(400), Ms(20000));
	estimation.OnDelayBasedRate(Ms(20100), DataRate::KilobitsPerSec(500));
	EXPECT_EQ(estimation.GetLinkCapacity(), DataRate::KilobitsPerSec(400));
	EXPECT_EQ(estimation.GetTarget(), DataRate::KilobitsPerSec(500));
}

TEST(SendSideBandwidthEstimation, LossBasedControl)
{
	const MapKeyValueConfig trials{ { "WebRTC-Bwe-LossBasedControl", "Enabled,resets:true" } };
	SendSideBandwidthEstimation estimation(&trials);

	ASSERT_TRUE(estimation.GetLossBasedControl().Enabled());

	estimation.SetRates(
	  DataRate::KilobitsPerSec(1000), DataRate::Zero(), DataRate::PlusInfinity(), Ms(0));
	estimation.OnRoundTripTime(TimeDelta::Millis(100), Ms(0));

	const auto report = [](int64_t atMs, int lost, int total)
	{
		FeedbackReport feedback;

		feedback.processed_at = Ms(atMs);

		for (int i = 0; i < total; ++i)
		{
			DeliveryResult result;

			result.received_at = i < lost ? TimePoint::PlusInfinity() : Ms(atMs - 50);
			feedback.results.push_back(result);
		}

		return feedback;
	};

	// Loss-free: up by at most 8 % (the factor at a short round trip) plus 1 kbps a step.
	int64_t ms = 0;

	for (; ms <= 5000; ms += 250)
	{
		const DataRate before = estimation.GetTarget();

		estimation.SetAckedRate(DataRate::KilobitsPerSec(1000), Ms(ms));
		estimation.OnLossFeedback(report(ms, 0, 50));
		estimation.OnPacketsLost(0, 50, Ms(ms));

		EXPECT_LE(estimation.GetTarget().bps(), std::llround(before.bps() * 1.08) + 1000);
	}

	const DataRate risen = estimation.GetTarget();

	EXPECT_GT(risen, DataRate::KilobitsPerSec(1200));

	// Heavy loss: down towards 0.99 of the acknowledged maximum.
	for (; ms <= 10000; ms += 250)
	{
		estimation.SetAckedRate(DataRate::KilobitsPerSec(1000), Ms(ms));
		estimation.OnLossFeedback(report(ms, 25, 50));
		estimation.OnPacketsLost(25, 50, Ms(ms));
	}

	EXPECT_LT(estimation.GetTarget(), risen);
	EXPECT_GE(estimation.GetTarget(), DataRate::KilobitsPerSec(990) - DataRate::KilobitsPerSec(10));
	EXPECT_LE(estimation.GetLossBasedControl().GetRate(), DataRate::KilobitsPerSec(1000));
}
