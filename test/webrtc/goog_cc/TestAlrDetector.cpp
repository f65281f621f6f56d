/*
 * Checks the chain that decides when a sender is application-limited (ALR): a trial string is
 * parsed into percentages, those become ratios, and the ratios steer a send budget. The first two
 * tests are tables that build fresh settings for each row and compare the fields. The detector
 * tests set a rate first and then feed sends with rising times, because the budget grows with the
 * time since the previous send and shrinks by the bytes sent. The start time read back afterwards
 * shows whether ALR has begun or ended.
 */
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/MapKeyValueConfig.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "webrtc/goog_cc/AlrDetector.hpp"
#include "webrtc/rtc_base/experiments/AlrExperiment.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace
{
	using webrtc::AlrDetector;
	using webrtc::AlrDetectorSettings;
	using webrtc::AlrExperimentSettings;
} // namespace

TEST(AlrExperimentSettings, CreateFromFieldTrial)
{
	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		std::string_view experiment;
		std::optional<AlrExperimentSettings> expected;
	};

	// The trial string puts the group id before the timeout, while the struct holds them the other
	// way round: "...,-40,2,1000_Dogfood" must give timeout 1000 and group 2. All seven numbers
	// are needed, so six give no settings.
	const Case cases[] = {
		{ "screenshare absent: the built-in value",
		  {},
		  AlrExperimentSettings::ScreenshareProbingBweExperimentName,
		  AlrExperimentSettings{ 1.0f, 2875, 80, 40, -60, 3000, 3 } },
		{ "strict pacing absent",
		  {},
		  AlrExperimentSettings::StrictPacingAndProbingExperimentName,
		  std::nullopt },
		{ "dogfood suffix",
		  { { "WebRTC-StrictPacingAndProbing", "1.5,100,70,30,-40,2,1000_Dogfood" } },
		  AlrExperimentSettings::StrictPacingAndProbingExperimentName,
		  AlrExperimentSettings{ 1.5f, 100, 70, 30, -40, 1000, 2 } },
		{ "six numbers",
		  { { "WebRTC-ProbingScreenshareBwe", "1.0,2875,80,40,-60,3" } },
		  AlrExperimentSettings::ScreenshareProbingBweExperimentName,
		  std::nullopt },
		{ "not numbers",
		  { { "WebRTC-ProbingScreenshareBwe", "Enabled" } },
		  AlrExperimentSettings::ScreenshareProbingBweExperimentName,
		  std::nullopt },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto settings = AlrExperimentSettings::CreateFromFieldTrial(c.trials, c.experiment);

		// A mismatch has to end the test here, since the block below dereferences c.expected
		// whenever settings holds a value.
		ASSERT_EQ(settings.has_value(), c.expected.has_value());

		if (settings)
		{
			EXPECT_EQ(settings->pacing_factor, c.expected->pacing_factor);
			EXPECT_EQ(settings->max_paced_queue_time, c.expected->max_paced_queue_time);
			EXPECT_EQ(settings->alr_bandwidth_usage_percent, c.expected->alr_bandwidth_usage_percent);
			EXPECT_EQ(
			  settings->alr_start_budget_level_percent, c.expected->alr_start_budget_level_percent);
			EXPECT_EQ(settings->alr_stop_budget_level_percent, c.expected->alr_stop_budget_level_percent);
			EXPECT_EQ(settings->alr_timeout, c.expected->alr_timeout);
			EXPECT_EQ(settings->group_id, c.expected->group_id);
		}
	}
}

TEST(AlrDetectorSettings, Sources)
{
	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		double usage;
		double start;
		double stop;
		int timeoutMs;
	};

	// Percentages become ratios, so 80, 40 and -60 are expected as 0.8, 0.4 and -0.6. The last
	// row's trial names no stop level, so its -0.6 still comes from the built-in screenshare
	// values.
	const Case cases[] = {
		{ "default trials: the screenshare experiment", {}, 0.8, 0.4, -0.6, 3000 },
		{ "screenshare unreadable, no strict pacing: defaults",
		  { { "WebRTC-ProbingScreenshareBwe", "1,2,3,4,5,6" } },
		  0.65,
		  0.8,
		  0.5,
		  3000 },
		{ "screenshare unreadable, strict pacing",
		  { { "WebRTC-ProbingScreenshareBwe", "1,2,3,4,5,6" },
		    { "WebRTC-StrictPacingAndProbing", "1.0,100,90,50,10,1,500" } },
		  0.9,
		  0.5,
		  0.1,
		  500 },
		{ "parameters over the experiment",
		  { { "WebRTC-AlrDetectorParameters", "bw_usage:0.5,start:0.3,alr_timeout:100" } },
		  0.5,
		  0.3,
		  -0.6,
		  100 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const AlrDetectorSettings settings(c.trials);

		EXPECT_DOUBLE_EQ(settings.bandwidthUsageRatio, c.usage);
		EXPECT_DOUBLE_EQ(settings.startBudgetLevelRatio, c.start);
		EXPECT_DOUBLE_EQ(settings.stopBudgetLevelRatio, c.stop);
		EXPECT_EQ(settings.alrTimeoutMs, c.timeoutMs);
	}
}

