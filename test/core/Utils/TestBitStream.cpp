#include "core/Utils/BitStream.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <vector>

TEST(BitStreamTest, ReadsMostSignificantBitFirst)
{
	const uint8_t data[] = { 0xA5, 0x0F };
	Utils::BitStream stream(data, sizeof(data));

	EXPECT_EQ(stream.GetLength(), 2u);
	EXPECT_EQ(stream.GetLeftBits(), 16u);
	EXPECT_EQ(stream.ReadBits(4), 10u);
	EXPECT_EQ(stream.ReadBit(), 0u);
	EXPECT_EQ(stream.GetLeftBits(), 11u);
	EXPECT_EQ(stream.GetOffset(), 5u);
	EXPECT_EQ(stream.ReadBits(0), 0u);
	// 0b101 then 0x0F.
	EXPECT_EQ(stream.ReadBits(11), 0x50Fu);
	EXPECT_EQ(stream.GetLeftBits(), 0u);
}

TEST(BitStreamTest, ReadsThirtyTwoBits)
{
	const uint8_t data[] = { 0xDE, 0xAD, 0xBE, 0xEF };
	Utils::BitStream stream(data, sizeof(data));

	EXPECT_EQ(stream.ReadBits(32), 0xDEADBEEFu);
}

TEST(BitStreamTest, LeftBitsDoNotWrapAfterSkippingPastTheEnd)
{
	const uint8_t data[] = { 0x00 };
	Utils::BitStream stream(data, sizeof(data));

	stream.SkipBits(9);

	EXPECT_EQ(stream.GetOffset(), 9u);
	EXPECT_EQ(stream.GetLeftBits(), 0u);
}

struct NonSymmetricCase
{
	std::vector<uint8_t> bytes;
	uint32_t n;
	std::optional<uint32_t> expected;
	uint32_t bitsRead;
};

TEST(BitStreamTest, ReadsNonSymmetricValues)
{
	const NonSymmetricCase cases[] = {
		// ns(1) reads nothing.
		{ { 0xFF }, 1, 0u, 0 },
		// ns(0) has no value.
		{ { 0xFF }, 0, std::nullopt, 0 },
		// ns(5): w = 3, m = 3; v = 0b00..0b10 takes 2 bits.
		{ { 0b00'000000 }, 5, 0u, 2 },
		{ { 0b10'000000 }, 5, 2u, 2 },
		// v = 3 takes one more bit: 2 * 3 - 3 + e.
		{ { 0b11'0'00000 }, 5, 3u, 3 },
		{ { 0b11'1'00000 }, 5, 4u, 3 },
		// ns(4) is a plain 2-bit value.
		{ { 0b11'000000 }, 4, 3u, 2 },
		// ns(3): w = 2, m = 1; v = 0 in one bit, else 2v - 1 + e.
		{ { 0b0'0000000 }, 3, 0u, 1 },
		{ { 0b1'0'000000 }, 3, 1u, 2 },
		{ { 0b1'1'000000 }, 3, 2u, 2 },
	};

	for (const auto& c : cases)
	{
		Utils::BitStream stream(c.bytes.data(), c.bytes.size());

		EXPECT_EQ(stream.ReadNonSymmetric(c.n), c.expected) << "n:" << c.n;
		EXPECT_EQ(stream.GetOffset(), c.bitsRead) << "n:" << c.n;
	}
}

TEST(BitStreamTest, NonSymmetricValueFailsWhenBitsRunOut)
{
	// ns(5) needs 2 bits: only 0 left after skipping.
	{
		const uint8_t data[] = { 0xFF };
		Utils::BitStream stream(data, sizeof(data));

		stream.SkipBits(7);
		EXPECT_EQ(stream.ReadNonSymmetric(5), std::nullopt);
	}
	// v = 3 of ns(5) at the very end: the extra bit is missing; the two bits stay consumed.
	{
		const uint8_t data[] = { 0xFF };
		Utils::BitStream stream(data, sizeof(data));

		stream.SkipBits(6);
		EXPECT_EQ(stream.ReadNonSymmetric(5), std::nullopt);
		EXPECT_EQ(stream.GetOffset(), 8u);
	}
}

TEST(BitStreamTest, WritesAfterReset)
{
	const uint8_t data[] = { 0xFF, 0xFF };
	Utils::BitStream stream(data, sizeof(data));

	stream.Reset();
	EXPECT_EQ(stream.GetLength(), Utils::BitStream::MaxLength);
	EXPECT_EQ(stream.GetOffset(), 0u);
	EXPECT_EQ(stream.GetData()[0], 0x00);
	EXPECT_EQ(stream.GetData()[1], 0x00);

	stream.PutBit(1);
	stream.PutBits(11, 0x2A5);
	EXPECT_EQ(stream.GetOffset(), 12u);
	EXPECT_EQ(stream.GetLength(), Utils::BitStream::MaxLength);
	// 1 then 0b010'1010'0101.
	EXPECT_EQ(stream.GetData()[0], 0xAA);
	EXPECT_EQ(stream.GetData()[1], 0x50);

	// A count of 0 writes nothing.
	stream.PutBits(0, 0xFFFFFFFF);
	EXPECT_EQ(stream.GetOffset(), 12u);
	EXPECT_EQ(stream.GetData()[1], 0x50);

	// Clearing a set bit.
	stream.PutBits(0, 1, 0);
	EXPECT_EQ(stream.GetData()[0], 0x2A);
}

TEST(BitStreamTest, WrittenBitsReadBack)
{
	Utils::BitStream writer;

	writer.Reset();
	writer.PutBits(32, 0x12345678);
	writer.PutBits(5, 0x11);

	Utils::BitStream reader(writer.GetData(), 5);

	EXPECT_EQ(reader.ReadBits(32), 0x12345678u);
	EXPECT_EQ(reader.ReadBits(5), 0x11u);
}

TEST(BitStreamDeathTest, WritingMoreThanThirtyTwoBitsAborts)
{
	Utils::BitStream stream;

	stream.Reset();

	EXPECT_DEATH(stream.PutBits(33, 0), "count cannot be bigger than 32");
}
