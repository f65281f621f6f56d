#include "core/Settings.hpp"
#include "test/webrtc/MapKeyValueConfig.hpp"
#include "webrtc/bwe/AimdLinkCapacityEstimator.hpp"
#include "webrtc/bwe/AimdRateControl.hpp"
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace
{
	using webrtc::AimdRateControl;
	using webrtc::BandwidthUsageState;
	using webrtc::DataRate;
	using webrtc::RateInput;
	using webrtc::TimeDelta;
	using webrtc::TimePoint;

	const MapKeyValueConfig NoTrials;

	RateInput Input(BandwidthUsageState state, std::optional<int64_t> throughputBps)
	{
		RateInput input;

		input.bw_state = state;

		if (throughputBps)
		{
			input.estimated_throughput = DataRate::BitsPerSec(*throughputBps);
		}

		return input;
	}

	// A receive-mode control that an overuse at `throughputBps` has initialised at time 0.
	AimdRateControl InitialisedControl(int64_t throughputBps)
	{
		AimdRateControl control(&NoTrials, false);

		control.UpdateRate(Input(BandwidthUsageState::Overusing, throughputBps), TimePoint::Millis(0));

		return control;
	}
} // namespace

TEST(AimdRateControl, Initialisation)
{
	AimdRateControl control(&NoTrials, false);
	const auto startRate = DataRate::BitsPerSec(30000000);

	// Normal and underusing verdicts leave an uninitialised control alone.
	EXPECT_EQ(
	  control.UpdateRate(Input(BandwidthUsageState::Normal, std::nullopt), TimePoint::Millis(0)),
	  startRate);
	EXPECT_EQ(
	  control.UpdateRate(Input(BandwidthUsageState::Underusing, 500000), TimePoint::Millis(100)),
	  startRate);
	EXPECT_FALSE(control.HasEstimate());

	// The first throughput was seen at 100 ms: 5 s later exactly is not enough, just after is.
	EXPECT_EQ(
	  control.UpdateRate(Input(BandwidthUsageState::Normal, 500000), TimePoint::Millis(5100)),
	  startRate);
	EXPECT_FALSE(control.HasEstimate());
	control.UpdateRate(Input(BandwidthUsageState::Normal, 500000), TimePoint::Millis(5101));
	EXPECT_TRUE(control.HasEstimate());
	EXPECT_LE(control.CurrentRate().bps(), 500000 * 108 / 100);

	// Without any throughput, only an overuse initialises: a decrease to 0.85 of the latest
	// throughput (still the initial 30 Mbps).
	AimdRateControl blind(&NoTrials, false);

	for (int64_t ms = 0; ms < 20000; ms += 1000)
	{
		blind.UpdateRate(Input(BandwidthUsageState::Normal, std::nullopt), TimePoint::Millis(ms));
	}

	EXPECT_FALSE(blind.HasEstimate());
	EXPECT_EQ(
	  blind.UpdateRate(Input(BandwidthUsageState::Overusing, std::nullopt), TimePoint::Millis(20000))
	    .bps(),
	  25500000);
	EXPECT_TRUE(blind.HasEstimate());

	auto overuse = InitialisedControl(400000);

	EXPECT_EQ(overuse.CurrentRate().bps(), 340000);
	EXPECT_TRUE(overuse.GetLinkCapacity().HasEstimate());
}

TEST(AimdRateControl, IncreaseBounds)
{
	// Far below the capacity (no capacity estimate), the increase is multiplicative: at least
	// 1000 bps and at most 8 % per call, and never above 1.5 x throughput + 10 kbps.
	struct Case
	{
		const char* name;
		int64_t throughputBps;
		int64_t stepMs;
	};

	const Case cases[] = {
		{ "low rate, 1 s steps", 20000, 1000 },
		{ "high rate, 1 s steps", 2000000, 1000 },
		{ "high rate, 100 ms steps", 2000000, 100 },
		{ "throughput caps the rate", 100000, 1000 },
	};

	for (const auto& c : cases)
	{
		AimdRateControl control(&NoTrials, false);

		control.SetInitialRate(DataRate::BitsPerSec(c.throughputBps));

		int64_t nowMs{ 0 };

		for (int i = 0; i < 30; ++i)
		{
			const DataRate before = control.CurrentRate();
			const DataRate after  = control.UpdateRate(
        Input(BandwidthUsageState::Normal, c.throughputBps), TimePoint::Millis(nowMs));
			const DataRate cap = std::max(
			  before, DataRate::BitsPerSec(c.throughputBps) * 1.5 + DataRate::KilobitsPerSec(10));

			EXPECT_LE(after, cap) << c.name << ", step " << i;
			EXPECT_LE(after.bps(), std::llround(before.bps() * 1.08) + 1000) << c.name << ", step " << i;

			if (i > 0 && after < cap)
			{
				EXPECT_GE(after.bps(), before.bps() + 1000) << c.name << ", step " << i;
			}

			nowMs += c.stepMs;
		}
	}
}

