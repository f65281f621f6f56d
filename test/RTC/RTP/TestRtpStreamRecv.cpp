/*
 * Drives RtpStreamRecv objects with built media packets, RTX packets and Sender Reports, and
 * checks their counters, reports, scores and RTCP output. The fixture is the listener of the
 * streams it makes, so score changes and outgoing RTCP land in its vectors, which the tests
 * compare with expected lists. Time moves only when a test advances the shared manual clock, which
 * makes retries, inactivity and bitrates exact. Order matters: a Receiver Report closes a loss
 * interval and a Sender Report closes a score interval, so packets must be fed before the call
 * that is meant to count them.
 */
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace
{
	constexpr uint32_t MediaSsrc{ 0x11223344u };
	constexpr uint32_t RtxSsrc{ 0x55667788u };
	constexpr uint8_t RtxPayloadType{ 97u };

	// Passes itself as listener and its clock by pointer to the streams it makes, so it must
	// outlive them. The tests keep their streams in local variables, which are destroyed before
	// the fixture.
	class StreamRecvFixture : public RTC::RTP::RtpStreamRecv::Listener
	{
	 public:
		// One score notification, new score first: { 5, 10 } is a drop from 10 to 5.
		struct ScoreChange
		{
			uint8_t score;
			uint8_t previousScore;

			// Lets EXPECT_EQ compare whole vectors of changes, so a surplus or missing
			// notification fails as well as a wrong one.
			bool operator==(const ScoreChange& other) const = default;
		};

		void OnRtpStreamScore(
		  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t score, uint8_t previousScore) override
		{
			this->scoreChanges.push_back({ score, previousScore });
		}

		void OnRtpStreamSendRtcpPacket(
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* packet) override
		{
			// Captured inside the callback, so tests can examine header fields and items after the
			// call that sent the packet has returned.
			this->sentRtcp.push_back(CaptureRtcp(packet, RTC::RTCP::Buffer));
		}

		// Returns whatever the test stored, 0 by default; the in-band FEC test sets it to show
		// which fraction ends up in the report.
		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
		{
			return this->worstRemoteFractionLost;
		}

		// The two optional settings are swapped here: the constructor takes the NACK delay before
		// the inactivity flag. The caller owns the stream.
		std::unique_ptr<RTC::RTP::RtpStreamRecv> MakeStream(
		  const RTC::RTP::RtpStream::Params& params,
		  bool inactivityCheck     = false,
		  uint32_t sendNackDelayMs = 0u)
		{
			return std::make_unique<RTC::RTP::RtpStreamRecv>(
			  this, &this->shared, params, sendNackDelayMs, inactivityCheck);
		}

		// A media packet whose timestamp follows the sequence number (3000 per packet).
		bool Receive(RTC::RTP::RtpStreamRecv* stream, uint16_t seq, size_t payloadLength = 100u)
		{
			// The timestamp is computed from the 16-bit number, so it falls back to 0 when the
			// sequence number wraps. The size of 100 gives packets of 112 bytes with the header.
			TestRtpPacket packet(
			  stream->GetSsrc(), stream->GetPayloadType(), seq, seq * 3000u, payloadLength);

			return stream->ReceivePacket(packet.get());
		}

		// Builds the original media packet first and then wraps it with RtxEncode, which gives it
		// the RTX payload type, SSRC and sequence number. The stream therefore has to recover
		// originalSeq itself, and the return value tells whether it took the packet as a repair.
		bool ReceiveRtx(
		  RTC::RTP::RtpStreamRecv* stream,
		  uint16_t originalSeq,
		  uint16_t rtxSeq,
		  uint8_t payloadType = RtxPayloadType)
		{
			TestRtpPacket packet(
			  stream->GetSsrc(), stream->GetPayloadType(), originalSeq, originalSeq * 3000u);

			packet->RtxEncode(payloadType, RtxSsrc, rtxSeq);

			return stream->ReceiveRtxPacket(packet.get());
		}

		// Ends the current score interval. Tests that care only about the score pass zeros,
		// because a report with no NTP time still triggers scoring but is not kept as a time
		// reference.
		void ReceiveSenderReport(
		  RTC::RTP::RtpStreamRecv* stream, uint32_t ntpSec, uint32_t ntpFrac, uint32_t rtpTs)
		{
			RTC::RTCP::SenderReport report;

			report.SetSsrc(stream->GetSsrc());
			report.SetNtpSec(ntpSec);
			report.SetNtpFrac(ntpFrac);
			report.SetRtpTs(rtpTs);
			stream->ReceiveRtcpSenderReport(&report);
		}

		// Shared by all streams of a test and not rewound between loop cases, so checks rely on
		// elapsed time, not on absolute values.
		ManualShared shared;
		std::vector<ScoreChange> scoreChanges;
		// Grows across all streams of one test; tests that loop over cases clear it before each
		// case they count.
		std::vector<SentRtcp> sentRtcp;
		uint8_t worstRemoteFractionLost{ 0u };
	};

	// Adds only a suite name. GoogleTest builds a new object for each test, so the clock and the
	// recordings start fresh every time.
	class RtpStreamRecvTest : public ::testing::Test, public StreamRecvFixture
	{
	};

	class RtpStreamTest : public ::testing::Test, public StreamRecvFixture
	{
	};

	// One run of arrivals on a new stream. The vectors seqs and accepted run in parallel and must
	// have equal length, since the loop indexes both by the size of seqs.
	struct SequenceCase
	{
		const char* name;
		std::vector<uint16_t> seqs;
		std::vector<bool> accepted;
		// Highest sequence number plus 65536 for each wrap: 65534, 65535, 0, 1 ends at 65536 + 1 =
		// 65537.
		uint32_t expectedExtendedMaxSeq;
		// Extended maximum minus the first number, plus one, so 100 and 3099 give 3000. After a
		// re-sync the count restarts: 3101 and 3102 give 2, with nothing left from 100.
		uint32_t expectedPackets;
		uint64_t expectedDiscarded;
	};
} // namespace

