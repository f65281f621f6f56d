/*
 * Drives a send stream by hand and checks what it resends, counts and reports. The fixture is the
 * stream's listener, so resends and score changes land in its vectors, where the tests read them
 * after the call. The resend tests share one path: a packet goes to the stream, its shared copy is
 * filled, Nack asks for sequence numbers, and the resent packets come back through the listener.
 * The tests advance the shared clock themselves, which makes resend windows, round-trip times and
 * report delays exact. Other tests feed in RTCP reports and requests, or read back sender reports
 * and serialized stats.
 */
#include "RTC/RTP/ReportMath.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr uint32_t MediaSsrc{ 0xAABBCCDDu };
	// Differs from MediaSsrc, so the SSRC of a resent packet tells whether it went out over RTX or
	// in its own stream.
	constexpr uint32_t RtxSsrc{ 0x01020304u };
	constexpr uint8_t RtxPayloadType{ 97u };

	// GoogleTest builds a new fixture for each test, so the vectors start empty there, but a test
	// that loops over cases has to clear them itself. Streams get a pointer to the fixture as
	// listener and must not outlive it; as locals of the test body they are gone first.
	class RtpStreamSendTest : public ::testing::Test, public RTC::RTP::RtpStreamSend::Listener
	{
	 protected:
		// Values copied out of a packet during the resend callback. A pointer would not do, since
		// the stored packet is back in its original form once the resend is over.
		struct Resent
		{
			uint32_t ssrc;
			uint8_t payloadType;
			uint16_t seq;
			uint32_t timestamp;
			// First two payload bytes (the original sequence number when RTX-encoded).
			uint16_t payloadHead;
			// Whole packet, header included: 12 + 2 + 200 = 214 for a 200-byte payload sent over
			// RTX.
			size_t length;
		};

		void OnRtpStreamScore(
		  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t score, uint8_t /*previousScore*/) override
		{
			this->scores.push_back(score);
		}

		void OnRtpStreamRetransmitRtpPacket(
		  RTC::RTP::RtpStreamSend* /*rtpStream*/, RTC::RTP::Packet* packet) override
		{
			this->resent.push_back({ packet->GetSsrc(),
			                         packet->GetPayloadType(),
			                         packet->GetSequenceNumber(),
			                         packet->GetTimestamp(),
			                         packet->GetPayloadLength() >= 2u
			                           ? Utils::Byte::Get2Bytes(packet->GetPayload(), 0)
			                           : uint16_t{ 0u },
			                         packet->GetLength() });

			// Runs while the packet still has its outgoing form, for tests that need more than
			// Resent keeps. It is unset in the other tests, and calling an empty std::function
			// would throw.
			if (this->onResend)
			{
				this->onResend(packet);
			}
		}

		std::unique_ptr<RTC::RTP::RtpStreamSend>
		MakeStream(bool useNack = true, const char* mimeType = "video/VP8")
		{
			return std::make_unique<RTC::RTP::RtpStreamSend>(
			  this, &this->shared, MakeStreamParams(mimeType, MediaSsrc, 90000u, useNack), "");
		}

		// Sends one packet; the shared copy is filled as the Consumer does.
		RTC::RTP::RtpStreamSend::ReceivePacketResult
		Send(RTC::RTP::RtpStreamSend* stream, uint16_t seq, uint32_t timestamp)
		{
			// With the 12-byte header this makes 212 bytes, the figure that the octet and byte
			// counts in the report and stats tests are built on.
			TestRtpPacket packet(MediaSsrc, 96u, seq, timestamp, 200u);
			RTC::RTP::SharedPacket sharedPacket;

			const auto result = stream->ReceivePacket(packet.get(), sharedPacket);

			if (result == RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED)
			{
				// Comes after ReceivePacket, which is given the still empty shared packet. A later
				// Nack resends from what is assigned here, so a stored packet must be filled
				// before it is asked for.
				sharedPacket.Assign(packet.get());
				this->holders.push_back(sharedPacket);
			}

			return result;
		}

		// Asks for pid and, for each set bit n of the bitmask, for pid + n + 1. So pid 3 with 0b1
		// means 3 and 4, and pid 1 with 0b1111 means 1 to 5.
		void Nack(RTC::RTP::RtpStreamSend* stream, uint16_t pid, uint16_t bitmask)
		{
			RTC::RTCP::FeedbackRtpNackPacket nack(0u, MediaSsrc);

			nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(pid, bitmask));
			stream->ReceiveNack(&nack);
		}

		// The loss total is signed because a report can carry a negative one. The fraction is in
		// 256ths, so 128 is one half. The sender report fields are left for the tests that need a
		// round-trip time.
		RTC::RTCP::ReceiverReport MakeReport(int32_t totalLost, uint8_t fractionLost = 0u)
		{
			RTC::RTCP::ReceiverReport report;

			report.SetSsrc(MediaSsrc);
			report.SetTotalLost(totalLost);
			report.SetFractionLost(fractionLost);
			report.SetJitter(77u);

			return report;
		}

		ManualShared shared;
		std::function<void(RTC::RTP::Packet*)> onResend;
		std::vector<uint8_t> scores;
		std::vector<Resent> resent;
		// Keep the shared copies alive as the other consumers would.
		std::vector<RTC::RTP::SharedPacket> holders;
	};

	using Result = RTC::RTP::RtpStreamSend::ReceivePacketResult;
} // namespace

