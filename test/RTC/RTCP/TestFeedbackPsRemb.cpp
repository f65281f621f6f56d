/*
 * Checks the REMB message in both directions: how a bitrate is packed into a 6-bit exponent and an
 * 18-bit mantissa, and which datagrams the parser turns down. Built packets are serialised and
 * then parsed again, so rounding and the limit on SSRCs are seen from the receiving side as well.
 * Application data with another identifier has to remain a plain AFB packet.
 */
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "test/RTC/RTCP/FeedbackTestHelpers.hpp"
#include <gtest/gtest.h>

using namespace RtcpTest;
using RTC::RTCP::FeedbackPsAfbPacket;
using RTC::RTCP::FeedbackPsRembPacket;

namespace
{
	class FeedbackPsRembPacketTest : public LogCapture
	{
	};

	// The arguments b17 to b19 are named after their offsets in the packet: 12 bytes of header and
	// SSRCs, the 4-byte identifier and the count come before them. `ssrcBytes` is independent of
	// `numSsrcs`, so that the two can disagree.
	Bytes Remb(uint8_t numSsrcs, uint8_t b17, uint8_t b18, uint8_t b19, size_t ssrcBytes)
	{
		Bytes fci{ 'R', 'E', 'M', 'B', numSsrcs, b17, b18, b19 };

		fci.resize(fci.size() + ssrcBytes, 0x01);

		return Feedback(Psfb, 15, fci);
	}
} // namespace

TEST_F(FeedbackPsRembPacketTest, BitrateIsWrittenWithAnEighteenBitMantissa)
{
	struct Case
	{
		uint64_t bitrate;
		Bytes bytes17to19;
		// Differs from `bitrate` where low bits are lost to the exponent.
		uint64_t readBack;
	};

	// 1000000 needs a shift by 2 to fit in 18 bits, giving 250000 = 0x3D090. The first byte is (2
	// << 2) | 3 = 0x0B, then follow 0xD0 and 0x90. 1000001 shifts to the same mantissa, so the
	// last bit is gone.
	const Case cases[] = {
		{ 1000000u, { 0x0B, 0xD0, 0x90 }, 1000000u }, // exponent 2, mantissa 250000
		{ 1000001u, { 0x0B, 0xD0, 0x90 }, 1000000u }, // rounded down
		{ 262143u, { 0x03, 0xFF, 0xFF }, 262143u },   // exponent 0
		{ 262144u, { 0x06, 0x00, 0x00 }, 262144u },   // exponent 1, mantissa 131072
		{ 0u, { 0x00, 0x00, 0x00 }, 0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.bitrate);

		FeedbackPsRembPacket remb(SenderSsrc, 0);

		remb.SetBitrate(c.bitrate);
		remb.SetSsrcs({ 0xAABBCCDD, 0x01020304 });

		const Bytes bytes = SerializeToBytes(remb);

		// 20 bytes up to the bitrate plus 2 SSRCs of 4; the length field is 28 / 4 - 1 = 6.
		ASSERT_EQ(bytes.size(), 28u);
		// Version 2 in the top bits and format 15 in the low five.
		EXPECT_EQ(bytes[0], 0x8F);
		EXPECT_EQ(bytes[1], 206);
		EXPECT_EQ(bytes[3], 6);
		EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes{ 'R', 'E', 'M', 'B' }));
		EXPECT_EQ(bytes[16], 2);
		EXPECT_EQ(Bytes(bytes.begin() + 17, bytes.begin() + 20), c.bytes17to19);

		std::string warnings;
		Chain chain(ParseCapturing(bytes, warnings));
		auto* parsed = dynamic_cast<FeedbackPsRembPacket*>(chain.Get());

		ASSERT_NE(parsed, nullptr) << warnings;
		EXPECT_EQ(parsed->GetApplication(), FeedbackPsAfbPacket::Application::REMB);
		EXPECT_TRUE(parsed->IsCorrect());
		EXPECT_EQ(parsed->GetBitrate(), c.readBack);
		EXPECT_EQ(parsed->GetSsrcs(), (std::vector<uint32_t>{ 0xAABBCCDD, 0x01020304 }));
	}
}