TEST_F(RtpStreamTest, SequenceNumberState)
{
	// The cases sit on both sides of each limit. A step forward of 2999 is accepted and one of
	// 3000 refused; a step back of 1499 is accepted and one of 1500 refused. A refused jump is
	// confirmed only by the number directly after it: 3101 confirms 3100, while 9000 does not
	// confirm 5000. Repeats are accepted but leave the expected count alone.
	const std::vector<SequenceCase> cases = {
		{ "in order", { 10, 11, 12 }, { true, true, true }, 12u, 3u, 0u },
		// A first sequence number of 0 is no wrap.
		{ "first seq 0", { 0 }, { true }, 0u, 1u, 0u },
		{ "first seq 0 then more", { 0, 1, 2 }, { true, true, true }, 2u, 3u, 0u },
		{ "wrap", { 65534, 65535, 0, 1 }, { true, true, true, true }, 65537u, 4u, 0u },
		{ "gap below the dropout limit", { 100, 3099 }, { true, true }, 3099u, 3000u, 0u },
		{ "large jump refused then re-synced",
		  { 100, 3100, 3101, 3102 },
		  { true, false, true, true },
		  3102u,
		  2u,
		  1u },
		{ "two large jumps apart are both refused",
		  { 100, 5000, 9000 },
		  { true, false, false },
		  100u,
		  1u,
		  2u },
		{ "reordered within the misorder limit",
		  { 2000, 501, 2001 },
		  { true, true, true },
		  2001u,
		  2u,
		  0u },
		{ "1500 behind is a large jump", { 2000, 500 }, { true, false }, 2000u, 1u, 1u },
		{ "repeat", { 7, 7, 7 }, { true, true, true }, 7u, 1u, 0u },
	};

	for (const auto& sequenceCase : cases)
	{
		auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));

		for (size_t i = 0; i < sequenceCase.seqs.size(); ++i)
		{
			EXPECT_EQ(Receive(stream.get(), sequenceCase.seqs[i]), sequenceCase.accepted[i])
			  << sequenceCase.name << ": packet " << i;
		}

		EXPECT_EQ(stream->GetExtendedMaxSeq(), sequenceCase.expectedExtendedMaxSeq)
		  << sequenceCase.name;
		EXPECT_EQ(stream->GetExpectedPackets(), sequenceCase.expectedPackets) << sequenceCase.name;
		EXPECT_EQ(stream->GetPacketsDiscarded(), sequenceCase.expectedDiscarded) << sequenceCase.name;
	}
}

TEST_F(RtpStreamTest, FirstSequenceNumberZeroReportsNoLossAndKeepsItsScore)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));

	for (uint16_t seq = 0; seq < 10u; ++seq)
	{
		ASSERT_TRUE(Receive(stream.get(), seq));
	}

	// The returned report belongs to the caller, hence the unique_ptr here and the plain delete
	// where a test only wants to close the interval.
	std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream->GetRtcpReceiverReport());

	EXPECT_EQ(report->GetTotalLost(), 0);
	EXPECT_EQ(report->GetFractionLost(), 0u);
	EXPECT_EQ(report->GetLastSeq(), 9u);

	// Closes a score interval with 10 of 10 received. The score stays at its starting value of 10,
	// and an unchanged score causes no notification.
	ReceiveSenderReport(stream.get(), 0u, 0u, 0u);
	EXPECT_EQ(stream->GetScore(), 10u);
	EXPECT_TRUE(this->scoreChanges.empty());
}

TEST_F(RtpStreamTest, TimestampBackwardsInOrderLowersMaxPacketTs)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));
	TestRtpPacket first(MediaSsrc, 96u, 10u, 50000u);
	TestRtpPacket second(MediaSsrc, 96u, 11u, 40000u);
	TestRtpPacket reordered(MediaSsrc, 96u, 9u, 30000u);

	ASSERT_TRUE(stream->ReceivePacket(first.get()));
	ASSERT_TRUE(stream->ReceivePacket(second.get()));
	// Number 11 follows 10, so its timestamp is taken although it is lower than 50000. The maximum
	// follows sequence order, not the largest timestamp value.
	EXPECT_EQ(stream->GetMaxPacketTs(), 40000u);

	// A reordered packet changes nothing.
	ASSERT_TRUE(stream->ReceivePacket(reordered.get()));
	EXPECT_EQ(stream->GetMaxPacketTs(), 40000u);
}

TEST_F(RtpStreamTest, ScoreIsTheWeightedAverageOfTheHistory)
{
	auto stream  = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));
	uint16_t seq = 1u;

	// Plays one score interval: skips `lost` numbers, receives `sent` packets in a row, then
	// closes the interval with a Sender Report. The skipped numbers become a loss only when the
	// next packet arrives, so `sent` must be at least 1. A failing ASSERT_TRUE leaves only the
	// lambda, not the whole test.
	auto interval = [&](uint16_t sent, uint16_t lost)
	{
		seq += lost;

		for (uint16_t i = 0; i < sent; ++i)
		{
			ASSERT_TRUE(Receive(stream.get(), seq++));
		}

		ReceiveSenderReport(stream.get(), 0u, 0u, 0u);
	};

	// Two clean intervals fill the history with 10, 10. In the average below the weights are 1, 2
	// and 3, with the newest interval counting most.
	interval(10u, 0u);
	interval(10u, 0u);
	EXPECT_TRUE(this->scoreChanges.empty());

	// 2 of 100 received: (2/100)^4 x 10 rounds to 0. History 10, 10, 0: (10 + 20 + 0) / 6.
	interval(2u, 98u);
	EXPECT_EQ(this->scoreChanges, (std::vector<ScoreChange>{ { 5u, 10u } }));
	EXPECT_EQ(stream->GetScore(), 5u);

	// Recovery climbs back.
	for (int i = 0; i < 30; ++i)
	{
		interval(10u, 0u);
	}

	EXPECT_EQ(stream->GetScore(), 10u);
	// The last notification must carry the final score, so the listener's view agrees with
	// GetScore().
	EXPECT_EQ(this->scoreChanges.back().score, 10u);
}