// Checks both sides of a resend over RTX: the form that the listener sees, and the stored packet
// afterwards, which other holders may still use.
TEST_F(RtpStreamSendTest, NackResendsOverRtx)
{
	auto stream = MakeStream();

	stream->SetRtx(RtxPayloadType, RtxSsrc);

	for (uint16_t seq = 21000; seq <= 21020; ++seq)
	{
		ASSERT_EQ(Send(stream.get(), seq, seq * 3000u), Result::ACCEPTED_AND_STORED);
	}

	// Five packets from the middle of the stored range: 21006 itself and 21007 to 21010 from the
	// four bits.
	Nack(stream.get(), 21006, 0b1111);

	ASSERT_EQ(this->resent.size(), 5u);

	const uint16_t firstRtxSeq = this->resent[0].seq;

	for (size_t i = 0; i < this->resent.size(); ++i)
	{
		const auto& packet = this->resent[i];

		EXPECT_EQ(packet.ssrc, RtxSsrc);
		EXPECT_EQ(packet.payloadType, RtxPayloadType);
		// The first RTX number is read from the result and not assumed. The cast keeps the sum in
		// 16 bits, so a run that starts at 65535 goes on with 0.
		EXPECT_EQ(packet.seq, static_cast<uint16_t>(firstRtxSeq + i));
		EXPECT_EQ(packet.payloadHead, 21006u + i);
		// RTX keeps the timestamp of the original packet; only the SSRC, payload type and sequence
		// number are its own.
		EXPECT_EQ(packet.timestamp, (21006u + i) * 3000u);
		EXPECT_EQ(packet.length, 12u + 2u + 200u);
	}

	// The shared copies are the producer's packets again.
	const auto* item = stream->GetRetransmissionBuffer()->Get(21006);

	ASSERT_NE(item, nullptr);

	const auto* stored = item->sharedPacket.GetPacket();

	EXPECT_EQ(stored->GetSsrc(), MediaSsrc);
	EXPECT_EQ(stored->GetSequenceNumber(), 21006u);
	EXPECT_EQ(stored->GetPayloadType(), 96u);
	EXPECT_EQ(stored->GetPayloadLength(), 200u);
	// RTX puts the original sequence number in front of the payload. Had that not been undone,
	// this byte would be 0x52, the high byte of 21006 (0x520E).
	EXPECT_EQ(stored->GetPayload()[0], 0x11u);

	// One NACK packet counts once here, however many sequence numbers it asks for; the five are
	// counted by the next getter.
	EXPECT_EQ(stream->GetNackCount(), 1u);
	EXPECT_EQ(stream->GetNackPacketCount(), 5u);
	EXPECT_EQ(stream->GetPacketsRetransmitted(), 5u);
	EXPECT_EQ(stream->GetPacketsRepaired(), 5u);
}

