#include "RTC/RTP/SeqManager.hpp"
#include <gtest/gtest.h>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace
{
	using Seq8  = RTC::SeqManager<uint8_t>;
	using Seq16 = RTC::SeqManager<uint16_t>;
	using Seq15 = RTC::SeqManager<uint16_t, 15>;

	enum class Op
	{
		INPUT,
		DROP,
		SYNC
	};

	// One step: for INPUT, the expected output (nullopt: the input was dropped).
	struct Step
	{
		Op op;
		uint16_t value;
		std::optional<uint16_t> output{};
	};

	template<typename Manager, typename T>
	void RunSteps(Manager& manager, const std::vector<Step>& steps)
	{
		for (std::size_t i = 0; i < steps.size(); ++i)
		{
			const auto& step = steps[i];
			const auto value = static_cast<T>(step.value);

			switch (step.op)
			{
				case Op::DROP:
					manager.Drop(value);
					break;
				case Op::SYNC:
					manager.Sync(value);
					break;
				case Op::INPUT:
				{
					T output{ 0 };
					const bool passed = manager.Input(value, output);

					ASSERT_EQ(passed, step.output.has_value()) << "step " << i << " input " << step.value;

					if (passed)
					{
						EXPECT_EQ(output, *step.output) << "step " << i << " input " << step.value;
					}
					break;
				}
			}
		}
	}

	Step In(uint16_t value, uint16_t output)
	{
		return { Op::INPUT, value, output };
	}
	Step InDropped(uint16_t value)
	{
		return { Op::INPUT, value, std::nullopt };
	}
	Step Drop(uint16_t value)
	{
		return { Op::DROP, value };
	}
	Step Sync(uint16_t value)
	{
		return { Op::SYNC, value };
	}
} // namespace

TEST(SeqManagerTest, WrapAroundOrder)
{
	struct Case
	{
		uint16_t lhs;
		uint16_t rhs;
		bool higher16;
		bool higher15;
	};

	// 15-bit: both values are masked to their low 15 bits first.
	const Case cases[] = {
		{ 0, 65000, true, true },
		{ 65000, 0, false, false },
		{ 1, 0, true, true },
		{ 0, 1, false, false },
		{ 7, 7, false, false },
		{ 0, 32768, true, false },      // exactly half apart: the numerically smaller is higher
		{ 32768, 0, false, false },     // 15-bit: both are 0
		{ 0, 0x4000, false, true },     // 15-bit: exactly half apart
		{ 0x4000, 0, true, false },
		{ 0, 32500, false, true },
		{ 0x8001, 0x0000, false, true }, // 15-bit: 1 vs 0
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(Seq16::IsSeqHigherThan(c.lhs, c.rhs), c.higher16) << c.lhs << " vs " << c.rhs;
		EXPECT_EQ(Seq16::IsSeqLowerThan(c.rhs, c.lhs), c.higher16) << c.lhs << " vs " << c.rhs;
		EXPECT_EQ(Seq15::IsSeqHigherThan(c.lhs, c.rhs), c.higher15) << c.lhs << " vs " << c.rhs;
	}

	EXPECT_TRUE(Seq8::IsSeqHigherThan(0, 200));
	EXPECT_TRUE(Seq8::IsSeqHigherThan(0, 128));
	EXPECT_FALSE(Seq8::IsSeqHigherThan(128, 0));
	EXPECT_TRUE(Seq8::IsSeqHigherThan(127, 0));

	EXPECT_TRUE(Seq16::SeqLowerThan()(65535, 0));
	EXPECT_FALSE(Seq16::SeqLowerThan()(0, 65535));
}

