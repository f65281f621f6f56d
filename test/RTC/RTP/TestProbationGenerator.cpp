/*
 * Asks the probation generator for packets of given sizes and reads back their length, RTP header,
 * extensions and payload. Every test starts with fresh generators, because successive calls on one
 * generator continue a single run of sequence numbers and timestamps. The returned packets are
 * used through plain pointers and are not freed here.
 */
#include "RTC/RTP/ProbationGenerator.hpp"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using ProbationGenerator = RTC::RTP::ProbationGenerator;

TEST(ProbationGeneratorTest, SizesPacketsWithinBounds)
{
	struct Case
	{
		size_t asked;
		size_t length;
	};

	// Lengths are rounded up to a multiple of 4 and kept within 32 to 1400: 33 becomes 36, 1001
	// becomes 1004 and 5000 is cut to 1400.
	const Case cases[] = {
		{ 0, 32 }, { 31, 32 }, { 33, 36 }, { 1000, 1000 }, { 1001, 1004 }, { 1400, 1400 }, { 5000, 1400 },
	};

	ProbationGenerator generator;

	EXPECT_EQ(generator.GetProbationPacketMinLength(), 32u);

	for (const auto& c : cases)
	{
		const auto* packet = generator.GetNextPacket(c.asked);

		EXPECT_EQ(packet->GetLength(), c.length) << c.asked;
		// The smallest packet has no payload, so whatever exceeds 32 bytes must be payload: asking
		// for 1001 gives 1004 - 32 = 972.
		EXPECT_EQ(packet->GetPayloadLength(), c.length - 32u) << c.asked;
		EXPECT_FALSE(packet->HasPadding()) << c.asked;
	}
}

TEST(ProbationGeneratorTest, PacketsFollowEachOther)
{
	ProbationGenerator generator;

	const auto* packet       = generator.GetNextPacket(100);
	const uint16_t seq       = packet->GetSequenceNumber();
	const uint32_t timestamp = packet->GetTimestamp();

	// More than 65536 packets, so the 16-bit sequence number is sure to wrap; the cast below makes
	// the expected value wrap with it.
	for (uint32_t i = 1; i <= 70000; ++i)
	{
		packet = generator.GetNextPacket(100 + i % 500);

		ASSERT_EQ(packet->GetSequenceNumber(), static_cast<uint16_t>(seq + i));
		// The timestamp step is 20 per packet, whatever size was asked for.
		ASSERT_EQ(packet->GetTimestamp(), timestamp + 20u * i);
		ASSERT_EQ(packet->GetPayloadType(), 127u);
		ASSERT_EQ(packet->GetSsrc(), 1234u);
	}
}

TEST(ProbationGeneratorTest, CarriesMidAndZeroTimingExtensions)
{
	ProbationGenerator generator;
	auto* packet = generator.GetNextPacket(500);

	std::string mid;
	// Starting at 1 shows that a zero read below really came from the packet.
	uint32_t absSendTime{ 1 };
	uint16_t wideSeqNumber{ 1 };

	ASSERT_TRUE(packet->ReadMid(mid));
	EXPECT_EQ(mid, "probator");
	ASSERT_TRUE(packet->ReadAbsSendTime(absSendTime));
	EXPECT_EQ(absSendTime, 0u);
	ASSERT_TRUE(packet->ReadTransportWideCc01(wideSeqNumber));
	EXPECT_EQ(wideSeqNumber, 0u);
	EXPECT_EQ(packet->GetExtensionIds().mid, 1u);
	EXPECT_EQ(packet->GetExtensionIds().absSendTime, 4u);
	EXPECT_EQ(packet->GetExtensionIds().transportWideCc01, 5u);

	// The payload is zero bytes and the whole packet is valid RTP.
	const std::vector<uint8_t> payload(packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength());

	EXPECT_EQ(payload, std::vector<uint8_t>(payload.size(), 0x00));

	std::vector<uint8_t> copy(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
	std::unique_ptr<RTC::RTP::Packet> parsed(RTC::RTP::Packet::Parse(copy.data(), copy.size(), copy.size()));

	ASSERT_NE(parsed, nullptr);
	EXPECT_EQ(parsed->GetLength(), 500u);
}

TEST(ProbationGeneratorTest, GeneratorsAreIndependent)
{
	ProbationGenerator first;
	ProbationGenerator second;

	auto* a = first.GetNextPacket(100);
	auto* b = second.GetNextPacket(200);

	// If both generators wrote to one buffer, these values would show up in the second packet.
	ASSERT_TRUE(a->UpdateTransportWideCc01(77));
	ASSERT_TRUE(a->UpdateAbsSendTime(1000));

	uint16_t wideSeqNumber;
	uint32_t absSendTime;

	ASSERT_TRUE(b->ReadTransportWideCc01(wideSeqNumber));
	EXPECT_EQ(wideSeqNumber, 0u);
	ASSERT_TRUE(b->ReadAbsSendTime(absSendTime));
	EXPECT_EQ(absSendTime, 0u);
	EXPECT_EQ(a->GetLength(), 100u);
	EXPECT_EQ(b->GetLength(), 200u);
}
