/*
 * Feeds packet sequences to InterArrival and checks when it reports the differences between two
 * packet groups, and with which values. Each scenario runs through its own object, because every
 * packet changes the grouping state that the next one meets. A step gives send time, arrival time,
 * clock and size, plus the deltas expected at that packet, if any. A second test checks that null
 * output pointers are refused.
 */
#include "webrtc/bwe/InterArrival.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace
{
	using webrtc::InterArrival;

	// Send time in ms as abs-send-time ticks (2^-26 s).
	constexpr uint32_t Ticks(int64_t ms)
	{
		// The product is formed in 64 bits and then truncated, so tick differences depend on the
		// start: Ticks(10) is 671088, but Ticks(20) - Ticks(10) is 671089. Expectations for groups
		// that do not start at 0 therefore subtract two values.
		return static_cast<uint32_t>(ms * (int64_t{ 1 } << 26) / 1000);
	}

	struct Deltas
	{
		uint32_t timestamp;
		int64_t arrivalMs;
		int size;

		bool operator==(const Deltas&) const = default;
	};

	struct Step
	{
		uint32_t timestamp;
		int64_t arrivalMs;
		// Empty means ComputeDeltas() has to return false for this packet.
		std::optional<Deltas> expected;
		// The local clock when the packet is handled; the arrival time when -1.
		int64_t systemMs{ -1 };
		// With equal sizes, a size delta of -100 shows that a group of two packets (200 bytes) was
		// followed by a group of one (100 bytes).
		size_t size{ 100u };
	};

	struct Scenario
	{
		const char* name;
		bool burstGrouping;
		std::vector<Step> steps;
	};
} // namespace