TEST(SeqManagerTest, RenumbersAcrossDropsSyncsAndWraps)
{
	struct Case
	{
		const char* name;
		uint16_t initialOutput;
		std::vector<Step> steps;
	};

	const Case cases[] = {
		{ "ordered inputs keep their values", 0, { In(0, 0), In(1, 1), In(2, 2), In(3, 3) } },
		{ "initial output is added", 1000, { In(0, 1000), In(1, 1001), In(5, 1005) } },
		{ "initial output wraps", 65535, { In(0, 65535), In(1, 0), In(2, 1) } },
		{ "a drop closes the gap", 0, { In(0, 0), In(1, 1), Drop(2), In(3, 2), InDropped(2), In(4, 3) } },
		{ "wrap without drops", 0, { In(65534, 65534), In(65535, 65535), In(0, 0), In(1, 1) } },
		{ "drops across the wrap",
		  0,
		  { In(65533, 65533), Drop(65534), Drop(65535), In(0, 65534), Drop(1), In(2, 65535), In(3, 0) } },
		{ "sync continues after the highest output",
		  0,
		  { In(10, 10), In(11, 11), Sync(5000), In(5001, 12), In(5002, 13) } },
		{ "sync forgets earlier drops", 0, { In(0, 0), Drop(1), Sync(100), In(101, 1), In(102, 2) } },
		{ "drops before the first input lower the first output",
		  0,
		  { Drop(1), Drop(2), In(3, 1), In(4, 2) } },
		{ "an old drop outside the current run is ignored",
		  0,
		  { In(0, 0), In(1, 1), In(2, 2), In(3, 3), In(4, 4), In(5, 5), Drop(3), In(6, 6), In(3, 3) } },
		{ "an older input extends the current run of drops",
		  0,
		  { In(0, 0), In(1, 1), Drop(3), Drop(2), In(4, 2), InDropped(2), InDropped(3) } },
		{ "a dropped input twice counts once", 0, { In(0, 0), Drop(1), Drop(1), In(2, 1) } },
		// The first input is older than a drop before it: the same input keeps its output.
		{ "an older first input after a drop",
		  0,
		  { Drop(100), In(90, 90), In(90, 90), In(91, 91), In(101, 100), InDropped(100) } },
		{ "reordered input before a drop keeps its number",
		  0,
		  { In(0, 0), In(2, 2), Drop(3), In(1, 1), In(4, 3) } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Seq16 manager(c.initialOutput);

		RunSteps<Seq16, uint16_t>(manager, c.steps);
	}
}

TEST(SeqManagerTest, SyncedOutputFollowsMaxOutput)
{
	Seq16 manager;
	uint16_t output{ 0 };

	for (uint16_t i = 40; i < 50; ++i)
	{
		ASSERT_TRUE(manager.Input(i, output));
	}

	manager.Sync(30000);

	ASSERT_TRUE(manager.Input(30001, output));
	EXPECT_EQ(output, 50);
	EXPECT_EQ(manager.GetMaxOutput(), 50);
	EXPECT_EQ(manager.GetMaxInput(), 30001);
}

// Periodic drops over many wraps: every output is the previous one plus 1, so drops left over
// from a previous cycle must be absorbed into the base.
template<typename Manager, typename T>
void CheckContiguousOverWraps(uint32_t valueSpace, uint32_t dropEvery, uint32_t wraps, T initialOutput)
{
	Manager manager(initialOutput);
	std::optional<T> lastOutput;
	uint32_t passed{ 0 };

	for (uint32_t n = 0; n < valueSpace * wraps; ++n)
	{
		const auto input = static_cast<T>(n % valueSpace);

		if (n % dropEvery == dropEvery - 1)
		{
			manager.Drop(input);
			continue;
		}

		T output{ 0 };

		ASSERT_TRUE(manager.Input(input, output)) << "n " << n;

		if (lastOutput)
		{
			ASSERT_EQ(output, static_cast<T>((*lastOutput + 1u) % valueSpace)) << "n " << n;
		}
		else
		{
			EXPECT_EQ(output, initialOutput);
		}

		lastOutput = output;
		++passed;
	}

	EXPECT_EQ(manager.GetMaxOutput(), *lastOutput);
	EXPECT_GT(passed, valueSpace);
}

TEST(SeqManagerTest, ContiguousOverManyWraps)
{
	CheckContiguousOverWraps<Seq8, uint8_t>(256, 5, 6, 0);
	CheckContiguousOverWraps<Seq8, uint8_t>(256, 3, 6, 200);
	CheckContiguousOverWraps<Seq16, uint16_t>(65536, 7, 3, 0);
	CheckContiguousOverWraps<Seq16, uint16_t>(65536, 2, 3, 0);
	CheckContiguousOverWraps<Seq15, uint16_t>(32768, 4, 3, 0);
	CheckContiguousOverWraps<Seq15, uint16_t>(32768, 9, 3, 32000);
}

TEST(SeqManagerTest, FifteenBitOutputsStayInFifteenBits)
{
	Seq15 manager(32760);

	RunSteps<Seq15, uint16_t>(
	  manager, { In(32766, 32758), In(32767, 32759), In(0, 32760), Drop(1), In(2, 32761), In(3, 32762) });

	Seq15 wrapping(10);

	RunSteps<Seq15, uint16_t>(wrapping, { In(32767, 9), In(0, 10), In(1, 11) });
}

namespace
{
	// The renumbering written plainly over an ordered set, to compare against.
	class ReferenceSeqManager
	{
	public:
		void Sync(uint16_t input)
		{
			this->maxInput = input;
			this->base     = static_cast<uint16_t>(this->maxOutput - input);
			this->dropped.clear();
		}

		void Drop(uint16_t input)
		{
			if (Seq16::IsSeqHigherThan(input, this->maxInput))
			{
				this->maxInput        = input;
				this->maxDroppedInput = input;
			}
			else if (this->maxInput != this->maxDroppedInput || !Seq16::IsSeqHigherThan(input, this->maxPassedInput))
			{
				return;
			}

			this->dropped.insert(input);
			ClearDropped();
		}

		bool Input(uint16_t input, uint16_t& output)
		{
			uint16_t b = this->base;

			if (!this->dropped.empty())
			{
				if (this->started && Seq16::IsSeqHigherThan(input, this->maxInput))
				{
					this->maxInput       = input;
					this->maxPassedInput = input;
				}

				ClearDropped();
				b = this->base;

				if (!this->dropped.empty())
				{
					const auto it = this->dropped.lower_bound(input);

					if (it != this->dropped.end() && *it == input)
					{
						return false;
					}

					b = static_cast<uint16_t>(b - std::distance(this->dropped.begin(), it));
				}
			}

			output = static_cast<uint16_t>(b + input);

			if (!this->started)
			{
				this->started        = true;
				this->maxInput       = input;
				this->maxPassedInput = input;
				this->maxOutput      = output;
			}
			else
			{
				if (Seq16::IsSeqHigherThan(input, this->maxInput))
				{
					this->maxInput       = input;
					this->maxPassedInput = input;
				}

				if (Seq16::IsSeqHigherThan(output, this->maxOutput))
				{
					this->maxOutput = output;
				}
			}

			return true;
		}

	private:
		void ClearDropped()
		{
			uint16_t removed{ 0 };

			while (!this->dropped.empty() && Seq16::IsSeqHigherThan(*this->dropped.begin(), this->maxInput))
			{
				this->dropped.erase(this->dropped.begin());
				++removed;
			}

			this->base = static_cast<uint16_t>(this->base - removed);
		}

		bool started{ false };
		uint16_t base{ 0 };
		uint16_t maxOutput{ 0 };
		uint16_t maxInput{ 0 };
		uint16_t maxDroppedInput{ 0 };
		uint16_t maxPassedInput{ 0 };
		std::set<uint16_t, Seq16::SeqLowerThan> dropped;
	};
} // namespace

// Random streams (mostly in order, runs of drops, late and repeated inputs, source switches)
// give the same outputs as the plain model.
TEST(SeqManagerTest, MatchesAPlainModelOnRandomStreams)
{
	std::mt19937 random(1234);

	for (uint32_t run = 0; run < 8; ++run)
	{
		Seq16 manager;
		ReferenceSeqManager reference;
		auto next = static_cast<uint16_t>(random());

		for (int i = 0; i < 150000; ++i)
		{
			const uint32_t dice = random() % 1000;
			uint16_t input      = next;

			if (dice < 30)
			{
				// Late or repeated input.
				input = static_cast<uint16_t>(next - 1 - random() % 20);
			}
			else
			{
				++next;
			}

			if (dice >= 30 && dice < 31)
			{
				manager.Sync(input);
				reference.Sync(input);
			}
			else if (dice >= 500u + run * 50u)
			{
				manager.Drop(input);
				reference.Drop(input);
			}
			else
			{
				uint16_t output{ 0 };
				uint16_t expected{ 0 };
				const bool passed         = manager.Input(input, output);
				const bool expectedPassed = reference.Input(input, expected);

				ASSERT_EQ(passed, expectedPassed) << "run " << run << " step " << i << " input " << input;

				if (passed)
				{
					ASSERT_EQ(output, expected) << "run " << run << " step " << i << " input " << input;
				}
			}
		}
	}
}