TEST_F(RtpStreamTest, DumpAndParams)
{
	auto params = MakeStreamParams("video/VP8", MediaSsrc, 90000u);
	auto stream = MakeStream(params);
	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(stream->FillBuffer(builder));

	auto* dump = flatbuffers::GetRoot<FBS::RtpStream::RtpStreamDump>(builder.GetBufferPointer());

	EXPECT_EQ(dump->params()->ssrc(), MediaSsrc);
	EXPECT_EQ(dump->params()->mime_type()->str(), "video/VP8");
	ASSERT_NE(dump->params()->rid(), nullptr);
	EXPECT_EQ(dump->params()->rid()->str(), "");
	EXPECT_FALSE(dump->params()->rtx_ssrc().has_value());
	EXPECT_FALSE(dump->params()->rtx_payload_type().has_value());
	EXPECT_EQ(dump->score(), 10u);
	EXPECT_EQ(dump->rtx_stream(), nullptr);

	// Setting RTX also creates the nested RTX stream, which takes the clock rate of the media
	// stream and a MIME type of video/rtx.
	stream->SetRtx(RtxPayloadType, RtxSsrc);
	builder.Clear();
	builder.Finish(stream->FillBuffer(builder));
	// The earlier pointer refers to the builder's memory, which Clear() and the second
	// FillBuffer() reuse, so the root has to be fetched again.
	dump = flatbuffers::GetRoot<FBS::RtpStream::RtpStreamDump>(builder.GetBufferPointer());

	EXPECT_EQ(dump->params()->rtx_ssrc(), RtxSsrc);
	EXPECT_EQ(dump->params()->rtx_payload_type(), RtxPayloadType);
	ASSERT_NE(dump->rtx_stream(), nullptr);
	EXPECT_EQ(dump->rtx_stream()->params()->ssrc(), RtxSsrc);
	EXPECT_EQ(dump->rtx_stream()->params()->mime_type()->str(), "video/rtx");
	EXPECT_EQ(dump->rtx_stream()->params()->clock_rate(), 90000u);
}

TEST_F(RtpStreamRecvTest, NackForMissingPackets)
{
	// Each expected item is a first missing number and a bitmask in which bit n stands for that
	// number + 1 + n. Receiving 1 and 5 leaves 2, 3 and 4 missing: item 2 with bits 0 and 1 set,
	// 0x0003. Across the wrap, 65535 with bit 0 set also asks for 0.
	const std::vector<std::pair<std::vector<uint16_t>, std::vector<std::pair<uint16_t, uint16_t>>>>
	  cases = {
		  { { 1, 3 }, { { 2, 0x0000 } } },
		  { { 65534, 1 }, { { 65535, 0x0001 } } },
		  { { 1, 5 }, { { 2, 0x0003 } } },
		  // 2..19 missing: 2 with 16 following bits, then 19 alone.
		  { { 1, 20 }, { { 2, 0xFFFF }, { 19, 0x0000 } } },
	  };

	for (const auto& [seqs, expectedItems] : cases)
	{
		auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

		this->sentRtcp.clear();

		for (auto seq : seqs)
		{
			Receive(stream.get(), seq);
		}

		ASSERT_EQ(this->sentRtcp.size(), 1u);

		const auto& nack = this->sentRtcp.front();

		// RTCP type 205 with format 1 is a generic NACK. The sender SSRC at byte 4 is 0, and the
		// media SSRC follows at byte 8.
		EXPECT_EQ(nack.packetType, 205u);
		EXPECT_EQ(nack.count, 1u);
		EXPECT_EQ(nack.Get4(4), 0u);
		EXPECT_EQ(nack.Get4(8), MediaSsrc);
		EXPECT_EQ(nack.NackItems(), expectedItems);
		// Counts NACK messages, not items: the last case puts two items into one message and still
		// counts 1.
		EXPECT_EQ(stream->GetNackCount(), 1u);
	}
}

TEST_F(RtpStreamRecvTest, NackRetriesOnTheTimer)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

	Receive(stream.get(), 1);
	// The arrival of 3 exposes the gap at 2 and sends the first NACK without any timer.
	Receive(stream.get(), 3);
	this->shared.AdvanceTimeMs(300u);

	// Immediately, then at 120 and 240 ms.
	EXPECT_EQ(this->sentRtcp.size(), 3u);
	EXPECT_EQ(stream->GetNackCount(), 3u);
	// One missing number requested three times counts as three packets, so this is a count of
	// requests and not of distinct losses.
	EXPECT_EQ(stream->GetNackPacketCount(), 3u);

	// The original arrives late: counted as retransmitted and repaired (no RTX), NACKs stop.
	Receive(stream.get(), 2);
	this->shared.AdvanceTimeMs(1000u);

	// Without the arrival of 2 another retry would fall due within these 1000 ms, so an unchanged
	// size shows that the number left the NACK list.
	EXPECT_EQ(this->sentRtcp.size(), 3u);
	EXPECT_EQ(stream->GetPacketsRetransmitted(), 1u);
	EXPECT_EQ(stream->GetPacketsRepaired(), 1u);
}