TEST_F(FeedbackPsRembPacketTest, ParseChecksSizeIdentifierAndBitrate)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		bool parses;
		const char* warning;
	};

	// The size must be exactly 20 + 4 x count, so surplus bytes fail as well as missing ones. A
	// bitrate must stay below 2^64: 1 x 2^63 does, 2 x 2^63 does not, and at exponent 46 even the
	// largest mantissa fits, as 262143 x 2^46 = 2^64 - 2^46.
	const Case cases[] = {
		{ "two SSRCs in 24 bytes",
		  Remb(2, 0, 0, 1, 4),
		  false,
		  "invalid payload size (24 bytes) for the given number of ssrcs (2)" },
		{ "two SSRCs in 28 bytes", Remb(2, 0, 0, 1, 8), true, nullptr },
		{ "trailing bytes", Remb(0, 0, 0, 1, 4), false, "invalid payload size (24 bytes) for the given number of ssrcs (0)" },
		{ "exponent 63, mantissa 2", Remb(0, 0xFC, 0x00, 0x02, 0), false, "invalid REMB bitrate value: 2 *2^63" },
		{ "exponent 63, mantissa 1", Remb(0, 0xFC, 0x00, 0x01, 0), true, nullptr },
		{ "exponent 46, mantissa 262143", Remb(0, 0xBB, 0xFF, 0xFF, 0), true, nullptr },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		EXPECT_EQ(chain.Get() != nullptr, c.parses) << warnings;

		if (c.warning)
		{
			EXPECT_TRUE(Contains(warnings, std::string("RTC::RTCP::FeedbackPsRemb::") )) << warnings;
			EXPECT_TRUE(Contains(warnings, c.warning)) << warnings;
			EXPECT_TRUE(Contains(warnings, "error parsing PSFB AFB packet")) << warnings;
		}
		else
		{
			EXPECT_EQ(warnings, "");
		}
	}

	// The table shows just that this value parses; here the bitrate itself is read, to prove that
	// no high bits were lost.
	const Bytes big = Remb(0, 0xBB, 0xFF, 0xFF, 0);
	std::string warnings;
	Chain chain(ParseCapturing(big, warnings));
	auto* remb = dynamic_cast<FeedbackPsRembPacket*>(chain.Get());

	ASSERT_NE(remb, nullptr);
	EXPECT_EQ(remb->GetBitrate(), uint64_t{ 262143 } << 46);
}

TEST_F(FeedbackPsRembPacketTest, OtherApplicationDataStaysOpaque)
{
	// 16 bytes would be too short for a REMB, but without its identifier that limit does not
	// apply.
	const Bytes datagram = Feedback(Psfb, 15, { 'X', 'Y', 'Z', 'W' });
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));
	auto* afb = dynamic_cast<FeedbackPsAfbPacket*>(chain.Get());

	ASSERT_NE(afb, nullptr);
	EXPECT_EQ(dynamic_cast<FeedbackPsRembPacket*>(afb), nullptr);
	EXPECT_EQ(afb->GetApplication(), FeedbackPsAfbPacket::Application::UNKNOWN);
	EXPECT_EQ(afb->GetSize(), 16u);
	EXPECT_EQ(SerializeToBytes(*afb), datagram);
}

TEST_F(FeedbackPsRembPacketTest, AtMost255SsrcsAreKept)
{
	FeedbackPsRembPacket remb(SenderSsrc, 0);

	remb.SetBitrate(500000);
	remb.SetSsrcs(std::vector<uint32_t>(300, 7u));

	// The count travels in a single byte, so 300 SSRCs are cut to 255 when they are set, before
	// anything is serialised.
	EXPECT_EQ(remb.GetSsrcs().size(), 255u);

	const Bytes bytes = SerializeToBytes(remb);
	std::string warnings;
	Chain chain(ParseCapturing(bytes, warnings));
	auto* parsed = dynamic_cast<FeedbackPsRembPacket*>(chain.Get());

	ASSERT_NE(parsed, nullptr) << warnings;
	EXPECT_EQ(parsed->GetSsrcs().size(), 255u);
}
