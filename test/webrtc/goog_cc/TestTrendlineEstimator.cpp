#include "webrtc/goog_cc/TrendlineEstimator.hpp"
#include <cstdint>
#include <gtest/gtest.h>

namespace
{
	using webrtc::BandwidthUsageState;
	using webrtc::TrendlineEstimator;
} // namespace

// Groups sent 5 ms apart; the queue grows or drains by a fixed amount per group.
TEST(TrendlineEstimator, UsageOverGroups)
{
	struct Case
	{
		const char* name;
		// Groups of an unchanged queue first.
		int primeGroups;
		// Receive delta minus send delta, ms, of each later group.
		double queueStepMs;
		int groups;
		BandwidthUsageState expected;
		// The verdict comes no earlier than this group and no later than that one (1-based,
		// after the priming); 0: it never comes.
		int earliest;
		int latest;
	};

	const Case cases[] = {
		// Until 20 samples exist the trend stays 0.
		{ "fresh, queue growing 1 ms per group", 0, 1.0, 40, BandwidthUsageState::Overusing, 20, 24 },
		{ "primed, queue growing 1 ms per group", 60, 1.0, 40, BandwidthUsageState::Overusing, 5, 12 },
		{ "primed, queue draining 1 ms per group",
		  60,
		  -1.0,
		  40,
		  BandwidthUsageState::Underusing,
		  3,
		  10 },
		{ "primed, queue growing 0.1 ms per group",
		  60,
		  0.1,
		  200,
		  BandwidthUsageState::Overusing,
		  0,
		  0 },
		{ "steady", 0, 0.0, 300, BandwidthUsageState::Overusing, 0, 0 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TrendlineEstimator estimator;
		int64_t arrivalMs{ 1000 };

		for (int i = 0; i < c.primeGroups; ++i)
		{
			arrivalMs += 5;
			estimator.OnDeltas(5.0, 5.0, arrivalMs - 20, arrivalMs, true);
			ASSERT_EQ(estimator.GetUsage(), BandwidthUsageState::Normal);
		}

		int reached{ 0 };

		for (int group = 1; group <= c.groups && reached == 0; ++group)
		{
			arrivalMs += 5;
			estimator.OnDeltas(5.0 + c.queueStepMs, 5.0, arrivalMs - 20, arrivalMs, true);

			if (estimator.GetUsage() == c.expected)
			{
				reached = group;
			}

			EXPECT_GE(estimator.GetThreshold(), 6.0);
			EXPECT_LE(estimator.GetThreshold(), 600.0);
		}

		if (c.earliest == 0)
		{
			EXPECT_EQ(reached, 0);
		}
		else
		{
			EXPECT_GE(reached, c.earliest);
			EXPECT_LE(reached, c.latest);
		}
	}
}

TEST(TrendlineEstimator, DegenerateInput)
{
	// Deltas not computed are ignored; arrivals without spread in time keep the previous trend.
	TrendlineEstimator estimator;

	for (int i = 0; i < 100; ++i)
	{
		estimator.OnDeltas(1000.0, 0.0, 0, 5000, false);
	}

	EXPECT_EQ(estimator.GetUsage(), BandwidthUsageState::Normal);

	for (int i = 0; i < 100; ++i)
	{
		estimator.OnDeltas(30.0, 5.0, 0, 5000, true);
	}

	EXPECT_EQ(estimator.GetTrend(), 0.0);
	EXPECT_EQ(estimator.GetUsage(), BandwidthUsageState::Normal);

	// Arrival times that jump back and forth by seconds keep the threshold in its range.
	int64_t arrivalMs{ 5000 };

	for (int i = 0; i < 1000; ++i)
	{
		arrivalMs += (i % 2 == 0) ? 8000 : -7990;
		estimator.OnDeltas(i % 2 == 0 ? 8000.0 : -7990.0, 5.0, 0, arrivalMs, true);
		ASSERT_GE(estimator.GetThreshold(), 6.0);
		ASSERT_LE(estimator.GetThreshold(), 600.0);
	}
}