TEST_F(RtpStreamRecvTest, KeyFrameRequests)
{
	struct KeyFrameCase
	{
		bool usePli;
		bool useFir;
		std::vector<uint8_t> expectedFmts;
	};

	// PLI wins when both kinds are allowed, FIR is used only without PLI, and with neither the
	// request sends nothing. The expected values are the RTCP feedback formats: 1 for PLI, 4 for
	// FIR.
	const std::vector<KeyFrameCase> cases = {
		{ true, true, { 1u, 1u } },
		{ false, true, { 4u, 4u } },
		{ false, false, {} },
	};

	for (const auto& keyFrameCase : cases)
	{
		auto params   = MakeStreamParams("video/VP8", MediaSsrc, 90000u);
		params.usePli = keyFrameCase.usePli;
		params.useFir = keyFrameCase.useFir;
		auto stream   = MakeStream(params);

		// Requests from the previous case would otherwise be counted against this one.
		this->sentRtcp.clear();
		stream->RequestKeyFrame();
		stream->RequestKeyFrame();

		ASSERT_EQ(this->sentRtcp.size(), keyFrameCase.expectedFmts.size());

		for (size_t i = 0; i < this->sentRtcp.size(); ++i)
		{
			const auto& sent = this->sentRtcp[i];

			EXPECT_EQ(sent.packetType, 206u);
			EXPECT_EQ(sent.count, keyFrameCase.expectedFmts[i]);
			EXPECT_EQ(sent.Get4(4), MediaSsrc);
			EXPECT_EQ(sent.Get4(8), MediaSsrc);

			if (sent.count == 4u)
			{
				// FIR item: SSRC and the command sequence number 1, then 2.
				EXPECT_EQ(sent.Get4(12), MediaSsrc);
				// The command number starts at 1 on each new stream and grows with every request,
				// which is how a FIR receiver tells a new request from a repeated one.
				EXPECT_EQ(sent.bytes[16], i + 1u);
			}
		}

		EXPECT_EQ(stream->GetPliCount(), keyFrameCase.usePli ? 2u : 0u);
		EXPECT_EQ(stream->GetFirCount(), !keyFrameCase.usePli && keyFrameCase.useFir ? 2u : 0u);
	}
}

TEST_F(RtpStreamRecvTest, NackListOverflowRequestsAKeyFrame)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

	Receive(stream.get(), 1);
	// 2..2500 missing: more than the NACK list holds, within the dropout limit.
	Receive(stream.get(), 2501);

	// The jump of 2500 is accepted, but the single message sent is a PLI: the stream gives up on
	// requesting the 2499 packets one by one and asks for a key frame.
	ASSERT_EQ(this->sentRtcp.size(), 1u);
	EXPECT_EQ(this->sentRtcp.front().packetType, 206u);
	EXPECT_EQ(this->sentRtcp.front().count, 1u);
}

TEST_F(RtpStreamRecvTest, InactivityResetsTheScore)
{
	struct InactivityCase
	{
		bool useDtx;
		uint64_t periodMs;
	};

	// DTX lets a sender fall silent for longer stretches, so the allowed silence is 5000 ms with
	// it and 1500 ms without.
	for (const auto& inactivityCase :
	     { InactivityCase{ false, 1500u }, InactivityCase{ true, 5000u } })
	{
		auto params   = MakeStreamParams("audio/opus", MediaSsrc, 48000u);
		params.useDtx = inactivityCase.useDtx;
		auto stream   = MakeStream(params, /*inactivityCheck*/ true);

		this->scoreChanges.clear();

		Receive(stream.get(), 1);
		// One millisecond short of the limit, so packet 2 restarts the period just in time. With
		// 1500 ms, packet 2 comes at 1499 and the empty packet 3 at 2998; the score drops at 2999,
		// which is 1500 after packet 2.
		this->shared.AdvanceTimeMs(inactivityCase.periodMs - 1u);
		Receive(stream.get(), 2);
		// Packets without payload do not count as activity.
		this->shared.AdvanceTimeMs(inactivityCase.periodMs - 1u);
		Receive(stream.get(), 3, 0u);
		EXPECT_TRUE(this->scoreChanges.empty());

		this->shared.AdvanceTimeMs(1u);
		EXPECT_EQ(this->scoreChanges, (std::vector<ScoreChange>{ { 0u, 10u } }));
		EXPECT_TRUE(stream->IsInactive());

		// While inactive the score stays 0.
		ReceiveSenderReport(stream.get(), 0u, 0u, 0u);
		EXPECT_EQ(stream->GetScore(), 0u);

		// A single packet with payload ends the inactivity and restores 10 at once, without
		// waiting for a Sender Report.
		Receive(stream.get(), 4);
		EXPECT_EQ(this->scoreChanges, (std::vector<ScoreChange>{ { 0u, 10u }, { 10u, 0u } }));
		EXPECT_FALSE(stream->IsInactive());
	}
}

TEST_F(RtpStreamRecvTest, ReceiverReportContent)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));

	// Leaves out 4, so 10 packets are expected and 9 received.
	for (uint16_t seq = 1; seq <= 10u; ++seq)
	{
		if (seq != 4u)
		{
			Receive(stream.get(), seq);
		}
	}

	std::unique_ptr<RTC::RTCP::ReceiverReport> first(stream->GetRtcpReceiverReport());

	EXPECT_EQ(first->GetSsrc(), MediaSsrc);
	EXPECT_EQ(first->GetTotalLost(), 1);
	// round(1 x 256 / 10).
	EXPECT_EQ(first->GetFractionLost(), 26u);
	EXPECT_EQ(first->GetLastSeq(), 10u);
	// Both fields stay 0 until a Sender Report has been received.
	EXPECT_EQ(first->GetLastSenderReport(), 0u);
	EXPECT_EQ(first->GetDelaySinceLastSenderReport(), 0u);

	// The late packet: no loss in this interval, the cumulative count falls back.
	Receive(stream.get(), 4);
	Receive(stream.get(), 11);

	// This interval expects one new packet, 11, but receives two, 4 and 11. The interval loss
	// would be -1, so the fraction is 0, and the total becomes 11 expected - 11 received = 0.
	std::unique_ptr<RTC::RTCP::ReceiverReport> second(stream->GetRtcpReceiverReport());

	EXPECT_EQ(second->GetTotalLost(), 0);
	EXPECT_EQ(second->GetFractionLost(), 0u);
	EXPECT_EQ(second->GetLastSeq(), 11u);

	// After a Sender Report: its middle NTP bits and the delay since it.
	ReceiveSenderReport(stream.get(), 0x12345678u, 0x9ABCDEF0u, 1000u);
	this->shared.AdvanceTimeMs(1500u);

	std::unique_ptr<RTC::RTCP::ReceiverReport> third(stream->GetRtcpReceiverReport());

	// The low 16 bits of the seconds, 0x5678, joined to the high 16 bits of the fraction, 0x9ABC.
	EXPECT_EQ(third->GetLastSenderReport(), 0x56789ABCu);
	// The delay is in units of 1/65536 s: 1.5 x 65536 = 98304 = 0x18000.
	EXPECT_EQ(third->GetDelaySinceLastSenderReport(), 0x00018000u);
}

