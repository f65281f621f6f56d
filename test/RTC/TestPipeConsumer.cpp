#include "RTC/Consumer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "test/RTC/ConsumerFixture.hpp"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace TestBodies;
using Method = FBS::Request::RequestMethod;

namespace
{
	// A pipe consumer of a producer with three streams by SSRC.
	class PipeConsumerTest : public ConsumerFixture
	{
	 protected:
		static constexpr uint32_t ProducerSsrcs[]{ 0x11110010u, 0x11110011u, 0x11110012u };

		RTC::Consumer* PipeConsumer(bool connect = true)
		{
			this->producer = MakeRoutedProducer(ThreeStreamSpec());

			// Every stream exists.
			for (const uint32_t ssrc : ProducerSsrcs)
			{
				Receive(this->producer, "vp8_00.rtp", 9000u, 9000u, ssrc);
			}

			auto* consumer = MakeConsumer(PipeConsumeSpec(), this->producer);

			if (connect)
			{
				consumer->TransportConnected();
			}

			return consumer;
		}

		// A packet of stream `idx` with that sequence number, as timestamp too.
		void Send(size_t idx, const char* name, uint16_t seq, bool delta = false)
		{
			auto packet = Fixture(name, {}, ProducerSsrcs[idx], seq);

			packet->SetTimestamp(seq);

			if (delta)
			{
				Delta(packet.get());
			}

			this->producer->ReceiveRtpPacket(packet.get());
		}

		// The sent packets of one output SSRC: (sequence number, timestamp, marker).
		std::vector<std::tuple<uint16_t, uint32_t, bool>> SentOn(uint32_t ssrc) const
		{
			std::vector<std::tuple<uint16_t, uint32_t, bool>> packets;

			for (const auto& packet : this->consumerListener.sent)
			{
				if (packet.ssrc == ssrc)
				{
					packets.emplace_back(packet.seq, packet.timestamp, packet.marker);
				}
			}

			return packets;
		}

		uint16_t nextSeq{ 9100u };
	};
} // namespace

// Connecting asks for a key frame of every stream; each stream then waits for its own key
// frame, numbers its packets on its own and keeps the marker bits as they came.
TEST_F(PipeConsumerTest, StreamsSynchroniseOnTheirOwn)
{
	auto* consumer = PipeConsumer(false);

	consumer->TransportConnected();

	EXPECT_EQ(
	  this->consumerListener.keyFrameRequests,
	  (std::vector<uint32_t>{ PipeMappedSsrcs[0], PipeMappedSsrcs[1], PipeMappedSsrcs[2] }));

	Send(0u, "vp8_00.rtp", 9001u, /*delta*/ true);
	Send(0u, "vp8_01.rtp", 9002u);
	Send(1u, "vp8_03.rtp", 9001u);
	Send(1u, "vp8_05.rtp", 9002u);

	EXPECT_TRUE(SentOn(PipeSsrcs[0]).empty()) << "stream 0 waits for its key frame";
	ASSERT_EQ(SentOn(PipeSsrcs[1]).size(), 2u);

	// Stream 0's key frame; the packet of the next frame overtook it.
	Send(0u, "vp8_04.rtp", 9005u);
	Send(0u, "vp8_03.rtp", 9004u);
	Send(0u, "vp8_05.rtp", 9006u);

	const auto stream0 = SentOn(PipeSsrcs[0]);
	const auto stream1 = SentOn(PipeSsrcs[1]);

	ASSERT_EQ(stream0.size(), 3u);

	for (const auto& [packets, origins, markers] :
	     { std::tuple{ stream0,
	                   std::vector<uint32_t>{ 9004u, 9005u, 9006u },
	                   std::vector<bool>{ false, false, true } },
	       std::tuple{
	         stream1, std::vector<uint32_t>{ 9001u, 9002u }, std::vector<bool>{ false, true } } })
	{
		for (size_t idx = 0u; idx < packets.size(); ++idx)
		{
			EXPECT_EQ(std::get<0>(packets[idx]), static_cast<uint16_t>(std::get<0>(packets[0]) + idx));
			EXPECT_EQ(std::get<1>(packets[idx]), origins[idx]);
			EXPECT_EQ(std::get<2>(packets[idx]), markers[idx]);
		}
	}

	EXPECT_TRUE(SentOn(PipeSsrcs[2]).empty());
}

