#include "test/webrtc/MapKeyValueConfig.hpp"
#include "webrtc/bwe/OveruseDetector.hpp"
#include "webrtc/bwe/OveruseEstimator.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace
{
	using webrtc::BandwidthUsageState;
	using webrtc::OveruseDetector;

	constexpr auto Normal     = BandwidthUsageState::Normal;
	constexpr auto Underusing = BandwidthUsageState::Underusing;
	constexpr auto Overusing  = BandwidthUsageState::Overusing;

	const MapKeyValueConfig FixedThreshold{ { "WebRTC-AdaptiveBweThreshold", "Disabled" } };
	const MapKeyValueConfig DefaultTrials;
} // namespace

TEST(OveruseDetector, Verdicts)
{
	struct Step
	{
		double offset;
		int numOfDeltas;
		BandwidthUsageState expected;
	};

	struct Scenario
	{
		const char* name;
		std::vector<Step> steps;
	};

	// With the fixed threshold (12.5, overuse after 100 ms over it) and deltas sent 33 ms apart;
	// the scaled offset is min(deltas, 60) x offset.
	// clang-format off
	const Scenario scenarios[] = {
		{ "fewer than 2 deltas is always normal", {
		  { 100.0, 1, Normal }, { -100.0, 0, Normal } } },
		{ "overuse only after 100 ms over the threshold", {
		  { 1.0, 60, Normal }, { 1.0, 60, Normal }, { 1.0, 60, Normal }, { 1.0, 60, Overusing },
		  // Still over: the verdict stays while the time over starts anew.
		  { 1.0, 60, Overusing }, { 0.1, 60, Normal }, { -1.0, 60, Underusing } } },
		{ "a falling offset delays the overuse", {
		  { 1.0, 60, Normal }, { 1.0, 60, Normal }, { 1.0, 60, Normal }, { 0.9, 60, Normal },
		  { 0.9, 60, Overusing } } },
		{ "a delta below the threshold resets the time over", {
		  { 1.0, 60, Normal }, { 1.0, 60, Normal }, { 1.0, 60, Normal }, { 0.2, 60, Normal },
		  { 1.0, 60, Normal }, { 1.0, 60, Normal }, { 1.0, 60, Normal }, { 1.0, 60, Overusing } } },
		{ "few deltas scale the offset down", {
		  { 6.0, 2, Normal }, { 6.0, 2, Normal }, { 6.0, 2, Normal }, { 6.0, 2, Normal },
		  { 7.0, 2, Normal }, { 7.0, 2, Normal }, { 7.0, 2, Normal }, { 7.0, 2, Overusing } } },
		{ "one delta over the threshold is not enough", {
		  { 1.0, 60, Normal }, { -1.0, 60, Underusing }, { 0.0, 60, Normal } } },
	};
	// clang-format on

	for (const auto& scenario : scenarios)
	{
		OveruseDetector detector(&FixedThreshold);
		int64_t nowMs{ 1000 };
		size_t index{ 0u };

		for (const auto& step : scenario.steps)
		{
			EXPECT_EQ(detector.DetectUsage(step.offset, 33.0, step.numOfDeltas, nowMs), step.expected)
			  << scenario.name << ", step " << index;
			EXPECT_EQ(detector.GetThreshold(), 12.5) << scenario.name;

			nowMs += 33;
			++index;
		}
	}
}

TEST(OveruseDetector, AdaptiveThreshold)
{
	struct Case
	{
		const char* name;
		const MapKeyValueConfig config;
		double thresholdAfter10Ms;
	};

	// |T| = 6 below the threshold of 12.5 for 10 ms: the threshold moves by k_down x (6 - 12.5) x 10.
	const Case cases[] = {
		{ "default gains", {}, 12.5 + 0.039 * (6.0 - 12.5) * 10 },
		{ "gains from the trial",
		  { { "WebRTC-AdaptiveBweThreshold", "Enabled-0.01,0.05" } },
		  12.5 + 0.05 * (6.0 - 12.5) * 10 },
		{ "an unreadable trial keeps the default gains",
		  { { "WebRTC-AdaptiveBweThreshold", "Enabled-x,y" } },
		  12.5 + 0.039 * (6.0 - 12.5) * 10 },
		{ "disabled", { { "WebRTC-AdaptiveBweThreshold", "Disabled" } }, 12.5 },
	};

	for (const auto& c : cases)
	{
		OveruseDetector detector(&c.config);

		detector.DetectUsage(0.1, 33.0, 60, 1000);
		EXPECT_DOUBLE_EQ(detector.GetThreshold(), 12.5) << c.name;
		detector.DetectUsage(0.1, 33.0, 60, 1010);
		EXPECT_DOUBLE_EQ(detector.GetThreshold(), c.thresholdAfter10Ms) << c.name;
	}

	// A spike more than 15 above the threshold leaves it but moves the last update time.
	OveruseDetector detector(&DefaultTrials);

	detector.DetectUsage(0.1, 33.0, 60, 1000);
	detector.DetectUsage(0.1, 33.0, 60, 1010);

	const double before = detector.GetThreshold();

	detector.DetectUsage(1.0, 33.0, 60, 2000);
	EXPECT_DOUBLE_EQ(detector.GetThreshold(), before);
	detector.DetectUsage(0.1, 33.0, 60, 2010);
	EXPECT_DOUBLE_EQ(detector.GetThreshold(), before + 0.039 * (6.0 - before) * 10);

	// Bounds: never below 6, never above 600.
	for (int64_t nowMs = 3000; nowMs < 4000; nowMs += 100)
	{
		detector.DetectUsage(0.0, 33.0, 60, nowMs);
		EXPECT_GE(detector.GetThreshold(), 6.0);
	}

	EXPECT_DOUBLE_EQ(detector.GetThreshold(), 6.0);

	for (int64_t nowMs = 4000; nowMs < 20000; nowMs += 100)
	{
		// Just within the adaptation range, so the threshold climbs every time.
		detector.DetectUsage((detector.GetThreshold() + 14.0) / 60.0, 33.0, 60, nowMs);
		EXPECT_LE(detector.GetThreshold(), 600.0);
	}

	EXPECT_DOUBLE_EQ(detector.GetThreshold(), 600.0);
}

TEST(OveruseEstimator, TracksTheQueueingDelay)
{
	webrtc::OveruseEstimator estimator(webrtc::OveruseEstimatorOptions{});

	// No queue: arrival deltas equal the send deltas, with jitter.
	for (int i = 0; i < 1200; ++i)
	{
		const int64_t jitter = (i % 3) - 1;

		estimator.Update(33 + jitter, 33.0, (i % 2) ? 200 : -200, Normal);
		EXPECT_GE(estimator.GetVarNoise(), 1.0);
	}

	EXPECT_EQ(estimator.num_of_deltas(), 1000u);
	EXPECT_NEAR(estimator.offset(), 0.0, 0.5);

	// A queue growing by 4 ms per group pulls the offset up.
	for (int i = 0; i < 30; ++i)
	{
		estimator.Update(37, 33.0, 0, Normal);
	}

	EXPECT_GT(estimator.offset(), 2.0);

	// Draining again pulls it below zero.
	for (int i = 0; i < 60; ++i)
	{
		estimator.Update(29, 33.0, 0, Underusing);
	}

	EXPECT_LT(estimator.offset(), 0.0);
	EXPECT_EQ(estimator.num_of_deltas(), 1000u);
}