TEST_F(RtpStreamSendTest, ResendLeavesTheStoredPacketAsItWas)
{
	struct ResendCase
	{
		const char* name;
		bool rtx;
		size_t payloadLength;
		uint8_t paddingLength;
	};

	// Padding is what makes restoring hard, because the RTX form leaves it out. The cases cover
	// padding with and without payload, a single padding byte, and two controls: no padding, and
	// no RTX.
	const std::vector<ResendCase> cases = {
		{ "padded, over RTX", true, 200u, 4u },
		{ "padding only, over RTX", true, 0u, 32u },
		{ "one padding byte, over RTX", true, 7u, 1u },
		{ "unpadded, over RTX", true, 200u, 0u },
		{ "padded, without RTX", false, 200u, 4u },
	};

	for (const auto& resendCase : cases)
	{
		auto stream = MakeStream();

		if (resendCase.rtx)
		{
			stream->SetRtx(RtxPayloadType, RtxSsrc);
		}

		// Header, payload 0x01 0x02 ..., padding of 0xEE bytes ending in its length.
		alignas(4) std::array<uint8_t, 1500> buffer{};
		const size_t length = 12u + resendCase.payloadLength + resendCase.paddingLength;

		// 0x80 is RTP version 2; 0xA0 adds the padding bit, which must be set exactly when padding
		// bytes follow.
		buffer[0] = resendCase.paddingLength != 0u ? 0xA0u : 0x80u;
		buffer[1] = 96u;
		Utils::Byte::Set2Bytes(buffer.data(), 2, 500u);
		Utils::Byte::Set4Bytes(buffer.data(), 4, 90000u);
		Utils::Byte::Set4Bytes(buffer.data(), 8, MediaSsrc);

		for (size_t i = 0; i < resendCase.payloadLength; ++i)
		{
			buffer[12u + i] = static_cast<uint8_t>(i + 1u);
		}

		for (size_t i = 0; i < resendCase.paddingLength; ++i)
		{
			// Fills from the end backwards, since the last byte holds the padding length: 4 gives
			// EE EE EE 04, and 1 gives just 01.
			buffer[length - 1u - i] = i == 0u ? resendCase.paddingLength : 0xEEu;
		}

		// Taken before the stream sees the packet, so the later comparison is against untouched
		// bytes.
		const std::vector<uint8_t> original(buffer.begin(), buffer.begin() + length);
		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Parse(buffer.data(), length, buffer.size()));

		ASSERT_NE(packet, nullptr) << resendCase.name;

		RTC::RTP::SharedPacket sharedPacket;

		ASSERT_EQ(stream->ReceivePacket(packet.get(), sharedPacket), Result::ACCEPTED_AND_STORED)
		  << resendCase.name;
		sharedPacket.Assign(packet.get());

		// The vector outlives the stream of each case, and the checks below index it from 0.
		this->resent.clear();
		Nack(stream.get(), 500u, 0u);

		ASSERT_EQ(this->resent.size(), 1u) << resendCase.name;

		// What goes out: the RTX form carries the original sequence number and payload, and no
		// padding.
		if (resendCase.rtx)
		{
			// The padded case goes out with 214 bytes although 216 are stored. With padding only,
			// 14 bytes are left: the header and the sequence number.
			EXPECT_EQ(this->resent[0].length, 12u + 2u + resendCase.payloadLength) << resendCase.name;
			EXPECT_EQ(this->resent[0].payloadHead, 500u) << resendCase.name;
		}
		else
		{
			// Without RTX the padding goes out too: 12 + 200 + 4 = 216.
			EXPECT_EQ(this->resent[0].length, length) << resendCase.name;
		}

		// What stays for the other holders: the packet as it was stored, byte for byte.
		const auto* stored = sharedPacket.GetPacket();
		const std::vector<uint8_t> after(stored->GetBuffer(), stored->GetBuffer() + stored->GetLength());

		// Covers the whole buffer; the checks after it cover the values the packet object keeps
		// about its padding and payload, which could be wrong even with the right bytes.
		EXPECT_EQ(after, original) << resendCase.name;
		EXPECT_EQ(stored->HasPadding(), resendCase.paddingLength != 0u) << resendCase.name;
		EXPECT_EQ(stored->GetPaddingLength(), resendCase.paddingLength) << resendCase.name;
		EXPECT_EQ(stored->GetPayloadLength(), resendCase.payloadLength) << resendCase.name;

		// A second resend finds the same packet.
		this->shared.AdvanceTimeMs(1000u);
		// A second has passed, so this request is not suppressed as a repeat. Equal lengths show
		// that the first resend left nothing behind, such as lost padding or extra RTX bytes.
		Nack(stream.get(), 500u, 0u);

		ASSERT_EQ(this->resent.size(), 2u) << resendCase.name;
		EXPECT_EQ(this->resent[1].length, this->resent[0].length) << resendCase.name;
	}
}

