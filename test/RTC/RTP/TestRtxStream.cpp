/*
 * Checks how an RTX receive stream counts packets and turns them into receiver reports. Each test
 * builds its own stream on a manual clock, feeds it small packets or a sender report, and reads
 * the next report. Making a report also closes the loss interval, so the number and order of those
 * calls matter. The remaining tests cover the serialized parameters and the check on the MIME
 * type.
 */
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/RtxStream.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
	constexpr uint32_t RtxSsrc{ 0x0A0B0C0Du };

	RTC::RTP::RtxStream::Params MakeRtxParams(const char* mimeType = "video/rtx")
	{
		RTC::RTP::RtxStream::Params params;

		params.ssrc        = RtxSsrc;
		params.payloadType = 97u;
		params.mimeType.SetMimeType(mimeType);
		params.clockRate = 90000u;
		params.cname     = "qvcname";

		return params;
	}

	// The two vectors run in parallel: accepted[i] is the expected result for seqs[i], so they
	// must have the same length.
	struct RtxCase
	{
		const char* name;
		std::vector<uint16_t> seqs;
		std::vector<bool> accepted;
		int32_t expectedTotalLost;
		// In 256ths of the packets expected: one lost of the four from 100 to 103 gives 64.
		uint8_t expectedFractionLost;
		// Extended by the number of wraps in the upper 16 bits: after 65535, 0, 1 it is 65536 + 1
		// = 65537.
		uint32_t expectedLastSeq;
		uint64_t expectedDiscarded;
	};
} // namespace

TEST(RtxStreamTest, ReceiverReports)
{
	// Two cases mark the limit for jumps: 2000 ahead is accepted and counted as loss, 3000 ahead
	// is refused. Once 3101 confirms the new numbering, the gap is not reported as loss and just
	// the refused packet counts as discarded.
	const std::vector<RtxCase> cases = {
		{ "one lost", { 100, 101, 103 }, { true, true, true }, 1, 64u, 103u, 0u },
		// A first sequence number of 0 is no wrap.
		{ "first seq 0", { 0, 1, 2 }, { true, true, true }, 0, 0u, 2u, 0u },
		{ "wrap", { 65535, 0, 1 }, { true, true, true }, 0, 0u, 65537u, 0u },
		{ "large jump refused once, then re-synced",
		  { 100, 3100, 3101, 3102 },
		  { true, false, true, true },
		  0,
		  0u,
		  3102u,
		  1u },
		// 2 of 2001 received: 1999/2001 of 256 rounds to 256, reported as 255.
		{ "near total loss", { 1, 2001 }, { true, true }, 1999, 255u, 2001u, 0u },
	};

	for (const auto& rtxCase : cases)
	{
		ManualShared shared;
		RTC::RTP::RtxStream stream(&shared, MakeRtxParams());

		for (size_t i = 0; i < rtxCase.seqs.size(); ++i)
		{
			TestRtpPacket packet(RtxSsrc, 97u, rtxCase.seqs[i], 1000u);

			EXPECT_EQ(stream.ReceivePacket(packet.get()), rtxCase.accepted[i])
			  << rtxCase.name << ": " << i;
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream.GetRtcpReceiverReport());

		EXPECT_EQ(report->GetSsrc(), RtxSsrc) << rtxCase.name;
		EXPECT_EQ(report->GetTotalLost(), rtxCase.expectedTotalLost) << rtxCase.name;
		EXPECT_EQ(report->GetFractionLost(), rtxCase.expectedFractionLost) << rtxCase.name;
		EXPECT_EQ(report->GetLastSeq(), rtxCase.expectedLastSeq) << rtxCase.name;
		EXPECT_EQ(report->GetJitter(), 0u) << rtxCase.name;
		EXPECT_EQ(stream.GetPacketsDiscarded(), rtxCase.expectedDiscarded) << rtxCase.name;
	}
}

// The total covers the whole stream, while the fraction starts afresh with each report.
TEST(RtxStreamTest, LossIsReportedPerInterval)
{
	ManualShared shared;
	RTC::RTP::RtxStream stream(&shared, MakeRtxParams());

	for (uint16_t seq : { 1, 2, 4 })
	{
		TestRtpPacket packet(RtxSsrc, 97u, seq, 1000u);

		stream.ReceivePacket(packet.get());
	}

	// Called to close the first interval, in which 3 was lost. The caller owns the report and has
	// to delete it.
	delete stream.GetRtcpReceiverReport();

	for (uint16_t seq : { 5, 6 })
	{
		TestRtpPacket packet(RtxSsrc, 97u, seq, 1000u);

		stream.ReceivePacket(packet.get());
	}

	std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream.GetRtcpReceiverReport());

	EXPECT_EQ(report->GetTotalLost(), 1);
	// 5 and 6 both arrived. Counting from the start would give one of six, about 43.
	EXPECT_EQ(report->GetFractionLost(), 0u);
	EXPECT_EQ(report->GetLastSeq(), 6u);
}