TEST_F(RtpStreamRecvTest, NearTotalLossIsNotReportedAsNoLoss)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));

	Receive(stream.get(), 1);
	// Closes the first interval so that the next one covers only 2..2001: 2000 expected, 1
	// received.
	delete stream->GetRtcpReceiverReport();

	// 1999 of 2000 lost: 255.87/256 rounds to 256, which is reported as 255.
	Receive(stream.get(), 2001);

	std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream->GetRtcpReceiverReport());

	// The field has 8 bits, so an unclamped 256 would wrap to 0 and a nearly total loss would read
	// as none.
	EXPECT_EQ(report->GetFractionLost(), 255u);
	EXPECT_EQ(stream->GetFractionLost(), 255u);
	EXPECT_EQ(report->GetTotalLost(), 1999);
}

TEST_F(RtpStreamRecvTest, InBandFecReportsTheWorstRemoteFractionLost)
{
	auto params         = MakeStreamParams("audio/opus", MediaSsrc, 48000u, false);
	params.useInBandFec = true;
	auto stream         = MakeStream(params);

	this->worstRemoteFractionLost = 100u;

	// 1 of 26 lost locally: round(256 / 26) = 10.
	for (uint16_t seq = 1; seq <= 26u; ++seq)
	{
		if (seq != 13u)
		{
			Receive(stream.get(), seq);
		}
	}

	std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream->GetRtcpReceiverReport());

	// The stream keeps its own local figure of 10. Only the outgoing report carries the 100
	// supplied by the listener, and its total is derived from that fraction and the 26 expected
	// packets.
	EXPECT_EQ(stream->GetFractionLost(), 10u);
	EXPECT_EQ(report->GetFractionLost(), 100u);
	// (100 x 26) >> 8.
	EXPECT_EQ(report->GetTotalLost(), 10);
}

TEST_F(RtpStreamRecvTest, RtxRoundTrip)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

	stream->SetRtx(RtxPayloadType, RtxSsrc);

	Receive(stream.get(), 1);
	// Opens the request for 2 that the first RTX packet then answers; without it that packet would
	// not count as a repair.
	Receive(stream.get(), 3);
	ASSERT_EQ(this->sentRtcp.size(), 1u);

	EXPECT_TRUE(ReceiveRtx(stream.get(), 2, 500));
	EXPECT_EQ(stream->GetPacketsRetransmitted(), 1u);
	EXPECT_EQ(stream->GetPacketsRepaired(), 1u);

	// Not requested any more: retransmitted but not repaired.
	EXPECT_FALSE(ReceiveRtx(stream.get(), 2, 501));
	EXPECT_EQ(stream->GetPacketsRetransmitted(), 2u);
	EXPECT_EQ(stream->GetPacketsRepaired(), 1u);

	// Wrong RTX payload type.
	EXPECT_FALSE(ReceiveRtx(stream.get(), 2, 502, 98u));

	// NACKs for 2 have stopped.
	this->shared.AdvanceTimeMs(1000u);
	EXPECT_EQ(this->sentRtcp.size(), 1u);

	// The RTX SSRC's own report: 500, 501, 502 arrived (502 refused after the RTX stream took
	// it), nothing lost.
	std::unique_ptr<RTC::RTCP::ReceiverReport> rtxReport(stream->GetRtxRtcpReceiverReport());

	ASSERT_NE(rtxReport, nullptr);
	EXPECT_EQ(rtxReport->GetSsrc(), RtxSsrc);
	// The highest number counted is 501: the packet numbered 502, refused for its payload type,
	// does not move the RTX numbering.
	EXPECT_EQ(rtxReport->GetLastSeq(), 501u);
	EXPECT_EQ(rtxReport->GetTotalLost(), 0);
}

TEST_F(RtpStreamRecvTest, RtxWithoutNackIsRefused)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));

	stream->SetRtx(RtxPayloadType, RtxSsrc);
	Receive(stream.get(), 1);

	EXPECT_FALSE(ReceiveRtx(stream.get(), 2, 100));
	// Refused before any counting: no retransmission is recorded, and the RTX numbering below has
	// not started either, so its last number is still 0.
	EXPECT_EQ(stream->GetPacketsRetransmitted(), 0u);
	std::unique_ptr<RTC::RTCP::ReceiverReport> rtxReport(stream->GetRtxRtcpReceiverReport());

	ASSERT_NE(rtxReport, nullptr);
	EXPECT_EQ(rtxReport->GetLastSeq(), 0u);
}

TEST_F(RtpStreamRecvTest, RepairedPacketsKeepTheScoreUp)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

	stream->SetRtx(RtxPayloadType, RtxSsrc);

	uint16_t rtxSeq = 1000u;

	// Every interval loses 2 of 20 and gets both back over RTX.
	for (uint16_t base = 1; base < 200u; base += 20u)
	{
		for (uint16_t seq = base; seq < base + 20u; ++seq)
		{
			// The gap is noticed when base + 7 arrives, so both numbers are already requested by
			// the time their RTX packets come.
			if (seq != base + 5u && seq != base + 6u)
			{
				Receive(stream.get(), seq);
			}
		}

		ReceiveRtx(stream.get(), base + 5u, rtxSeq++);
		ReceiveRtx(stream.get(), base + 6u, rtxSeq++);
		// Must follow the RTX packets, so that the repairs fall into the same interval as the
		// losses they make good.
		ReceiveSenderReport(stream.get(), 0u, 0u, 0u);
	}

	// The base runs from 1 to 181 in steps of 20: 10 intervals with 2 repairs each.
	EXPECT_EQ(stream->GetPacketsRepaired(), 20u);
	EXPECT_GE(stream->GetScore(), 9u);
}