// The stream is built directly because it needs a MID of its own, "c1". It is shorter than the
// producer's eight characters, so writing it and putting the old one back both involve a change of
// length.
TEST_F(RtpStreamSendTest, ResendCarriesThisConsumersMid)
{
	RTC::RTP::RtpStreamSend stream(
	  this, &this->shared, MakeStreamParams("video/VP8", MediaSsrc, 90000u, true), "c1");
	TestRtpPacket packet(MediaSsrc, 96u, 100u, 1000u);
	const uint8_t producerMid[] = { 'p', 'r', 'o', 'd', 'u', 'c', 'e', 'r' };
	std::string resentMid;

	packet.SetExtensions({ { RTC::RtpHeaderExtensionType::MID, 1u, 8u, producerMid } });

	RTC::RTP::SharedPacket sharedPacket;

	ASSERT_EQ(stream.ReceivePacket(packet.get(), sharedPacket), Result::ACCEPTED_AND_STORED);
	sharedPacket.Assign(packet.get());

	const size_t storedLength = sharedPacket.GetPacket()->GetLength();

	// The MID is read inside the callback, as the stored packet has the producer's value again
	// afterwards. The lambda refers to a local string, so it must not run after this test.
	this->onResend = [&](RTC::RTP::Packet* resentPacket) { resentPacket->ReadMid(resentMid); };
	Nack(&stream, 100u, 0u);

	ASSERT_EQ(this->resent.size(), 1u);
	EXPECT_EQ(resentMid, "c1");

	std::string storedMid;

	ASSERT_TRUE(sharedPacket.GetPacket()->ReadMid(storedMid));
	EXPECT_EQ(storedMid, "producer");
	EXPECT_EQ(sharedPacket.GetPacket()->GetLength(), storedLength);
}

// The payload byte is rewritten for the resend and then restored: 0x77 goes out, 0x11 stays in the
// shared copy.
TEST_F(RtpStreamSendTest, ResendCarriesThisConsumersPayloadDescriptor)
{
	auto stream = MakeStream();
	TestRtpPacket packet(MediaSsrc, 96u, 100u, 1000u);
	RTC::RTP::SharedPacket sharedPacket;
	uint8_t resentDescriptor{ 0u };

	// Received with 0x11; this consumer sent it with 0x77.
	packet->SetPayloadDescriptorHandler(std::make_shared<TestRewritingHandler>(0x11u, 0x77u));

	// The handler is already set at this point, so the copy made by Assign carries it into the
	// resend.
	ASSERT_EQ(stream->ReceivePacket(packet.get(), sharedPacket), Result::ACCEPTED_AND_STORED);
	sharedPacket.Assign(packet.get());

	this->onResend = [&](RTC::RTP::Packet* resentPacket)
	{ resentDescriptor = resentPacket->GetPayload()[0]; };
	Nack(stream.get(), 100u, 0u);

	ASSERT_EQ(this->resent.size(), 1u);
	EXPECT_EQ(resentDescriptor, 0x77u);
	EXPECT_EQ(sharedPacket.GetPacket()->GetPayload()[0], 0x11u);
}