// At 300 kbps the budget refills at 80 %, 240 kbps (300 bytes per 10 ms), up to 15000 bytes.
TEST(AlrDetector, StartAndEnd)
{
	struct Case
	{
		const char* name;
		// Bytes sent every 10 ms.
		int64_t bytes;
		int steps;
		// The step (1-based) at which ALR starts, 0 for never.
		int startsAt;
	};

	// The start level must be exceeded, not just reached: with nothing sent, 20 steps of 300 bytes
	// give exactly 6000, and step 21 gives 6300. Sending 300 a step leaves the level at zero.
	const Case cases[] = {
		// +200 bytes a step: above 40 % (6000 bytes) after 31 steps.
		{ "far below the rate", 100, 60, 31 },
		{ "at the usable rate", 300, 300, 0 },
		{ "above it", 400, 300, 0 },
		{ "nothing at all", 0, 60, 21 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ManualShared shared;
		const SharedClockSource clockSource(&shared);
		const MapKeyValueConfig trials;
		AlrDetector detector(&trials);

		detector.SetRate(300000);
		// The first send only records its time, whatever it sends.
		detector.RecordSend(0, 0);
		EXPECT_FALSE(detector.GetAlrStartTime().has_value());

		int startedAt{ 0 };

		// Stops at the first start, so startedAt holds the earliest step; rows expecting 0 run
		// through all their steps.
		for (int step = 1; step <= c.steps && startedAt == 0; ++step)
		{
			shared.AdvanceTimeMs(10u);
			detector.RecordSend(c.bytes, step * 10);

			if (detector.GetAlrStartTime())
			{
				startedAt = step;
				// The start is stamped with the clock, not the send time.
				EXPECT_EQ(*detector.GetAlrStartTime(), static_cast<int64_t>(shared.GetTimeMs()));
			}
		}

		EXPECT_EQ(startedAt, c.startsAt);
	}

	// Once in ALR, it ends only when the budget's deficit passes 60 % of its maximum.
	ManualShared shared;
	const SharedClockSource clockSource(&shared);
	const MapKeyValueConfig trials;
	AlrDetector detector(&trials);

	detector.SetRate(300000);
	detector.RecordSend(0, 0);

	int64_t ms{ 0 };

	// Silence adds 300 bytes a step, so this loop leaves with 6300 of 15000 bytes, a level of
	// 0.42.
	while (!detector.GetAlrStartTime())
	{
		ms += 10;
		detector.RecordSend(0, ms);
	}

	while (detector.GetAlrStartTime())
	{
		// Taken before the send, to prove that the step ending ALR is the first one below the
		// limit.
		const double before = detector.GetBudgetLevel();

		ms += 10;
		// Each step nets -1000 bytes: 300 refilled, 1300 used. From 6300, the fifteenth leaves
		// -8700 (-0.58), still in ALR; the sixteenth leaves -9700 (about -0.65) and ends it.
		detector.RecordSend(1300, ms);

		if (detector.GetAlrStartTime())
		{
			EXPECT_GE(detector.GetBudgetLevel(), -0.6);
		}
		else
		{
			EXPECT_LT(detector.GetBudgetLevel(), -0.6);
			EXPECT_GE(before, -0.6);
		}

		ASSERT_LT(ms, 10000);
	}
}

TEST(AlrDetector, SilenceForcesItWhenAsked)
{
	ManualShared shared;
	const SharedClockSource clockSource(&shared);
	const MapKeyValueConfig trials;
	AlrDetector detector(&trials);

	// Nothing sent yet: nothing to time out.
	EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime(100000).has_value());

	detector.SetRate(300000);
	detector.RecordSend(1000, 1000);
	detector.RecordSend(300, 1010);

	// The last send was at 1010 and the timeout is 3000 ms, so 4010 is exactly at the limit and
	// not yet over it. At 4011 the start is stamped with the time passed in.
	EXPECT_FALSE(detector.GetApplicationLimitedRegionStartTime(4010).has_value());
	EXPECT_EQ(detector.GetApplicationLimitedRegionStartTime(4011), 4011);
	// Without the check, the start stays what the check set.
	EXPECT_EQ(detector.GetAlrStartTime(), 4011);

	// An absurd rate saturates the budget instead of overflowing.
	detector.SetRate(int64_t{ 1 } << 62);
	// The 3990 ms since the last send, multiplied by such a rate, would not fit in 64 bits.
	detector.RecordSend(0, 5000);
	EXPECT_LE(detector.GetBudgetLevel(), 1.0);
}