TEST(AimdRateControl, AdditiveIncreaseNearTheCapacity)
{
	auto control = InitialisedControl(1000000);

	// Hold, then increase: the state changes at 1 s, and 1 s later the rate has grown by
	// the near-max increase rate.
	control.UpdateRate(Input(BandwidthUsageState::Normal, 850000), TimePoint::Millis(1000));

	const DataRate before  = control.CurrentRate();
	const double perSecond = control.NearMaxIncreaseRateBpsPerSecond();

	control.UpdateRate(Input(BandwidthUsageState::Normal, 850000), TimePoint::Millis(2000));

	EXPECT_NEAR(static_cast<double>((control.CurrentRate() - before).bps()), perSecond, 1.0);
	EXPECT_GE(perSecond, 4000.0);
	// One 1061-byte packet (850 kbps at 30 fps is 3542 bytes a frame: 3 packets) per
	// 2 x (200 + 100) ms.
	EXPECT_NEAR(perSecond, 1181.0 * 8 / 0.6, 1.0);
}

TEST(AimdRateControl, Decrease)
{
	struct Case
	{
		const char* name;
		const MapKeyValueConfig config;
		int64_t throughputBps;
		int64_t expectedBps;
	};

	// From 1 Mbps (an initial rate without capacity estimate).
	const Case cases[] = {
		{ "to beta x throughput", {}, 800000, 680000 },
		{ "never above the current rate", {}, 3000000, 1000000 },
		{ "the trial's back-off factor",
		  { { "WebRTC-BweBackOffFactor", "Enabled-0.5" } },
		  800000,
		  400000 },
		{ "low throughput: to the throughput",
		  { { "WebRTC-BweAimdRateControlConfig", "low_throughput:500kbps" } },
		  300000,
		  300000 },
		{ "above the low throughput: beta",
		  { { "WebRTC-BweAimdRateControlConfig", "low_throughput:500kbps" } },
		  600000,
		  510000 },
	};

	for (const auto& c : cases)
	{
		AimdRateControl control(&c.config, false);

		control.SetInitialRate(DataRate::BitsPerSec(1000000));
		control.UpdateRate(
		  Input(BandwidthUsageState::Overusing, c.throughputBps), TimePoint::Millis(0));

		EXPECT_EQ(control.CurrentRate().bps(), c.expectedBps) << c.name;
		EXPECT_EQ(control.GetState(), webrtc::RateControlState::Hold) << c.name;
	}
}

TEST(AimdRateControl, BackoffFactorTrial)
{
	struct Case
	{
		const char* value;
		double beta;
	};

	const Case cases[] = {
		{ "Enabled-0.9", 0.9 },  { "Enabled-1.0", 0.85 },  { "Enabled-0", 0.85 },
		{ "Enabled-abc", 0.85 }, { "Disabled-0.5", 0.85 }, { "", 0.85 },
	};

	for (const auto& c : cases)
	{
		const MapKeyValueConfig config{ { "WebRTC-BweBackOffFactor", c.value } };
		const AimdRateControl control(&config, true);

		EXPECT_EQ(control.GetBackoffFactor(), c.beta) << c.value;
	}
}