// Finds the exact edge of the window: a repeat after 100 ms is still suppressed, one after 101 ms
// is answered.
TEST_F(RtpStreamSendTest, ResendsWithinTheRoundTripAreSuppressed)
{
	auto stream = MakeStream();

	for (uint16_t seq = 1; seq <= 10; ++seq)
	{
		Send(stream.get(), seq, seq * 3000u);
	}

	Nack(stream.get(), 3, 0b1);
	EXPECT_EQ(this->resent.size(), 2u);

	// Within 100 ms (no RTT known): suppressed.
	this->shared.AdvanceTimeMs(100u);
	Nack(stream.get(), 3, 0b1);
	EXPECT_EQ(this->resent.size(), 2u);

	this->shared.AdvanceTimeMs(1u);
	Nack(stream.get(), 3, 0b1);
	// Two from the first request and two from the third. Index 2 is therefore packet 3, resent for
	// the second time.
	ASSERT_EQ(this->resent.size(), 4u);

	// Without RTX the packet goes out as it was sent.
	EXPECT_EQ(this->resent[2].ssrc, MediaSsrc);
	EXPECT_EQ(this->resent[2].seq, 3u);
	EXPECT_EQ(this->resent[2].payloadType, 96u);

	// Only the first resend of each counts as a repair.
	EXPECT_EQ(stream->GetPacketsRetransmitted(), 4u);
	EXPECT_EQ(stream->GetPacketsRepaired(), 2u);
	EXPECT_EQ(stream->GetNackCount(), 3u);
	// Suppressed requests count as well: three NACKs for two packets each.
	EXPECT_EQ(stream->GetNackPacketCount(), 6u);
}

TEST_F(RtpStreamSendTest, HugeRoundTripTimeFromAReportSaturates)
{
	auto stream = MakeStream();

	Send(stream.get(), 1, 1000u);

	// LSR 1 and DLSR 1: the round-trip time is about the whole NTP clock, far beyond 16 bits
	// of ms.
	auto report = MakeReport(0);

	// Both fields count in units of 1/65536 s, so together they take almost nothing off the
	// current time.
	report.SetLastSenderReport(1u);
	report.SetDelaySinceLastSenderReport(1u);
	stream->ReceiveRtcpReceiverReport(&report);
	ASSERT_GT(stream->GetRtt(), 65535.0f);

	Nack(stream.get(), 1, 0u);
	this->shared.AdvanceTimeMs(60000u);
	// 60000 ms is below the saturated limit. If the round-trip time were cut to its low 16 bits
	// instead, the window could be far shorter and the packet would go out twice.
	Nack(stream.get(), 1, 0u);

	// The second request falls within the (saturated) 65535 ms.
	EXPECT_EQ(this->resent.size(), 1u);
}

TEST_F(RtpStreamSendTest, MissingAndExpiredPacketsAreNotResent)
{
	auto stream = MakeStream();

	// 90 kHz: 2000 ms is 180000 units.
	Send(stream.get(), 1, 0u);
	Send(stream.get(), 2, 90000u);
	// Sets the reference for age. Packet 1 is 270000 units (3000 ms) behind and too old, while
	// packet 2 is 180000 units behind, exactly 2000 ms, and is still resent.
	Send(stream.get(), 4, 270000u);

	// 1 is older than 2000 ms relative to the newest, 3 was never sent, 5 not yet.
	Nack(stream.get(), 1, 0b1111);

	ASSERT_EQ(this->resent.size(), 2u);
	EXPECT_EQ(this->resent[0].seq, 2u);
	EXPECT_EQ(this->resent[1].seq, 4u);
}