// Disconnecting and pausing lower every stream's sync flag; connecting and resuming raise them
// all again, so each stream re-synchronises on its next key frame.
TEST_F(PipeConsumerTest, ReconnectAndResumeWaitForKeyFramesAgain)
{
	auto* consumer = PipeConsumer();

	Send(0u, "vp8_03.rtp", 9001u);
	Send(1u, "vp8_03.rtp", 9001u);

	ASSERT_EQ(this->consumerListener.sent.size(), 2u);

	for (const auto& [leave, back] :
	     std::vector<std::pair<std::function<void()>, std::function<void()>>>{
	       { [consumer]() { consumer->TransportDisconnected(); },
	         [consumer]() { consumer->TransportConnected(); } },
	       { [&]() { Request(consumer, Method::CONSUMER_PAUSE); },
	         [&]() { Request(consumer, Method::CONSUMER_RESUME); } } })
	{
		const size_t sentBefore = this->consumerListener.sent.size();

		leave();
		Send(0u, "vp8_04.rtp", this->nextSeq++);
		back();
		Send(0u, "vp8_04.rtp", this->nextSeq++);
		Send(1u, "vp8_04.rtp", this->nextSeq++);

		EXPECT_EQ(this->consumerListener.sent.size(), sentBefore) << "both wait again";

		Send(1u, "vp8_03.rtp", this->nextSeq++);

		EXPECT_EQ(this->consumerListener.sent.size(), sentBefore + 1u);
		EXPECT_EQ(this->consumerListener.sent.back().ssrc, PipeSsrcs[1]);
	}
}

// An audio pipe consumer forwards from the first packet and asks for no key frame.
TEST_F(PipeConsumerTest, AudioForwardsAtOnce)
{
	this->producer = MakeRoutedProducer(AudioSpec());

	auto consume = AudioConsumeSpec();

	consume.type = 3u;

	MakeConsumer(consume, this->producer)->TransportConnected();

	EXPECT_TRUE(this->consumerListener.keyFrameRequests.empty());

	Receive(this->producer, "opus_00.rtp", 100u, 100u);
	Receive(this->producer, "opus_01.rtp", 101u, 101u);

	const auto sent = SentOn(ConsumerAudioSsrc);

	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(std::get<0>(sent[1]), static_cast<uint16_t>(std::get<0>(sent[0]) + 1u));
}

// A NACK goes to the stream of its media SSRC; one for an SSRC the consumer does not send is
// dropped.
TEST_F(PipeConsumerTest, NackReachesTheStreamOfItsSsrc)
{
	auto* consumer = PipeConsumer();

	Send(0u, "vp8_03.rtp", 9001u);
	Send(1u, "vp8_03.rtp", 9001u);

	const auto stream1 = SentOn(PipeSsrcs[1]);

	ASSERT_EQ(stream1.size(), 1u);

	for (const uint32_t mediaSsrc : { PipeSsrcs[1], 0x12345678u })
	{
		RTC::RTCP::FeedbackRtpNackPacket nack(0u, mediaSsrc);

		nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(std::get<0>(stream1[0]), 0u));
		consumer->ReceiveNack(&nack);
	}

	// Stream 1 has no RTX: the packet goes again as it was sent.
	ASSERT_EQ(this->consumerListener.retransmitted.size(), 1u);
	EXPECT_EQ(this->consumerListener.retransmitted[0].ssrc, PipeSsrcs[1]);
	EXPECT_EQ(this->consumerListener.retransmitted[0].seq, std::get<0>(stream1[0]));
	EXPECT_EQ(consumer->GetRtpStreams()[0]->GetNackCount(), 0u);
	EXPECT_EQ(consumer->GetRtpStreams()[1]->GetNackCount(), 1u);
}

// A sender report for every stream that sent; a pipe consumer may report again within the same
// millisecond, which another consumer may not.
TEST_F(PipeConsumerTest, ReportsEveryStream)
{
	auto* consumer = PipeConsumer();
	auto* simple   = MakeConsumer(VideoConsumeSpec(), nullptr, "simple");

	Send(0u, "vp8_03.rtp", 9001u);
	Send(2u, "vp8_03.rtp", 9001u);

	for (const bool again : { false, true })
	{
		SCOPED_TRACE(again);

		RTC::RTCP::CompoundPacket compound;
		RTC::RTCP::CompoundPacket simpleCompound;

		EXPECT_TRUE(consumer->GetRtcp(&compound, this->shared->GetTimeMs()));
		EXPECT_TRUE(simple->GetRtcp(&simpleCompound, this->shared->GetTimeMs()));
		EXPECT_EQ(compound.GetSenderReportCount(), 2u);
	}

	RTC::RTCP::CompoundPacket later;

	this->shared->AdvanceTimeMs(1u);

	EXPECT_TRUE(consumer->GetRtcp(&later, this->shared->GetTimeMs()));
	EXPECT_EQ(later.GetSenderReportCount(), 0u) << "within the interval";
}

// A packet of an SSRC that the consumer was not given is dropped with a warning, not a crash.
TEST_F(PipeConsumerTest, PacketOfAnUnknownStreamIsDropped)
{
	PipeConsumer();

	std::string warnings = CaptureLog([this]() { Inject("vp8_03.rtp", 100u, 101u, 0xDEADBEEFu); });

	EXPECT_TRUE(this->consumerListener.sent.empty());
	EXPECT_NE(
	  warnings.find("no stream for the packet's SSRC, dropping it [ssrc:3735928559]"),
	  std::string::npos)
	  << warnings;
}
