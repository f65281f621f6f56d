/*
 * Checks how UnwrappedSequenceNumber turns wrapping 16-bit and 32-bit counters into 64-bit values
 * that keep growing past the wrap. Each new value is placed relative to the last one unwrapped: up
 * to and including half the range ahead counts as forward, anything further as backward. Because
 * of that shared state the order of calls matters, and the table tests use a new unwrapper for
 * each case.
 */
#include "core/Utils/UnwrappedSequenceNumber.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

TEST(UnwrappedSequenceNumber, Sequences16)
{
	struct Case
	{
		const char* name;
		std::vector<uint16_t> values;
		std::vector<int64_t> unwrapped;
	};

	// In the reordered case, 65535 to 1 is two steps forward (65537), 1 to 0 is one back (65536),
	// and 0 to 2 is two forward (65538). Results may go below zero, as in 1, 0, 65535, which ends
	// at -1.
	const Case cases[] = {
		{ "first value is itself", { 65535 }, { 65535 } },
		{ "forward over the wrap", { 65534, 65535, 0, 1 }, { 65534, 65535, 65536, 65537 } },
		{ "backward over the wrap", { 1, 0, 65535 }, { 1, 0, -1 } },
		{ "reordered around the wrap", { 65535, 1, 0, 2 }, { 65535, 65537, 65536, 65538 } },
		{ "exactly half counts as forward", { 0, 32768, 0 }, { 0, 32768, 65536 } },
		{ "just under half back", { 0, 32769 }, { 0, -32767 } },
		{ "a long jump, then on", { 10, 10010, 10011 }, { 10, 10010, 10011 } },
	};

	for (const auto& c : cases)
	{
		Utils::UnwrappedSequenceNumber<uint16_t> unwrapper;
		std::vector<int64_t> got;

		for (const auto value : c.values)
		{
			got.push_back(unwrapper.Unwrap(value));
		}

		EXPECT_EQ(got, c.unwrapped) << c.name;
	}
}

TEST(UnwrappedSequenceNumber, PeekResetAnd32Bits)
{
	Utils::UnwrappedSequenceNumber<uint16_t> unwrapper;

	EXPECT_EQ(unwrapper.PeekUnwrap(7), 7);
	// Peeking records nothing, so there is still no last value.
	EXPECT_FALSE(unwrapper.GetLastUnwrapped());
	EXPECT_EQ(unwrapper.Unwrap(65535), 65535);
	// From 65535, the value 3 is four steps ahead: 65539.
	EXPECT_EQ(unwrapper.PeekUnwrap(3), 65539);
	EXPECT_EQ(unwrapper.PeekUnwrap(3), 65539);
	EXPECT_EQ(unwrapper.GetLastUnwrapped(), 65535);

	unwrapper.Reset();

	EXPECT_EQ(unwrapper.Unwrap(3), 3);

	Utils::UnwrappedSequenceNumber<uint32_t> tsn;

	EXPECT_EQ(tsn.Unwrap(0xFFFFFFFFu), 0xFFFFFFFFll);
	EXPECT_EQ(tsn.Unwrap(0u), 0x100000000ll);
	// Exactly half the range ahead of 0x100000000, so still forward.
	EXPECT_EQ(tsn.Unwrap(0x80000000u), 0x180000000ll);
	// Going forward would take 0x80000001 steps, more than half, so it moves back by 0x7FFFFFFF
	// instead.
	EXPECT_EQ(tsn.Unwrap(0x00000001u), 0x100000001ll);
}

namespace
{
	template <typename T> std::vector<int64_t> UnwrapAll(const std::vector<T>& values)
	{
		// One unwrapper serves the whole list, so each result depends on the values before it.
		Utils::UnwrappedSequenceNumber<T> unwrapper;
		std::vector<int64_t> result;

		for (const T value : values)
		{
			result.push_back(unwrapper.Unwrap(value));
		}

		return result;
	}
} // namespace

TEST(UnwrappedSequenceNumberTest, Sixteen)
{
	struct Case
	{
		const char* name;
		std::vector<uint16_t> values;
		std::vector<int64_t> expected;
	};

	// In the last case each step is 30000, below half the range, so it reads as forward: 24464 is
	// 90000 - 65536, and 18928 is 150000 - 2 * 65536.
	const std::vector<Case> cases = {
		{ "first value is itself", { 65535 }, { 65535 } },
		{ "forward across the wrap", { 65534, 65535, 0, 1 }, { 65534, 65535, 65536, 65537 } },
		{ "backward", { 10, 5 }, { 10, 5 } },
		{ "backward below zero", { 5, 65535 }, { 5, -1 } },
		{ "exactly half is forward", { 0, 32768 }, { 0, 32768 } },
		{ "one more than half is backward", { 0, 32769 }, { 0, -32767 } },
		{ "back across the wrap", { 1, 65535, 0 }, { 1, -1, 0 } },
		{ "two wraps",
		  { 0, 30000, 60000, 24464, 54464, 18928 },
		  { 0, 30000, 60000, 90000, 120000, 150000 } },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(UnwrapAll(c.values), c.expected) << c.name;
	}
}

TEST(UnwrappedSequenceNumberTest, ThirtyTwo)
{
	EXPECT_EQ(
	  UnwrapAll<uint32_t>({ 0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u }),
	  (std::vector<int64_t>{ 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000, 0x100000001 }));
	EXPECT_EQ(UnwrapAll<uint32_t>({ 0u, 0x80000000u }), (std::vector<int64_t>{ 0, 0x80000000 }));
	EXPECT_EQ(UnwrapAll<uint32_t>({ 0u, 0x80000001u }), (std::vector<int64_t>{ 0, -0x7FFFFFFF }));
}

TEST(UnwrappedSequenceNumberTest, PeekDoesNotMoveAndResetForgets)
{
	Utils::UnwrappedSequenceNumber<uint16_t> unwrapper;

	EXPECT_EQ(unwrapper.PeekUnwrap(65535), 65535);
	EXPECT_EQ(unwrapper.Unwrap(65000), 65000);
	EXPECT_EQ(unwrapper.PeekUnwrap(10), 65546);
	EXPECT_EQ(unwrapper.PeekUnwrap(10), 65546);
	// The peeks left the last value at 65000, so 64000 is 1000 steps back and not part of the next
	// cycle.
	EXPECT_EQ(unwrapper.Unwrap(64000), 64000);

	unwrapper.Reset();

	EXPECT_EQ(unwrapper.Unwrap(10), 10);
	// After the reset, 10 is the new starting point, and 9 is one step behind it.
	EXPECT_EQ(unwrapper.Unwrap(9), 9);
}