// Duplicates are recognized by the stored packets. With NACK the second copy is refused and not
// counted; without it there is no buffer and both copies are accepted.
TEST_F(RtpStreamSendTest, DuplicatesAreDiscarded)
{
	auto stream = MakeStream();

	EXPECT_EQ(Send(stream.get(), 5, 1000u), Result::ACCEPTED_AND_STORED);
	EXPECT_EQ(Send(stream.get(), 5, 1000u), Result::DISCARDED);
	EXPECT_EQ(stream->GetPacketCount(), 1u);

	// Without NACK nothing is stored.
	auto plain = MakeStream(false);

	EXPECT_EQ(Send(plain.get(), 5, 1000u), Result::ACCEPTED);
	EXPECT_EQ(Send(plain.get(), 5, 1000u), Result::ACCEPTED);
	Nack(plain.get(), 5, 0u);
	EXPECT_TRUE(this->resent.empty());
	// The request is counted even though nothing could be resent.
	EXPECT_EQ(plain->GetNackCount(), 1u);
}

TEST_F(RtpStreamSendTest, SequenceResyncEmptiesTheBuffer)
{
	auto stream = MakeStream();

	for (uint16_t seq = 1; seq <= 5; ++seq)
	{
		Send(stream.get(), seq, seq * 100u);
	}

	// A large jump is refused at first; the next number in sequence confirms it. The timestamps
	// stay close together, so it is the resync and not the age limit that removes packets 1 to 5.
	EXPECT_EQ(Send(stream.get(), 20000, 1000u), Result::DISCARDED);
	EXPECT_EQ(Send(stream.get(), 20001, 1100u), Result::ACCEPTED_AND_STORED);

	Nack(stream.get(), 1, 0b1111);
	EXPECT_TRUE(this->resent.empty());
	EXPECT_EQ(stream->GetRetransmissionBuffer()->GetSize(), 1u);
}

TEST_F(RtpStreamSendTest, ClockRateZeroWithNackIsRefused)
{
	auto params = MakeStreamParams("video/VP8", MediaSsrc, 0u, true);

	// The clock rate turns timestamp distance into packet age for the retransmission buffer, so a
	// zero is rejected in the constructor, before any packet arrives.
	EXPECT_THROW(RTC::RTP::RtpStreamSend(this, &this->shared, params, ""), QuorvenalTypeError);

	// Without NACK nothing divides by it.
	params.useNack = false;

	RTC::RTP::RtpStreamSend stream(this, &this->shared, params, "");
	RTC::RTP::SharedPacket sharedPacket;

	for (uint16_t seq = 1; seq <= 3; ++seq)
	{
		TestRtpPacket packet(MediaSsrc, 96u, seq, seq);

		EXPECT_EQ(stream.ReceivePacket(packet.get(), sharedPacket), Result::ACCEPTED);
	}
}

TEST_F(RtpStreamSendTest, SenderReport)
{
	auto stream = MakeStream();

	// Nothing has been sent yet, so there is no timestamp to report.
	EXPECT_EQ(stream->GetRtcpSenderReport(this->shared.GetTimeMs()), nullptr);

	Send(stream.get(), 1, 1000000u);
	Send(stream.get(), 2, 1003000u);

	this->shared.AdvanceTimeMs(1000u);

	const uint64_t nowMs = this->shared.GetTimeMs();
	std::unique_ptr<RTC::RTCP::SenderReport> report(stream->GetRtcpSenderReport(nowMs));

	ASSERT_NE(report, nullptr);

	// The expected wall-clock time is the shared clock plus its NTP offset, the same sum the
	// report has to use.
	const auto ntp = RTC::RTP::ReportMath::MsToNtp(nowMs + this->shared.GetNtpOffsetMs());

	EXPECT_EQ(report->GetSsrc(), MediaSsrc);
	EXPECT_EQ(report->GetNtpSec(), ntp.seconds);
	EXPECT_EQ(report->GetNtpFrac(), ntp.fractions);
	// One second after the newest packet at 90 kHz.
	EXPECT_EQ(report->GetRtpTs(), 1003000u + 90000u);
	EXPECT_EQ(report->GetPacketCount(), 2u);
	// The 12-byte headers are included: 2 x 212 = 424.
	EXPECT_EQ(report->GetOctetCount(), 2u * 212u);
	ASSERT_TRUE(stream->GetLastSenderReport().has_value());
	EXPECT_EQ(stream->GetLastSenderReport()->ms, nowMs);
	EXPECT_EQ(stream->GetLastSenderReport()->rtpTimestamp, 1003000u + 90000u);

	// Silent for more than 2000 ms: no report.
	this->shared.AdvanceTimeMs(1001u);
	// The clock now stands 2001 ms after the last packet. The report made in between does not
	// count as activity.
	EXPECT_EQ(stream->GetRtcpSenderReport(this->shared.GetTimeMs()), nullptr);
}