TEST_F(RtpStreamRecvTest, LayerBitrates)
{
	auto params           = MakeStreamParams("audio/PCMU", MediaSsrc, 8000u, false);
	params.spatialLayers  = 2u;
	params.temporalLayers = 2u;
	auto stream           = MakeStream(params);

	// 10 packets of 112 bytes per layer, spread over one second.
	uint16_t seq = 1u;

	for (int i = 0; i < 10; ++i)
	{
		for (uint8_t s = 0; s < 2u; ++s)
		{
			for (uint8_t t = 0; t < 2u; ++t)
			{
				// The sequence number runs on across all layers, so the stream sees no gaps; only
				// the layer indexes set below differ.
				TestRtpPacket packet(MediaSsrc, 96u, seq, seq * 160u, 100u);

				packet.SetHandler(false, s, t);
				ASSERT_TRUE(stream->ReceivePacket(packet.get()));
				++seq;
			}
		}

		this->shared.AdvanceTimeMs(100u);
	}

	const uint64_t nowMs = this->shared.GetTimeMs();
	// 10 x 112 bytes in the 2500 ms window: 3584 bps per layer.
	const uint32_t layer = stream->GetLayerBitrate(nowMs, 0u, 0u);

	// 10 x 112 x 8 bits = 8960 bits, scaled from 2500 ms to one second: 8960 x 1000 / 2500 = 3584.
	EXPECT_EQ(layer, 3584u);
	EXPECT_EQ(stream->GetBitrate(nowMs), 4u * layer);
	// Covers spatial layer 1 alone, both temporal layers, without the layer below it.
	EXPECT_EQ(stream->GetSpatialLayerBitrate(nowMs, 1u), 2u * layer);
	EXPECT_EQ(stream->GetBitrate(nowMs, 0u, 1u), 2u * layer);
	// With layer arguments the bitrate is cumulative: both temporal layers of spatial layer 0,
	// plus temporal layer 0 of spatial layer 1, make three.
	EXPECT_EQ(stream->GetBitrate(nowMs, 1u, 0u), 3u * layer);
	EXPECT_EQ(stream->GetBitrate(nowMs, 1u, 1u), 4u * layer);
	EXPECT_EQ(stream->GetPacketCount(), 40u);
	EXPECT_EQ(stream->GetBytes(), 40u * 112u);

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(stream->FillBufferStats(builder));

	auto* stats = flatbuffers::GetRoot<FBS::RtpStream::RtpStreamStats>(builder.GetBufferPointer());

	ASSERT_EQ(stats->data_type(), FBS::RtpStream::RtpStreamStatsData::RecvStats);

	const auto* recvStats = stats->data_as_RecvStats();

	EXPECT_EQ(recvStats->packet_count(), 40u);
	EXPECT_EQ(recvStats->bitrate(), 4u * layer);
	ASSERT_EQ(recvStats->bitrate_by_layer()->size(), 4u);
	// Entries are ordered by spatial and then temporal layer: 0.0, 0.1, 1.0, 1.1. Their bitrates
	// are the cumulative ones, hence 3 layers at index 2.
	EXPECT_EQ(recvStats->bitrate_by_layer()->Get(2)->layer()->str(), "1.0");
	EXPECT_EQ(recvStats->bitrate_by_layer()->Get(2)->bitrate(), 3u * layer);

	const auto* baseStats = recvStats->base()->data_as_BaseStats();

	ASSERT_NE(baseStats, nullptr);
	EXPECT_EQ(baseStats->ssrc(), MediaSsrc);
	EXPECT_EQ(baseStats->mime_type()->str(), "audio/PCMU");
	EXPECT_EQ(baseStats->rid(), nullptr);
	EXPECT_EQ(baseStats->score(), 10u);
	EXPECT_EQ(baseStats->timestamp(), nowMs);
}

TEST_F(RtpStreamRecvTest, RemoteCaptureInstantFromSenderReport)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));

	// With no Sender Report yet there is no pairing of RTP and NTP time to calculate from.
	EXPECT_FALSE(stream->GetRemoteCaptureMsFromSenderReport(1000u).has_value());

	// NTP 100 s + 0.5 s.
	ReceiveSenderReport(stream.get(), 100u, 0x80000000u, 900000u);

	EXPECT_EQ(stream->GetRemoteCaptureMsFromSenderReport(900000u), 100500u);
	// 90000 ticks at 90 kHz are one second, added here and subtracted in the next check, since
	// timestamps before the report are resolved too.
	EXPECT_EQ(stream->GetRemoteCaptureMsFromSenderReport(990000u), 101500u);
	EXPECT_EQ(stream->GetRemoteCaptureMsFromSenderReport(810000u), 99500u);
	// 10 s away is the limit.
	EXPECT_EQ(stream->GetRemoteCaptureMsFromSenderReport(900000u + 900000u), 110500u);
	// 900090 ticks are 10.001 s, just over the limit.
	EXPECT_FALSE(stream->GetRemoteCaptureMsFromSenderReport(900000u + 900090u).has_value());

	// A Sender Report without NTP time is not taken.
	ReceiveSenderReport(stream.get(), 0u, 0u, 5u);
	EXPECT_EQ(stream->GetLastSenderReport()->rtpTimestamp, 900000u);
	// The two time sources are kept apart: a Sender Report does not stand in for a capture time
	// extension.
	EXPECT_FALSE(stream->GetRemoteCaptureMsFromAbsCaptureTime(900000u).has_value());
}

