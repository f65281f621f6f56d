/*
 * Checks how Opus payloads are classified from their first byte, and which packets a consumer gets
 * once it ignores DTX. Most tests run a payload through ProcessRtpPacket, which attaches a handler
 * when the payload parses, and then through ProcessPayload, which decides on forwarding by the
 * flag held in the encoding context. The others call Parse directly or compare the dumped text.
 */
#include "RTC/RTP/Codecs/Opus.hpp"
#include "test/RTC/RTP/Codecs/CodecTestPackets.hpp"
#include <gtest/gtest.h>
#include <vector>

using Opus = RTC::RTP::Codecs::Opus;
using TestCodecs::TestPacket;

namespace
{
	struct DtxCase
	{
		const char* name;
		std::vector<uint8_t> payload;
		bool hasHandler;
		bool isDtx;
	};
} // namespace

TEST(OpusTest, RecognisesDtxPacketsAndDropsThemWhenAsked)
{
	// The low two bits of the first byte are the code: 0x7A & 0x03 is 2. Codes 0 and 1 are DTX
	// when nothing follows that byte, code 2 when only a zero length follows. Codes 2 and 3 need a
	// second byte to parse at all.
	const DtxCase cases[] = {
		{ "code 0, TOC only", { 0x78 }, true, true },
		{ "code 1, TOC only", { 0x79 }, true, true },
		{ "code 0 with a frame", { 0x78, 0x01, 0x02 }, true, false },
		{ "code 2, TOC and a zero length", { 0x7A, 0x00 }, true, true },
		{ "code 2, TOC only", { 0x7A }, false, false },
		{ "code 2 with frames", { 0x7A, 0x01, 0xAA, 0xBB }, true, false },
		{ "code 3, TOC only", { 0x7B }, false, false },
		{ "code 3 with a frame count", { 0x7B, 0x01 }, true, false },
		{ "empty", {}, false, false },
	};

	Opus::EncodingContext keepDtx({ 1, 1, false });
	Opus::EncodingContext ignoreDtx({ 1, 1, false });

	ignoreDtx.SetIgnoreDtx(true);

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TestPacket packet(TestPacket::Bytes(c.payload));
		bool marker = false;

		Opus::ProcessRtpPacket(packet.get());

		ASSERT_EQ(packet->GetPayloadDescriptorHandler() != nullptr, c.hasHandler);

		// This guard also keeps payload[0] below from being read for the empty payload.
		if (c.hasHandler)
		{
			const auto& descriptor =
			  static_cast<Opus::PayloadDescriptorHandler*>(packet->GetPayloadDescriptorHandler())->GetPayloadDescriptor();

			EXPECT_EQ(descriptor.isDtx, c.isDtx);
			EXPECT_EQ(descriptor.code, c.payload[0] & 0x03);
			EXPECT_EQ(descriptor.stereo, 0);
		}

		EXPECT_TRUE(packet->ProcessPayload(&keepDtx, marker));
		// A packet without a handler passes here too, because isDtx is false in those rows.
		EXPECT_EQ(packet->ProcessPayload(&ignoreDtx, marker), !c.isDtx);
		EXPECT_FALSE(marker);
		EXPECT_FALSE(packet->IsKeyFrame());
		EXPECT_EQ(packet->GetSpatialLayer(), 0);
		EXPECT_EQ(packet->GetTemporalLayer(), 0);
	}
}

TEST(OpusTest, ReadsTheStereoBit)
{
	Opus::PayloadDescriptor descriptor;
	// 0xFC has bit 0x04 set and its low two bits clear, hence stereo with code 0.
	const uint8_t toc[] = { 0xFC, 0x00, 0x00 };

	ASSERT_TRUE(Opus::Parse(toc, sizeof(toc), descriptor));
	EXPECT_EQ(descriptor.stereo, 1);
	EXPECT_EQ(descriptor.code, 0);
	EXPECT_FALSE(descriptor.isDtx);
}

TEST(OpusTest, GStreamerDtxPacketsAreTocOnly)
{
	const auto packets = TestCodecs::LoadPackets("opus-dtx.pkts");
	Opus::EncodingContext context({ 1, 1, false });
	std::vector<bool> forwarded;

	context.SetIgnoreDtx(true);

	for (const auto& bytes : packets)
	{
		TestPacket packet(bytes);
		bool marker = false;

		Opus::ProcessRtpPacket(packet.get());
		ASSERT_NE(packet->GetPayloadDescriptorHandler(), nullptr);
		forwarded.push_back(packet->ProcessPayload(&context, marker));
	}

	// The first five packets carry frames and pass; the five after them are DTX and are refused.
	EXPECT_EQ(forwarded, (std::vector<bool>{ true, true, true, true, true, false, false, false, false, false }));
}

TEST(OpusTest, DumpsTheDescriptor)
{
	TestPacket packet(TestPacket::Bytes({ 0x7D }));

	Opus::ProcessRtpPacket(packet.get());

	testing::internal::CaptureStdout();
	packet->GetPayloadDescriptorHandler()->Dump(0);

	EXPECT_EQ(
	  testing::internal::GetCapturedStdout(),
	  "<Opus::PayloadDescriptor>\n"
	  "  stereo: 1\n"
	  "  code: 1\n"
	  "  is dtx: true\n"
	  "</Opus::PayloadDescriptor>\n");
}