TEST_F(RtpStreamSendTest, SenderReportFollowsTheCaptureInstant)
{
	auto stream = MakeStream();
	TestRtpPacket packet(MediaSsrc, 96u, 1u, 500000u);
	RTC::RTP::SharedPacket sharedPacket;

	// Captured 200 ms before it was sent.
	packet->SetCaptureMs(this->shared.GetTimeMs() - 200u);
	stream->ReceivePacket(packet.get(), sharedPacket);
	this->shared.AdvanceTimeMs(100u);

	std::unique_ptr<RTC::RTCP::SenderReport> report(
	  stream->GetRtcpSenderReport(this->shared.GetTimeMs()));

	ASSERT_NE(report, nullptr);
	// The RTP time runs from capture and not from sending: 200 + 100 = 300 ms at 90 units per ms
	// is 27000. Counting from the send time would give 9000.
	EXPECT_EQ(report->GetRtpTs(), 500000u + 27000u);
}

TEST_F(RtpStreamSendTest, ReceiverReportsGiveLossRttAndScore)
{
	auto stream  = MakeStream();
	uint16_t seq = 1u;

	// The counter is shared by all calls, so the batches continue as 1 to 100, 101 to 200 and so
	// on. Starting over would produce duplicates, which are not counted as sent.
	auto sendMany = [&](uint16_t count)
	{
		for (uint16_t i = 0; i < count; ++i, ++seq)
		{
			Send(stream.get(), seq, seq * 3000u);
		}
	};

	sendMany(100u);

	// Our Sender Report went out 120 ms ago and was held 20 ms by the receiver.
	const auto sentNtp =
	  RTC::RTP::ReportMath::MsToNtp(this->shared.GetTimeMs() - 120u + this->shared.GetNtpOffsetMs());
	auto report = MakeReport(0);

	report.SetLastSenderReport(RTC::RTP::ReportMath::CompactNtp(sentNtp.seconds, sentNtp.fractions));
	report.SetDelaySinceLastSenderReport(RTC::RTP::ReportMath::MsToCompactDelay(20u));
	stream->ReceiveRtcpReceiverReport(&report);

	// 120 ms minus the 20 ms held. The tolerance allows for rounding to units of 1/65536 s.
	EXPECT_NEAR(stream->GetRtt(), 100.0f, 1.0f);
	EXPECT_EQ(stream->GetJitter(), 77.0f);
	// Without loss the score stays at 10, and the listener hears of changes only.
	EXPECT_TRUE(this->scores.empty());

	// Half of the next 100 lost: (50/100)^4 x 10 rounds to 1; history 10, 1.
	sendMany(100u);
	auto lossy = MakeReport(50, 128u);

	stream->ReceiveRtcpReceiverReport(&lossy);
	EXPECT_EQ(stream->GetPacketsLost(), 50);
	EXPECT_EQ(stream->GetFractionLost(), 128u);
	// Newer values weigh more: weights 1 and 2 give (10 + 2) / 3 = 4, where a plain mean would be
	// 5.5.
	EXPECT_EQ(this->scores, (std::vector<uint8_t>{ 4u }));

	// Nothing sent since: counts as 10.
	auto same = MakeReport(50);

	stream->ReceiveRtcpReceiverReport(&same);
	// The history is now 10, 1, 10, and weights 1, 2, 3 give (10 + 2 + 30) / 6 = 7.
	EXPECT_EQ(this->scores.back(), 7u);

	// A negative cumulative loss (duplicates) is taken as 0.
	sendMany(10u);
	auto negative = MakeReport(-5);

	stream->ReceiveRtcpReceiverReport(&negative);
	// The getter returns the loss as reported, without the limit at 0.
	EXPECT_EQ(stream->GetPacketsLost(), -5);
}

