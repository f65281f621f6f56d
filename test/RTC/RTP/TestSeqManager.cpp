#include "RTC/RTP/SeqManager.hpp"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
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
		// A late input passed after a newer drop: a drop below it would renumber it.
		{ "a drop below a passed late input is ignored",
		  0,
		  { In(0, 0), Drop(10), In(5, 5), Drop(4), In(5, 5), In(4, 4), Drop(6), In(7, 6), In(11, 9) } },
		// Drops before the first input, more than half the space apart from it and each other.
		{ "a first input far ahead of earlier drops keeps its output",
		  0,
		  { Drop(1), Drop(2), Drop(30000), In(40000, 39997), In(40000, 39997), In(40001, 39998) } },
		{ "a drop at the sync point is ignored",
		  0,
		  { In(0, 0), Drop(1), Sync(1), Drop(1), In(2, 1), In(3, 2) } },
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

// Jumps of close to half the space: a drop half a cycle behind the newest input leaves the
// window without renumbering the inputs still in it.
TEST(SeqManagerTest, DropsHalfACycleBehindLeaveWithoutRenumbering)
{
	Seq15 manager;

	RunSteps<Seq15, uint16_t>(
	  manager,
	  { In(0, 0),
	    Drop(16352),
	    In(32256, 32255),
	    Drop(101),
	    In(32256, 32255),
	    In(32000, 31999),
	    In(102, 100),
	    In(32256, 32255),
	    InDropped(101) });

	Seq16 wide;

	RunSteps<Seq16, uint16_t>(
	  wide,
	  { In(0, 0),
	    Drop(32700),
	    In(65400, 65399),
	    Drop(200),
	    In(65400, 65399),
	    In(201, 199),
	    In(65400, 65399) });

	Seq8 narrow;

	RunSteps<Seq8, uint8_t>(narrow, { In(0, 0), Drop(120), In(240, 239), Drop(10), In(240, 239), In(11, 9) });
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
	// The renumbering written plainly: each input placed on an unbounded line against the
	// newest input, dropped places in an ordered set, and those half the space behind the newest
	// absorbed into the base.
	template<typename Manager, typename T>
	class ReferenceSeqManager
	{
	public:
		void Sync(T input)
		{
			this->maxInput  = input;
			this->base      = Mask(int64_t{ this->maxOutput } - input);
			this->maxPassed = this->maxPosition;
			this->dropped.clear();
		}

		void Drop(T input)
		{
			const int64_t position = PositionOf(input);

			if (position > this->maxPosition)
			{
				this->maxInput    = input;
				this->maxPosition = position;
			}
			// Only newer than every passed input, within the half behind the newest.
			else if (position <= this->maxPassed || this->maxPosition - position >= Half)
			{
				return;
			}

			this->dropped.insert(position);
			Absorb();
		}

		bool Input(T input, T& output)
		{
			const int64_t position = PositionOf(input);

			if (position > this->maxPosition)
			{
				this->maxInput    = input;
				this->maxPosition = position;
			}

			Absorb();

			if (!this->started && this->dropped.empty())
			{
				this->maxInput    = input;
				this->maxPosition = position;
			}

			if (this->dropped.count(position) != 0u)
			{
				return false;
			}

			const auto below = std::distance(this->dropped.begin(), this->dropped.lower_bound(position));

			output = Mask(int64_t{ this->base } + input - below);

			if (!this->started)
			{
				this->started   = true;
				this->maxPassed = position;
				this->maxOutput = output;
			}
			else
			{
				this->maxPassed = std::max(this->maxPassed, position);

				if (Manager::IsSeqHigherThan(output, this->maxOutput))
				{
					this->maxOutput = output;
				}
			}

			return true;
		}

	private:
		static constexpr int64_t Space{ int64_t{ Manager::MaxValue } + 1 };
		static constexpr int64_t Half{ Space / 2 };

		static T Mask(int64_t value)
		{
			return static_cast<T>(((value % Space) + Space) % Space);
		}

		int64_t PositionOf(T input) const
		{
			const int64_t ahead = Mask(int64_t{ input } - this->maxInput);

			return Manager::IsSeqHigherThan(input, this->maxInput) || ahead == 0
			         ? this->maxPosition + ahead
			         : this->maxPosition - (Space - ahead);
		}

		void Absorb()
		{
			while (!this->dropped.empty() && this->maxPosition - *this->dropped.begin() >= Half)
			{
				this->dropped.erase(this->dropped.begin());
				this->base = Mask(int64_t{ this->base } - 1);
			}
		}

		bool started{ false };
		T base{ 0 };
		T maxOutput{ 0 };
		T maxInput{ 0 };
		int64_t maxPosition{ 0 };
		int64_t maxPassed{ 0 };
		std::set<int64_t> dropped;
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
		ReferenceSeqManager<Seq16, uint16_t> reference;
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

// Streams of long jumps (close to half the space ahead), inputs and drops arriving up to half
// the space late, and source switches: the same outputs as the plain model, every input keeps its
// output while it is within the half behind the newest, and a newer input gets a newer output.
template<typename Manager, typename T>
void CheckLongJumps(uint32_t seed)
{
	constexpr int64_t Space{ int64_t{ Manager::MaxValue } + 1 };
	constexpr int64_t Half{ Space / 2 };
	std::mt19937 random(seed);
	Manager manager;
	ReferenceSeqManager<Manager, T> reference;
	// Outputs of the passed places since the last switch.
	std::map<int64_t, T> outputs;
	int64_t next{ 0 };
	int64_t newest{ 0 };

	for (int i = 0; i < 60000; ++i)
	{
		const uint32_t dice = random() % 1000;
		int64_t place       = next;

		if (dice < 10)
		{
			next += Half - 2 - static_cast<int64_t>(random() % 64);
			place = next;
		}
		else if (dice < 300)
		{
			place = newest - static_cast<int64_t>(random() % static_cast<uint32_t>(dice < 200 ? 16 : Half));
		}
		else
		{
			++next;
		}

		newest                = std::max(newest, place);
		next                  = std::max(next, newest + 1);
		const auto input      = static_cast<T>(place % Space);

		// A switch at the newest input, so that the places stay read as they were.
		if (dice == 999)
		{
			manager.Sync(static_cast<T>(newest % Space));
			reference.Sync(static_cast<T>(newest % Space));
			outputs.clear();

			continue;
		}

		if (dice >= 650)
		{
			manager.Drop(input);
			reference.Drop(input);

			continue;
		}

		T output{ 0 };
		T expected{ 0 };
		const bool passed = manager.Input(input, output);

		ASSERT_EQ(passed, reference.Input(input, expected)) << "step " << i << " input " << +input;

		if (!passed)
		{
			continue;
		}

		ASSERT_EQ(output, expected) << "step " << i << " input " << +input;

		// Places more than half the space behind the newest are read as new ones again.
		outputs.erase(outputs.begin(), outputs.upper_bound(newest - Half));

		const auto it = outputs.find(place);

		if (it != outputs.end())
		{
			ASSERT_EQ(it->second, output) << "step " << i << " input " << +input;

			continue;
		}

		const auto later = outputs.upper_bound(place);

		if (later != outputs.begin())
		{
			const auto earlier = std::prev(later);
			const auto step    = static_cast<int64_t>(static_cast<T>(output - earlier->second) & Manager::MaxValue);

			ASSERT_TRUE(step >= 1 && step <= place - earlier->first) << "step " << i << " input " << +input;
		}

		if (later != outputs.end())
		{
			const auto step = static_cast<int64_t>(static_cast<T>(later->second - output) & Manager::MaxValue);

			ASSERT_TRUE(step >= 1 && step <= later->first - place) << "step " << i << " input " << +input;
		}

		outputs.emplace(place, output);
	}
}

TEST(SeqManagerTest, KeepsOutputsAcrossLongJumps)
{
	for (uint32_t seed = 1; seed <= 4; ++seed)
	{
		SCOPED_TRACE(seed);

		CheckLongJumps<Seq8, uint8_t>(seed);
		CheckLongJumps<Seq15, uint16_t>(seed);
		CheckLongJumps<Seq16, uint16_t>(seed);
	}
}
