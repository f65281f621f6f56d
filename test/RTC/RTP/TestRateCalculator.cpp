/*
 * Feeds byte counts with explicit times to the rate calculator and compares the rate over its
 * sliding window with precomputed values. The table-driven cases run through one helper from two
 * start times, one of them just before the 64-bit clock wraps. The remaining tests cover refused
 * updates, the byte total that outlives the window, a steady stream and saturation at 32 bits.
 */
#include "RTC/RTP/RateCalculator.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace
{
	struct RateStep
	{
		uint64_t offsetMs;
		uint64_t size; // 0: only read the rate
		uint32_t expectedRate;
	};

	struct RateCase
	{
		const char* name;
		uint64_t windowMs;
		std::vector<RateStep> steps;
	};

	void RunSteps(const RateCase& rateCase, uint64_t baseMs)
	{
		// With a scale of 8000 and times in ms the rate is bits per second: bytes * 8000 /
		// windowMs, so 1000 bytes in a 1000 ms window give 8000.
		RTC::RateCalculator rate(rateCase.windowMs, 8000.0f, 100u);

		for (const auto& step : rateCase.steps)
		{
			// Unsigned addition, which may wrap past 2^64 on purpose.
			const uint64_t nowMs = baseMs + step.offsetMs;

			if (step.size != 0u)
			{
				rate.Update(step.size, nowMs);
			}

			EXPECT_EQ(rate.GetRate(nowMs), step.expectedRate)
			  << rateCase.name << " at +" << step.offsetMs << " from " << baseMs;
		}
	}

	const std::vector<RateCase> RateCases = {
		{ "single item, window end",
		  1000u,
		  { { 0u, 1000u, 8000u }, { 999u, 0u, 8000u }, { 1000u, 0u, 0u } } },
		{ "updates inside one item add up",
		  1000u,
		  { { 0u, 100u, 800u }, { 5u, 100u, 1600u }, { 9u, 300u, 4000u } } },
		{ "items expire one by one",
		  1000u,
		  { { 0u, 1000u, 8000u }, { 500u, 1000u, 16000u }, { 1000u, 0u, 8000u }, { 1500u, 0u, 0u } } },
		{ "long silence empties the window",
		  1000u,
		  { { 0u, 1000u, 8000u }, { 5000u, 0u, 0u }, { 5001u, 500u, 4000u } } },
		{ "2500 ms window", 2500u, { { 0u, 2500u, 8000u }, { 2499u, 0u, 8000u }, { 2500u, 0u, 0u } } },
	};
} // namespace

TEST(RateCalculatorTest, RatesOverTheWindow)
{
	for (const auto& rateCase : RateCases)
	{
		RunSteps(rateCase, 1000000u);
	}
}

TEST(RateCalculatorTest, RatesAcrossTheEndOfTheClock)
{
	// Same results when the times wrap past 2^64.
	for (const auto& rateCase : RateCases)
	{
		// The base is 2^64 - 101, so offset 999 lands on 898 after the wrap, while offsets up to
		// 100 stay before it.
		RunSteps(rateCase, std::numeric_limits<uint64_t>::max() - 100u);
	}
}

TEST(RateCalculatorTest, UpdateOlderThanTheOldestItemIsIgnored)
{
	RTC::RateCalculator rate(1000u, 8000.0f, 100u);

	rate.Update(1000u, 5000u);
	const auto before = rate.GetRate(5100u);

	// Time 4000 lies before the only item, at 5000, so neither the window nor the byte total may
	// change.
	rate.Update(500u, 4000u);

	EXPECT_EQ(rate.GetBytes(), 1000u);
	// The refused update leaves the cached rate in place.
	EXPECT_EQ(rate.GetRate(5100u), before);

	// An accepted one clears it.
	rate.Update(1000u, 5100u);
	EXPECT_EQ(rate.GetRate(5100u), 16000u);
	EXPECT_EQ(rate.GetBytes(), 2000u);
}

TEST(RateCalculatorTest, BytesNeverExpire)
{
	RTC::RateCalculator rate(100u, 8000.0f, 100u);

	for (uint64_t i = 0; i < 1000u; ++i)
	{
		rate.Update(10u, 1000u + i * 7u);
	}

	EXPECT_EQ(rate.GetBytes(), 10000u);
	EXPECT_EQ(rate.GetRate(1000000u), 0u);
	// Read again because the rate query above emptied the window, which must not touch the total.
	EXPECT_EQ(rate.GetBytes(), 10000u);
}

TEST(RateCalculatorTest, SteadyStreamGivesItsBitrate)
{
	// 1200-byte packets every 10 ms: 960 kbps.
	RTC::RateCalculator rate(2500u, 8000.0f, 100u);
	uint64_t nowMs = 1000u;

	for (int i = 0; i < 1000; ++i, nowMs += 10u)
	{
		rate.Update(1200u, nowMs);
	}

	// The loop advances the time once more after its last update, hence the - 10. A full window
	// holds about 250 packets, 300000 bytes; one packet more or less shifts the rate by 3840,
	// which the tolerance covers.
	EXPECT_NEAR(rate.GetRate(nowMs - 10u), 960000u, 4000u);
}

TEST(RateCalculatorTest, HugeRatesSaturate)
{
	RTC::RateCalculator rate(100u, 8000.0f, 100u);

	// 80 x 2^33 bytes in the window: far beyond 32 bits of bits per second.
	rate.Update(uint64_t{ 1 } << 33, 1000u);

	EXPECT_EQ(rate.GetRate(1000u), 0xFFFFFFFFu);
}
