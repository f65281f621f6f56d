/*
 * Runs a byte budget through scripted refills, spends and rate changes and checks the balance
 * after each one. The steps of a case share one budget, so an expected balance builds on the step
 * before it. The balance stays within plus or minus 500 ms worth of bytes at the current rate. A
 * separate budget at the end checks the fill ratio.
 */
#include "webrtc/pacing/ByteBudget.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

TEST(ByteBudget, Steps)
{
	enum class Op
	{
		Increase,
		Use,
		SetRate
	};

	struct Step
	{
		Op op;
		int64_t value;
		int64_t remaining;
	};

	struct Case
	{
		const char* name;
		int32_t rateKbps;
		bool buildUp;
		std::vector<Step> steps;
	};

	// At 200 kbps, 100 ms add 200 * 100 / 8 = 2500 bytes. Debt is carried over even without
	// build-up: -12500 + 2500 gives -10000, whereas a positive leftover of 2500 is replaced by the
	// next 1000.
	const Case cases[] = {
		{ "200 kbps: at most 12500 bytes, at least -12500",
		  200,
		  false,
		  { { Op::Increase, 100, 2500 },
		    { Op::Increase, 1000, 12500 },
		    { Op::Use, 20000, -7500 },
		    { Op::Use, 20000, -12500 },
		    { Op::Increase, 100, -10000 } } },
		{ "without build-up a refill forgets the leftover",
		  200,
		  false,
		  { { Op::Increase, 100, 2500 }, { Op::Increase, 40, 1000 }, { Op::Use, 300, 700 } } },
		{ "with build-up the leftover stays",
		  200,
		  true,
		  { { Op::Increase, 100, 2500 }, { Op::Increase, 40, 3500 }, { Op::Increase, 1000, 12500 } } },
		{ "a lower rate clamps the remaining bytes",
		  200,
		  true,
		  { { Op::Increase, 1000, 12500 },
		    { Op::SetRate, 80, 5000 },
		    { Op::Use, 100000, -5000 },
		    { Op::SetRate, 40, -2500 } } },
		{ "extreme elapsed times and sizes saturate",
		  std::numeric_limits<int32_t>::max(),
		  true,
		  { { Op::Increase, std::numeric_limits<int64_t>::max(), int64_t{ 2147483647 } * 500 / 8 },
		    { Op::Use, std::numeric_limits<int64_t>::max(), -(int64_t{ 2147483647 } * 500 / 8) },
		    { Op::Increase, std::numeric_limits<int64_t>::max(), int64_t{ 2147483647 } * 500 / 8 } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		webrtc::ByteBudget budget(c.rateKbps, c.buildUp);

		EXPECT_EQ(budget.GetBytesRemaining(), 0);
		EXPECT_EQ(budget.GetMaxBytes(), int64_t{ c.rateKbps } * 500 / 8);

		for (const auto& step : c.steps)
		{
			switch (step.op)
			{
			case Op::Increase:
				budget.IncreaseBudget(step.value);
				break;
			case Op::Use:
				budget.UseBudget(step.value);
				break;
			case Op::SetRate:
				budget.SetTargetRateKbps(static_cast<int32_t>(step.value));
				break;
			}

			EXPECT_EQ(budget.GetBytesRemaining(), step.remaining);
		}
	}

	webrtc::ByteBudget budget(200);

	EXPECT_EQ(budget.BudgetRatio(), 0.0);
	// 250 ms add 6250 of at most 12500 bytes, hence 0.5. At rate 0 the maximum is 0 and the ratio
	// must still be 0.
	budget.IncreaseBudget(250);
	EXPECT_DOUBLE_EQ(budget.BudgetRatio(), 0.5);
	budget.SetTargetRateKbps(0);
	EXPECT_EQ(budget.BudgetRatio(), 0.0);
}
