/*
 * Checks a value that jumps up with its input but sinks by no more than 5 % of the last peak per
 * second. Each case replays its steps on one calculator, so an expected value depends on the steps
 * before it.
 */
#include "RTC/congestion/TrendCalculator.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

// Each row feeds updates (and resets) in order and checks the value after each.
TEST(TrendCalculator, RisesAtOnceAndFallsByThePeakPerSecond)
{
	struct Step
	{
		// True calls Reset() with the value and time, false calls Update().
		bool reset;
		uint32_t value;
		uint64_t nowMs;
		uint32_t expected;
	};

	struct Case
	{
		const char* name;
		std::vector<Step> steps;
	};

	// Partial falls do not become new peaks: with 1000 at 0 ms, the floor at 2500 ms is 1000 -
	// 1000 * 0.05 * 2.5 = 875, though 950 and 900 came between.
	const Case cases[] = {
		{ "5 % of the peak after one second", { { false, 1000u, 0u, 1000u }, { false, 100u, 1000u, 950u } } },
		{ "never below the value given", { { false, 1000u, 0u, 1000u }, { false, 100u, 30000u, 100u } } },
		{ "a smaller fall stops at the value", { { false, 1000u, 0u, 1000u }, { false, 990u, 1000u, 990u } } },
		{ "a rise is followed at once and is the new peak",
		  { { false, 1000u, 0u, 1000u }, { false, 2000u, 500u, 2000u }, { false, 0u, 1500u, 1900u } } },
		{ "the fall is measured from the peak's time",
		  { { false, 1000u, 0u, 1000u },
		    { false, 100u, 1000u, 950u },
		    { false, 100u, 2000u, 900u },
		    { false, 100u, 2500u, 875u } } },
		{ "a reset sets value and peak, even downwards",
		  { { false, 1000u, 0u, 1000u }, { true, 100u, 0u, 100u }, { false, 50u, 1000u, 95u } } },
		{ "from zero any value is taken", { { true, 0u, 0u, 0u }, { false, 10u, 5000u, 10u } } },
		// The factor is single precision: 0.05f is a little above 0.05.
		{ "a fall to zero over time",
		  { { false, 4000000000u, 0u, 4000000000u },
		    { false, 0u, 10000u, 1999999971u },
		    { false, 0u, 20000u, 0u } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A new calculator for each case, so no peak carries over.
		RTC::TrendCalculator trend;

		EXPECT_EQ(trend.GetValue(), 0u);

		for (const auto& step : c.steps)
		{
			if (step.reset)
			{
				trend.Reset(step.value, step.nowMs);
			}
			else
			{
				trend.Update(step.value, step.nowMs);
			}

			EXPECT_EQ(trend.GetValue(), step.expected) << "at " << step.nowMs;
		}
	}
}
