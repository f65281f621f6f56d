/*
 * Checks the big-endian getters and setters by writing values into one buffer, comparing the bytes
 * and reading them back, then checks sign extension and padding at their limits.
 */
#include "core/Utils/Byte.hpp"
#include <gtest/gtest.h>

TEST(ByteTest, BigEndianReadsAndWrites)
{
	uint8_t buffer[12]{};

	Utils::Byte::Set2Bytes(buffer, 0, 0xA1B2);
	// The offsets pack 2, 3 and 4 bytes without gaps into bytes 0 to 8, so a setter that wrote too
	// much or too little would disturb a neighbour.
	Utils::Byte::Set3Bytes(buffer, 2, 0xC3D4E5);
	Utils::Byte::Set4Bytes(buffer, 5, 0xF6071829);

	const uint8_t expected[] = { 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x29 };

	for (size_t i = 0; i < sizeof(expected); ++i)
	{
		EXPECT_EQ(buffer[i], expected[i]) << i;
	}

	EXPECT_EQ(Utils::Byte::Get2Bytes(buffer, 0), 0xA1B2u);
	EXPECT_EQ(Utils::Byte::Get3Bytes(buffer, 2), 0xC3D4E5u);
	EXPECT_EQ(Utils::Byte::Get4Bytes(buffer, 5), 0xF6071829u);

	Utils::Byte::Set8Bytes(buffer, 2, 0x0102030405060708ull);
	EXPECT_EQ(Utils::Byte::Get8Bytes(buffer, 2), 0x0102030405060708ull);
	EXPECT_EQ(buffer[2], 0x01u);
	EXPECT_EQ(buffer[9], 0x08u);
}

TEST(ByteTest, Signed24BitsAndPadding)
{
	const uint8_t minusOne[]    = { 0xFF, 0xFF, 0xFF };
	const uint8_t mostNegative[] = { 0x80, 0x00, 0x00 };
	const uint8_t mostPositive[] = { 0x7F, 0xFF, 0xFF };

	// The top bit counts as the sign: 0x800000 is 8388608, and 8388608 - 16777216 = -8388608.
	EXPECT_EQ(Utils::Byte::Get3BytesSigned(minusOne, 0), -1);
	EXPECT_EQ(Utils::Byte::Get3BytesSigned(mostNegative, 0), -8388608);
	EXPECT_EQ(Utils::Byte::Get3BytesSigned(mostPositive, 0), 8388607);

	EXPECT_EQ(Utils::Byte::PadTo4Bytes(0), 0u);
	EXPECT_EQ(Utils::Byte::PadTo4Bytes(1), 4u);
	EXPECT_EQ(Utils::Byte::PadTo4Bytes(4), 4u);
	EXPECT_EQ(Utils::Byte::PadTo4Bytes(5), 8u);
}
