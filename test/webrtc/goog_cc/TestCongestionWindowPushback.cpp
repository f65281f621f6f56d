/*
 * Runs target rates through the congestion window pushback and checks the reduced rates. A ratio
 * kept inside the object scales each target: it falls while more than one window is outstanding
 * and climbs back when less is. Each row replays its steps on one object, so an expected value
 * depends on the steps before it.
 */
#include "test/webrtc/MapKeyValueConfig.hpp"
#include "webrtc/goog_cc/CongestionWindowPushback.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

TEST(CongestionWindowPushback, AdjustTarget)
{
	struct Step
	{
		int64_t outstandingBytes;
		uint32_t targetBps;
		uint32_t adjustedBps;
	};

	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		std::optional<int64_t> windowBytes;
		std::vector<Step> steps;
	};

	// Reductions compound in the ratio while the target stays the same: 1000000 x 0.9 x 0.9 =
	// 810000, and 1000000 x 0.95 x 0.95 = 902500.
	const Case cases[] = {
		{ "no window", {}, std::nullopt, { { 100000, 1000000, 1000000 } } },
		{ "a zero window", {}, 0, { { 100000, 1000000, 1000000 } } },
		{ "more than 1.5 windows in flight",
		  {},
		  10000,
		  { { 20000, 1000000, 900000 }, { 20000, 1000000, 810000 } } },
		{ "more than one window",
		  {},
		  10000,
		  { { 12000, 1000000, 950000 }, { 10001, 1000000, 902500 } } },
		{ "the ratio recovers by 5 % a call, up to 1",
		  {},
		  10000,
		  { { 20000, 1000000, 900000 },
		    { 5000, 1000000, 945000 },
		    { 5000, 1000000, 992250 },
		    { 5000, 1000000, 1000000 } } },
		{ "almost empty resets the ratio",
		  {},
		  10000,
		  { { 20000, 1000000, 900000 }, { 999, 1000000, 1000000 } } },
		// 31000 x 0.9 is below the minimum: the minimum; a target below it stays.
		{ "the minimum pushback target",
		  {},
		  10000,
		  { { 20000, 31000, 30000 }, { 20000, 20000, 20000 } } },
		// The pacer's queue is never set: adding it changes nothing.
		{ "pacing added",
		  { { "WebRTC-AddPacingToCongestionWindowPushback", "Enabled" } },
		  10000,
		  { { 5000, 1000000, 1000000 } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		webrtc::CongestionWindowPushback pushback(
		  &c.trials, webrtc::CongestionWindowPushback::DefaultMinPushbackTargetBps);

		if (c.windowBytes)
		{
			pushback.SetDataWindow(webrtc::DataAmount::Bytes(*c.windowBytes));
		}

		for (const auto& step : c.steps)
		{
			pushback.SetOutstandingBytes(step.outstandingBytes);
			// Called once per step, because a call moves the ratio even when its inputs are
			// unchanged.
			EXPECT_EQ(pushback.AdjustTarget(step.targetBps), step.adjustedBps);
		}
	}
}