TEST_F(RtpStreamRecvTest, RemoteCaptureInstantFromAbsCaptureTime)
{
	struct AbsCaptureTimeCase
	{
		const char* name;
		std::vector<uint8_t> value;
		std::optional<uint64_t> expectedAtBase;
	};

	// The first four bytes are whole seconds, 0x03E8 = 1000, and the next four the fraction,
	// 0x80000000 = 0.5. The longer form adds eight offset bytes, here 1.25 s, and the expected
	// result is 1000500 - 1250 = 999250.
	const std::vector<AbsCaptureTimeCase> cases = {
		// NTP 1000.5 s.
		{ "timestamp only", { 0, 0, 0x03, 0xE8, 0x80, 0, 0, 0 }, 1000500u },
		// Same, with an estimated capture clock offset of +1.25 s (32.32 fixed point).
		{ "with clock offset",
		  { 0, 0, 0x03, 0xE8, 0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x40, 0, 0, 0 },
		  999250u },
		{ "zero timestamp is ignored", { 0, 0, 0, 0, 0, 0, 0, 0 }, std::nullopt },
	};

	for (const auto& absCaptureTimeCase : cases)
	{
		auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));
		TestRtpPacket packet(MediaSsrc, 96u, 1u, 450000u);

		// The extension is given a pointer into the case's vector, which lives longer than the
		// packet.
		packet.SetExtensions({ { RTC::RtpHeaderExtensionType::ABS_CAPTURE_TIME,
		                         3u,
		                         static_cast<uint8_t>(absCaptureTimeCase.value.size()),
		                         absCaptureTimeCase.value.data() } });
		ASSERT_TRUE(stream->ReceivePacket(packet.get()));

		EXPECT_EQ(
		  stream->GetRemoteCaptureMsFromAbsCaptureTime(450000u), absCaptureTimeCase.expectedAtBase)
		  << absCaptureTimeCase.name;

		if (absCaptureTimeCase.expectedAtBase.has_value())
		{
			// 100 ms of RTP time later; 5 s is the limit.
			EXPECT_EQ(
			  stream->GetRemoteCaptureMsFromAbsCaptureTime(459000u),
			  *absCaptureTimeCase.expectedAtBase + 100u);
			// 450090 ticks are 5.001 s, half the reach allowed for Sender Reports.
			EXPECT_FALSE(stream->GetRemoteCaptureMsFromAbsCaptureTime(450000u + 450090u).has_value());
		}
	}
}

TEST_F(RtpStreamRecvTest, ClockRateZeroIsHarmless)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 0u));

	Receive(stream.get(), 1);
	Receive(stream.get(), 2);
	ReceiveSenderReport(stream.get(), 100u, 0u, 1000u);

	// With a rate of 0, ticks cannot be converted to time, so the jitter stays 0 and the capture
	// lookup gives no value even though a Sender Report with NTP time has arrived.
	EXPECT_EQ(stream->GetJitter(), 0.0f);
	EXPECT_FALSE(stream->GetRemoteCaptureMsFromSenderReport(1000u).has_value());
}

TEST_F(RtpStreamRecvTest, JitterFollowsArrivalVariation)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));

	// 3000 timestamp units per packet at 90 kHz: one packet every 33.3 ms.
	for (uint16_t seq = 1; seq <= 30u; ++seq)
	{
		Receive(stream.get(), seq);
		// Three gaps of 33, 33 and 34 ms add up to 100 ms, exactly 9000 ticks. Each single gap is
		// off by only 30 or 60 ticks, which keeps the jitter below 100.
		this->shared.AdvanceTimeMs(seq % 3u == 0u ? 34u : 33u);
	}

	const float steady = stream->GetJitter();

	EXPECT_LT(steady, 100.0f);

	for (uint16_t seq = 31; seq <= 60u; ++seq)
	{
		Receive(stream.get(), seq);
		// Gaps alternate between 57 and 10 ms around the ideal 33.3 ms, so each arrival is about
		// 2100 ticks off. The jitter is a running average and needs many packets to climb past
		// 1000.
		this->shared.AdvanceTimeMs(seq % 2u == 0u ? 10u : 57u);
	}

	EXPECT_GT(stream->GetJitter(), 1000.0f);

	stream->Pause();
	EXPECT_EQ(stream->GetJitter(), 0.0f);
}

TEST_F(RtpStreamRecvTest, PauseForgetsMissingPackets)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

	Receive(stream.get(), 1);
	Receive(stream.get(), 3);
	stream->Pause();
	// Long enough for several retries, so the single NACK sent before the pause shows that the
	// list was emptied.
	this->shared.AdvanceTimeMs(1000u);

	EXPECT_EQ(this->sentRtcp.size(), 1u);

	stream->Resume();
	// The step from 3 to 10 would normally request 4..9; after a pause the first packet starts
	// NACK tracking afresh.
	Receive(stream.get(), 10);
	EXPECT_EQ(this->sentRtcp.size(), 1u);
}

TEST_F(RtpStreamRecvTest, XrDelaySinceLastRrGivesTheRoundTripTime)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

	// We sent the RRT 150 ms ago; the remote held it for 50 ms.
	const auto sentNtp =
	  RTC::RTP::ReportMath::MsToNtp(this->shared.GetTimeMs() - 150u + this->shared.GetNtpOffsetMs());
	RTC::RTCP::DelaySinceLastRr::SsrcInfo ssrcInfo;

	ssrcInfo.SetSsrc(MediaSsrc);
	ssrcInfo.SetLastReceiverReport(
	  RTC::RTP::ReportMath::CompactNtp(sentNtp.seconds, sentNtp.fractions));
	// Round trip time is the age of the echoed timestamp minus the time the remote held it: 150 -
	// 50 = 100 ms. The tolerance of 1 ms below absorbs rounding in the 1/65536 s units.
	ssrcInfo.SetDelaySinceLastReceiverReport(RTC::RTP::ReportMath::MsToCompactDelay(50u));

	stream->ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);

	EXPECT_NEAR(stream->GetRtt(), 100.0f, 1.0f);
}