TEST(RtxStreamTest, SenderReportTiming)
{
	ManualShared shared;
	RTC::RTP::RtxStream stream(&shared, MakeRtxParams());
	RTC::RTCP::SenderReport senderReport;

	senderReport.SetNtpSec(0x0000ABCDu);
	senderReport.SetNtpFrac(0x12340000u);
	stream.ReceiveRtcpSenderReport(&senderReport);
	shared.AdvanceTimeMs(250u);

	std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream.GetRtcpReceiverReport());

	// The low half of the seconds followed by the high half of the fraction: 0xABCD and 0x1234.
	EXPECT_EQ(report->GetLastSenderReport(), 0xABCD1234u);
	// 250 ms is a quarter of 65536 units.
	EXPECT_EQ(report->GetDelaySinceLastSenderReport(), 16384u);
}

TEST(RtxStreamTest, DumpCarriesTheParameters)
{
	ManualShared shared;
	RTC::RTP::RtxStream stream(&shared, MakeRtxParams("audio/rtx"));
	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(stream.FillBuffer(builder));

	const auto* dump =
	  flatbuffers::GetRoot<FBS::RtxStream::RtxStreamDump>(builder.GetBufferPointer());

	EXPECT_EQ(dump->params()->ssrc(), RtxSsrc);
	EXPECT_EQ(dump->params()->payload_type(), 97u);
	EXPECT_EQ(dump->params()->mime_type()->str(), "audio/rtx");
	EXPECT_EQ(dump->params()->clock_rate(), 90000u);
	EXPECT_EQ(dump->params()->rid()->str(), "");
	EXPECT_EQ(dump->params()->cname()->str(), "qvcname");
}

TEST(RtxStreamTest, MimeTypeMustBeRtx)
{
	ManualShared shared;

	// The process is expected to abort, so GoogleTest runs the constructor in a child process and
	// matches the message it prints.
	EXPECT_DEATH(
	  RTC::RTP::RtxStream(&shared, MakeRtxParams("video/VP8")), "mimeType.subtype is not RTX");
}

TEST(RtxStreamTest, ReportAfterASequenceReSync)
{
	// The interval after a confirmed jump must not count the old numbering as expected packets.
	for (const auto& testCase : ReSyncCases)
	{
		ManualShared shared;
		RTC::RTP::RtxStream stream(&shared, MakeRtxParams());

		auto receive = [&](uint16_t seq)
		{
			TestRtpPacket packet(RtxSsrc, 97u, seq, 1000u);

			return stream.ReceivePacket(packet.get());
		};

		for (uint32_t i = 0; i < testCase.count; ++i)
		{
			// The cast lets the numbering wrap past 65535 when a case starts close to it.
			receive(static_cast<uint16_t>(testCase.firstSeq + i));
		}

		// Ends the interval in the old numbering, so the next report covers the jump alone.
		delete stream.GetRtcpReceiverReport();

		for (uint16_t i = 0; i <= 10u; ++i)
		{
			// Refused once, confirmed by the next one.
			EXPECT_EQ(receive(static_cast<uint16_t>(testCase.jumpSeq + i)), i != 0u)
			  << testCase.name << ": " << i;
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream.GetRtcpReceiverReport());

		// Ten packets are accepted, jumpSeq + 1 to jumpSeq + 10, and ten must be expected.
		// Counting on from the old numbering would show up here as loss.
		EXPECT_EQ(report->GetFractionLost(), 0u) << testCase.name;
		EXPECT_EQ(report->GetTotalLost(), 0) << testCase.name;
		// Wraps counted before the jump are gone: the upper 16 bits are 0 again.
		EXPECT_EQ(report->GetLastSeq(), static_cast<uint16_t>(testCase.jumpSeq + 10u)) << testCase.name;

		// A loss in the new numbering is reported: one of ten.
		for (uint16_t i = 12; i <= 20u; ++i)
		{
			// 11 is left out, so nine of ten arrive: 256 / 10 = 25.6, reported as 26.
			receive(static_cast<uint16_t>(testCase.jumpSeq + i));
		}

		report.reset(stream.GetRtcpReceiverReport());

		EXPECT_EQ(report->GetTotalLost(), 1) << testCase.name;
		EXPECT_EQ(report->GetFractionLost(), 26u) << testCase.name;
	}
}