// Deltas compare the two previous groups, so they appear only when a packet opens a third. In the
// burst row the first group ends at 102 ms and the next at 130 ms, giving 28. After a reset the
// triggering packet is not kept: in the reordering row Ticks(50) resets, 60 and 70 form new
// groups, and 80 brings the next deltas.
TEST(InterArrival, Grouping)
{
	const auto none = std::nullopt;

	// clang-format off
	const Scenario scenarios[] = {
		{ "deltas come when the third group starts", true, {
		  { Ticks(0), 100, none }, { Ticks(10), 110, none },
		  { Ticks(20), 120, Deltas{ Ticks(10), 10, 0 } } } },
		{ "a packet arriving in a burst joins the group", true, {
		  { Ticks(0), 100, none }, { Ticks(10), 102, none }, { Ticks(30), 130, none },
		  { Ticks(50), 150, Deltas{ Ticks(30) - Ticks(10), 28, -100 } } } },
		{ "without burst grouping it starts a group", false, {
		  { Ticks(0), 100, none }, { Ticks(10), 102, none },
		  { Ticks(30), 130, Deltas{ Ticks(10), 2, 0 } } } },
		{ "the same send time joins however late", true, {
		  { Ticks(0), 100, none }, { Ticks(0), 400, none }, { Ticks(20), 420, none },
		  { Ticks(40), 440, Deltas{ Ticks(20), 20, -100 } } } },
		{ "an older send time is ignored", true, {
		  { Ticks(10), 100, none }, { Ticks(5), 101, none }, { Ticks(20), 110, none },
		  { Ticks(30), 120, Deltas{ Ticks(20) - Ticks(10), 10, 0 } } } },
		{ "exactly 2^31 ahead and larger is in order", true, {
		  { 0x10u, 100, none }, { 0x80000010u, 110, none },
		  { 0x80000010u + Ticks(10), 120, Deltas{ 0x80000000u, 10, 0 } } } },
		{ "exactly 2^31 ahead but smaller is out of order", true, {
		  { 0x80000010u, 100, none }, { 0x10u, 110, none }, { 0x80000010u + Ticks(10), 120, none },
		  { 0x80000010u + Ticks(20), 130, Deltas{ Ticks(10), 20, 0 } } } },
		{ "the send time wraps", true, {
		  { 0xFFFFFFFFu - Ticks(10), 100, none }, { 0xFFFFFFFFu, 110, none },
		  { Ticks(10), 120, Deltas{ Ticks(10), 10, 0 } } } },
		{ "two reordered groups are ignored, the third resets", false, {
		  { Ticks(0), 100, none }, { Ticks(10), 200, none }, { Ticks(20), 150, Deltas{ Ticks(10), 100, 0 } },
		  { Ticks(30), 160, none }, { Ticks(40), 170, none }, { Ticks(50), 180, none },
		  { Ticks(60), 190, none }, { Ticks(70), 200, none },
		  { Ticks(80), 210, Deltas{ Ticks(70) - Ticks(60), 10, 0 } } } },
		{ "a clock offset jump of 3000 ms resets", true, {
		  { Ticks(0), 0, none, 0 }, { Ticks(10), 3010, none, 10 }, { Ticks(20), 3020, none, 20 },
		  { Ticks(30), 3030, none, 30 }, { Ticks(40), 3040, none, 40 },
		  { Ticks(50), 3050, Deltas{ Ticks(40) - Ticks(30), 10, 0 }, 50 } } },
		{ "a jump of 2999 ms does not", true, {
		  { Ticks(0), 0, none, 0 }, { Ticks(10), 3009, none, 10 },
		  { Ticks(20), 3020, Deltas{ Ticks(10), 3009, 0 }, 20 } } },
		{ "a negative arrival time is dropped", true, {
		  { Ticks(0), 100, none }, { Ticks(10), -5, none }, { Ticks(10), 110, none },
		  { Ticks(20), 120, Deltas{ Ticks(10), 10, 0 } } } },
	};
	// clang-format on

	for (const auto& scenario : scenarios)
	{
		InterArrival interArrival(
		  InterArrival::AbsSendTimeGroupLength, InterArrival::TimestampToMs, scenario.burstGrouping);
		size_t index{ 0u };

		for (const auto& step : scenario.steps)
		{
			Deltas deltas{ 0u, 0, 0 };
			// Using the arrival time keeps the clock offset constant. The jump rows set the clock
			// themselves: arrival moves by 3010 ms while the clock moves by 10, a difference of
			// 3000.
			const int64_t systemMs = step.systemMs == -1 ? step.arrivalMs : step.systemMs;
			const bool computed    = interArrival.ComputeDeltas(
        step.timestamp,
        step.arrivalMs,
        systemMs,
        step.size,
        &deltas.timestamp,
        &deltas.arrivalMs,
        &deltas.size);

			EXPECT_EQ(computed, step.expected.has_value()) << scenario.name << ", packet " << index;

			// A mismatch was already recorded above; this guard keeps an empty expectation from
			// being dereferenced.
			if (computed && step.expected)
			{
				EXPECT_EQ(deltas, *step.expected) << scenario.name << ", packet " << index;
			}

			++index;
		}
	}
}

// The send times are 10 ms apart, enough for deltas to fall due from the third one on, so the test
// also covers calls that would otherwise have a result to write.
TEST(InterArrival, NullOutputsAreRefused)
{
	InterArrival interArrival(
	  InterArrival::AbsSendTimeGroupLength, InterArrival::TimestampToMs, true);
	uint32_t timestampDelta{ 0u };
	int64_t arrivalDelta{ 0 };
	int sizeDelta{ 0 };

	for (int64_t ms = 0; ms < 100; ms += 10)
	{
		EXPECT_FALSE(
		  interArrival.ComputeDeltas(Ticks(ms), ms, ms, 100u, nullptr, &arrivalDelta, &sizeDelta));
		EXPECT_FALSE(
		  interArrival.ComputeDeltas(Ticks(ms), ms, ms, 100u, &timestampDelta, nullptr, &sizeDelta));
		EXPECT_FALSE(
		  interArrival.ComputeDeltas(Ticks(ms), ms, ms, 100u, &timestampDelta, &arrivalDelta, nullptr));
	}
}