TEST_F(RtpStreamRecvTest, ReportAfterASequenceReSync)
{
	// After a sender restart the reports, the score and the NACKs follow the new numbering only.
	for (const auto& testCase : ReSyncCases)
	{
		auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

		for (uint32_t i = 0; i < testCase.count; ++i)
		{
			Receive(stream.get(), static_cast<uint16_t>(testCase.firstSeq + i));
		}

		// Closes the loss interval, and the Sender Report after it closes the score interval, so
		// the checks below cover only what happens from the jump on.
		delete stream->GetRtcpReceiverReport();
		ReceiveSenderReport(stream.get(), 1u, 1u, 1u);
		this->scoreChanges.clear();
		this->sentRtcp.clear();

		// Refused once, confirmed by the next one.
		EXPECT_FALSE(Receive(stream.get(), testCase.jumpSeq)) << testCase.name;

		// The casts keep the numbers in 16 bits if jumpSeq is near the wrap. Counting restarts at
		// jumpSeq + 1, so these are 10 expected and 10 received, and the refused packet is not a
		// loss.
		for (uint16_t i = 1; i <= 10u; ++i)
		{
			EXPECT_TRUE(Receive(stream.get(), static_cast<uint16_t>(testCase.jumpSeq + i)))
			  << testCase.name;
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream->GetRtcpReceiverReport());

		EXPECT_EQ(report->GetFractionLost(), 0u) << testCase.name;
		EXPECT_EQ(report->GetTotalLost(), 0) << testCase.name;
		EXPECT_EQ(report->GetLastSeq(), static_cast<uint16_t>(testCase.jumpSeq + 10u)) << testCase.name;
		// Nothing requested: no NACK, no key frame for the numbers skipped by the jump.
		EXPECT_TRUE(this->sentRtcp.empty()) << testCase.name;

		ReceiveSenderReport(stream.get(), 2u, 1u, 1u);

		EXPECT_EQ(stream->GetScore(), 10u) << testCase.name;
		EXPECT_TRUE(this->scoreChanges.empty()) << testCase.name;

		// A loss in the new numbering is requested and reported: one of ten.
		for (uint16_t i = 12; i <= 20u; ++i)
		{
			Receive(stream.get(), static_cast<uint16_t>(testCase.jumpSeq + i));
		}

		// Skipping jumpSeq + 11 gives exactly one NACK; the clock stands still here, so no retry
		// is added.
		ASSERT_EQ(this->sentRtcp.size(), 1u) << testCase.name;
		EXPECT_EQ(this->sentRtcp[0].packetType, 205u) << testCase.name;
		EXPECT_EQ(
		  this->sentRtcp[0].NackItems(),
		  (std::vector<std::pair<uint16_t, uint16_t>>{
		    { static_cast<uint16_t>(testCase.jumpSeq + 11u), 0u } }))
		  << testCase.name;

		report.reset(stream->GetRtcpReceiverReport());

		EXPECT_EQ(report->GetTotalLost(), 1) << testCase.name;
		// This interval expects 11..20, ten packets, and gets nine: 25.6 rounds to 26.
		EXPECT_EQ(report->GetFractionLost(), 26u) << testCase.name;
	}
}

TEST_F(RtpStreamRecvTest, NothingIsLostBeforeTheFirstMediaPacket)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u));

	stream->SetRtx(RtxPayloadType, RtxSsrc);

	// Nothing received at all.
	for (int i = 0; i < 2; ++i)
	{
		std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream->GetRtcpReceiverReport());

		EXPECT_EQ(report->GetTotalLost(), 0);
		EXPECT_EQ(report->GetFractionLost(), 0u);
		EXPECT_EQ(report->GetLastSeq(), 0u);
	}

	// An RTX packet first: nothing was requested, so it is refused and the media numbering has
	// not started.
	EXPECT_FALSE(ReceiveRtx(stream.get(), 1000u, 5u));

	std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream->GetRtcpReceiverReport());

	EXPECT_EQ(report->GetTotalLost(), 0);
	EXPECT_EQ(report->GetFractionLost(), 0u);
	EXPECT_EQ(report->GetLastSeq(), 0u);

	// The media packets that follow start it.
	for (uint16_t seq = 1001; seq <= 1010u; ++seq)
	{
		EXPECT_TRUE(Receive(stream.get(), seq));
	}

	report.reset(stream->GetRtcpReceiverReport());

	EXPECT_EQ(report->GetTotalLost(), 0);
	EXPECT_EQ(report->GetFractionLost(), 0u);
	// The base is 1001, the first media packet. Had the refused RTX packet started the numbering
	// at 1000, the report would show a loss.
	EXPECT_EQ(report->GetLastSeq(), 1010u);
	EXPECT_TRUE(this->sentRtcp.empty());

	// The RTX SSRC did receive it.
	std::unique_ptr<RTC::RTCP::ReceiverReport> rtxReport(stream->GetRtxRtcpReceiverReport());

	// With NACK in use the RTX stream counts a packet even when the repair is refused, unlike in
	// RtxWithoutNackIsRefused, where the number stays 0.
	EXPECT_EQ(rtxReport->GetLastSeq(), 5u);
	EXPECT_EQ(rtxReport->GetTotalLost(), 0);
}

TEST_F(RtpStreamRecvTest, CumulativeLossSaturatesInTheReport)
{
	auto stream = MakeStream(MakeStreamParams("video/VP8", MediaSsrc, 90000u, false));
	uint16_t seq{ 0u };

	// 2998 numbers per packet: 2997 lost each time, in order every time.
	for (int i = 0; i < 3000; ++i)
	{
		// A step of 2998 is below the limit of 3000, so no packet is refused, and the number wraps
		// many times on the way.
		seq = static_cast<uint16_t>(seq + 2998u);

		ASSERT_TRUE(Receive(stream.get(), seq));

		if (i % 500 == 0)
		{
			std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream->GetRtcpReceiverReport());

			// The total is a signed 24-bit field, so a value written past its maximum would read
			// back as negative.
			EXPECT_GE(report->GetTotalLost(), 0) << i;
		}
	}

	std::unique_ptr<RTC::RTCP::ReceiverReport> report(stream->GetRtcpReceiverReport());

	// 2999 x 2997 lost, past the field's largest value.
	EXPECT_EQ(report->GetTotalLost(), 0x7FFFFF);
	// Only the report is limited to 8388607; the stream itself keeps the full count of 8988003.
	// The first packet sets the base, so 3000 packets make 2999 gaps.
	EXPECT_EQ(stream->GetPacketsLost(), 2999 * 2997);
}
