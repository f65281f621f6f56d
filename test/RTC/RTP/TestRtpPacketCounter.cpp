/*
 * Feeds hand-built RTP packets to counters on a manual clock and checks packet count, bytes and
 * bitrate, including how the constructor flag treats packets that carry only padding.
 */
#include "RTC/RTP/RtpPacketCounter.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include <gtest/gtest.h>

namespace
{
	// A packet whose payload is `paddingLength` bytes of padding only.
	void MakePaddingOnly(RTC::RTP::Packet* packet, uint8_t paddingLength)
	{
		packet->SetPayloadLength(paddingLength);
		// Sets the RTP padding bit; the last byte must then hold the padding size, so the length
		// has to be set before that byte is located.
		packet->GetBuffer()[0] |= 0x20u;
		packet->GetBuffer()[packet->GetLength() - 1u] = paddingLength;
	}
} // namespace

TEST(RtpPacketCounterTest, CountsPacketsAndBitrate)
{
	ManualShared shared;
	RTC::RtpPacketCounter counter(&shared, true, 1000u);

	// 100 packets of 12 + 113 bytes in one second: 100 kbps.
	for (uint16_t seq = 0; seq < 100u; ++seq)
	{
		TestRtpPacket packet(1u, 96u, seq, seq, 113u);

		counter.Update(packet.get());
		shared.AdvanceTimeMs(10u);
	}

	EXPECT_EQ(counter.GetPacketCount(), 100u);
	EXPECT_EQ(counter.GetBytes(), 12500u);
	// Queried at the time of the last update, so the 1000 ms window still covers the first packet:
	// 12500 x 8 = 100000.
	EXPECT_EQ(counter.GetBitrate(shared.GetTimeMs() - 10u), 100000u);
}

TEST(RtpPacketCounterTest, PaddingOnlyPacketsAddNoBytes)
{
	ManualShared shared;
	RTC::RtpPacketCounter ignoring(&shared, true, 1000u);
	RTC::RtpPacketCounter counting(&shared, false, 1000u);
	TestRtpPacket padding(1u, 96u, 1u, 1u);

	MakePaddingOnly(padding.get(), 200u);
	ASSERT_EQ(padding->GetPayloadLength(), 0u);

	ignoring.Update(padding.get());
	counting.Update(padding.get());

	EXPECT_EQ(ignoring.GetPacketCount(), 1u);
	EXPECT_EQ(ignoring.GetBytes(), 0u);
	EXPECT_EQ(ignoring.GetBitrate(shared.GetTimeMs()), 0u);
	// 12 header bytes plus 200 of padding.
	EXPECT_EQ(counting.GetBytes(), 212u);

	// A packet with payload and padding counts whole.
	TestRtpPacket padded(1u, 96u, 2u, 2u, 10u);

	padded->GetBuffer()[0] |= 0x20u;
	padded->GetBuffer()[padded->GetLength() - 1u] = 4u;
	ignoring.Update(padded.get());
	EXPECT_EQ(ignoring.GetBytes(), 22u);
}
