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
	EXPECT_FALSE(unwrapper.GetLastUnwrapped());
	EXPECT_EQ(unwrapper.Unwrap(65535), 65535);
	EXPECT_EQ(unwrapper.PeekUnwrap(3), 65539);
	EXPECT_EQ(unwrapper.PeekUnwrap(3), 65539);
	EXPECT_EQ(unwrapper.GetLastUnwrapped(), 65535);

	unwrapper.Reset();

	EXPECT_EQ(unwrapper.Unwrap(3), 3);

	Utils::UnwrappedSequenceNumber<uint32_t> tsn;

	EXPECT_EQ(tsn.Unwrap(0xFFFFFFFFu), 0xFFFFFFFFll);
	EXPECT_EQ(tsn.Unwrap(0u), 0x100000000ll);
	EXPECT_EQ(tsn.Unwrap(0x80000000u), 0x180000000ll);
	EXPECT_EQ(tsn.Unwrap(0x00000001u), 0x100000001ll);
}