TEST_F(RtpStreamSendTest, ReportedJitterSaturatesInTheStats)
{
	auto stream = MakeStream();
	auto report = MakeReport(0);

	// float(0xFFFFFFFF) is 2^32, one past the 32-bit range.
	report.SetJitter(0xFFFFFFFFu);
	stream->ReceiveRtcpReceiverReport(&report);

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(stream->FillBufferStats(builder));

	const auto* stats =
	  flatbuffers::GetRoot<FBS::RtpStream::RtpStreamStats>(builder.GetBufferPointer());

	// The jitter is held as a float. Converting 2^32 back to 32 bits is undefined in C++, so it
	// has to be limited to the maximum first.
	EXPECT_EQ(stats->data_as_SendStats()->base()->data_as_BaseStats()->jitter(), 0xFFFFFFFFu);
}

TEST_F(RtpStreamSendTest, KeyFrameRequestCounters)
{
	auto stream = MakeStream();

	stream->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI);
	stream->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR);
	stream->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR);
	// SLI changes neither counter.
	stream->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::SLI);

	EXPECT_EQ(stream->GetPliCount(), 1u);
	EXPECT_EQ(stream->GetFirCount(), 2u);
}

TEST_F(RtpStreamSendTest, SdesAndDelaySinceLastRr)
{
	auto stream = MakeStream();
	std::unique_ptr<RTC::RTCP::SdesChunk> chunk(stream->GetRtcpSdesChunk());

	EXPECT_EQ(chunk->GetSsrc(), MediaSsrc);

	EXPECT_EQ(stream->GetRtcpXrDelaySinceLastRrSsrcInfo(this->shared.GetTimeMs()), nullptr);

	RTC::RTCP::ReceiverReferenceTime rrt;

	rrt.SetNtpSec(0x00011234u);
	rrt.SetNtpFrac(0x56780000u);
	stream->ReceiveRtcpXrReceiverReferenceTime(&rrt);
	this->shared.AdvanceTimeMs(250u);

	std::unique_ptr<RTC::RTCP::DelaySinceLastRr::SsrcInfo> ssrcInfo(
	  stream->GetRtcpXrDelaySinceLastRrSsrcInfo(this->shared.GetTimeMs()));

	ASSERT_NE(ssrcInfo, nullptr);
	EXPECT_EQ(ssrcInfo->GetSsrc(), MediaSsrc);
	// The compact form is the middle 32 bits of the NTP time: the low half of the seconds, 0x1234,
	// then the high half of the fraction, 0x5678.
	EXPECT_EQ(ssrcInfo->GetLastReceiverReport(), 0x12345678u);
	// 250 ms in units of 1/65536 s: 65536 / 4.
	EXPECT_EQ(ssrcInfo->GetDelaySinceLastReceiverReport(), 16384u);
}

TEST_F(RtpStreamSendTest, PauseClearsTheBufferAndStats)
{
	auto stream = MakeStream();

	for (uint16_t seq = 1; seq <= 5; ++seq)
	{
		Send(stream.get(), seq, seq * 100u);
	}

	// Drops the stored packets but keeps the counters: the stats below still show 5 packets and
	// 1060 bytes, and the NACK that found nothing is counted.
	stream->Pause();
	Nack(stream.get(), 1, 0b1111);
	EXPECT_TRUE(this->resent.empty());

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(stream->FillBufferStats(builder));

	const auto* stats =
	  flatbuffers::GetRoot<FBS::RtpStream::RtpStreamStats>(builder.GetBufferPointer());

	// Checked first, because the typed accessor returns null when the union holds another type.
	ASSERT_EQ(stats->data_type(), FBS::RtpStream::RtpStreamStatsData::SendStats);
	EXPECT_EQ(stats->data_as_SendStats()->packet_count(), 5u);
	EXPECT_EQ(stats->data_as_SendStats()->byte_count(), 5u * 212u);
	EXPECT_EQ(stats->data_as_SendStats()->base()->data_as_BaseStats()->nack_count(), 1u);
}