TEST(AimdRateControl, Intervals)
{
	struct Case
	{
		int64_t rateBps;
		int64_t feedbackIntervalMs;
	};

	const Case cases[] = {
		{ 64000, 200 }, { 3000000, 200 }, { 32000, 400 }, { 12800, 1000 }, { 5000, 1000 },
	};

	for (const auto& c : cases)
	{
		AimdRateControl control(&NoTrials, false);

		control.SetInitialRate(DataRate::BitsPerSec(c.rateBps));
		EXPECT_EQ(control.FeedbackInterval().ms(), c.feedbackIntervalMs) << c.rateBps;
	}

	AimdRateControl control(&NoTrials, false);

	EXPECT_EQ(control.ExpectedRecoveryPeriod(), TimeDelta::Seconds(3));

	// A decrease of 30 Mbps - 25.5 Mbps takes longer than 50 s to win back.
	control.SetInitialRate(DataRate::BitsPerSec(30000000));
	control.UpdateRate(Input(BandwidthUsageState::Overusing, 20000000), TimePoint::Millis(0));
	EXPECT_EQ(control.ExpectedRecoveryPeriod(), TimeDelta::Seconds(50));

	// A small one is bounded below by 2 s.
	AimdRateControl small(&NoTrials, false);

	small.SetInitialRate(DataRate::BitsPerSec(40000));
	small.UpdateRate(Input(BandwidthUsageState::Overusing, 39000), TimePoint::Millis(0));
	EXPECT_EQ(small.ExpectedRecoveryPeriod(), TimeDelta::Seconds(2));
}

TEST(AimdRateControl, MayReduce)
{
	AimdRateControl fresh(&NoTrials, false);

	// Never changed: infinitely long ago.
	EXPECT_TRUE(fresh.MayReduceAgain(TimePoint::Millis(0), DataRate::BitsPerSec(1)));
	EXPECT_FALSE(fresh.MayReduceInitially(TimePoint::Millis(0)));

	auto control = InitialisedControl(1000000);

	// 200 ms round trip: not within 200 ms of the decrease, unless the throughput collapsed.
	EXPECT_FALSE(control.MayReduceAgain(TimePoint::Millis(199), DataRate::BitsPerSec(500000)));
	EXPECT_TRUE(control.MayReduceAgain(TimePoint::Millis(199), DataRate::BitsPerSec(424999)));
	EXPECT_TRUE(control.MayReduceAgain(TimePoint::Millis(200), DataRate::BitsPerSec(800000)));
	control.SetRoundTripTime(TimeDelta::Millis(5));
	EXPECT_TRUE(control.MayReduceAgain(TimePoint::Millis(10), DataRate::BitsPerSec(800000)));
	// Initially, the throughput just below half the rate counts as collapsed.
	EXPECT_TRUE(control.MayReduceInitially(TimePoint::Millis(9)));

	const MapKeyValueConfig config{ { "WebRTC-BweAimdRateControlConfig",
		                                "initial_backoff_interval:300ms" } };
	AimdRateControl withInterval(&config, true);

	EXPECT_TRUE(withInterval.MayReduceInitially(TimePoint::Millis(0)));
	withInterval.SetInitialRate(DataRate::BitsPerSec(1000000));
	withInterval.UpdateRate(Input(BandwidthUsageState::Overusing, 800000), TimePoint::Millis(1000));
	EXPECT_FALSE(withInterval.MayReduceInitially(TimePoint::Millis(1299)));
	EXPECT_TRUE(withInterval.MayReduceInitially(TimePoint::Millis(1300)));
	EXPECT_TRUE(withInterval.MayReduceInitially(TimePoint::PlusInfinity()));
}

TEST(AimdLinkCapacityEstimator, Bounds)
{
	webrtc::AimdLinkCapacityEstimator estimator;

	EXPECT_TRUE(estimator.HighBound().IsPlusInfinity());
	EXPECT_EQ(estimator.LowBound(), DataRate::Zero());

	estimator.OnOveruse(DataRate::BitsPerSec(1000499));
	EXPECT_EQ(estimator.RateEstimate().bps(), 1000000);
	EXPECT_NEAR(
	  static_cast<double>(estimator.HighBound().bps()),
	  (1000 + 3 * std::sqrt(1000 * 0.4)) * 1000,
	  1.0);

	// Samples all over the place keep the deviation within its bounds.
	for (int i = 0; i < 500; ++i)
	{
		estimator.OnOveruse(DataRate::KilobitsPerSec((i % 2) ? 50 : 20000));
		EXPECT_GE(estimator.GetDeviation(), 0.4);
		EXPECT_LE(estimator.GetDeviation(), 2.5);
	}

	for (int i = 0; i < 500; ++i)
	{
		estimator.OnOveruse(DataRate::KilobitsPerSec(800));
		EXPECT_GE(estimator.GetDeviation(), 0.4);
	}

	EXPECT_NEAR(estimator.GetDeviation(), 0.4, 1e-6);
	EXPECT_GE(estimator.LowBound(), DataRate::Zero());

	estimator.Reset();
	EXPECT_FALSE(estimator.HasEstimate());
}
