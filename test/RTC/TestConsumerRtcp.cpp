#include "RTC/Consumer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/ExtendedReportPacket.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SdesPacket.hpp"
#include "RTC/RTCP/SenderReportPacket.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/ReportMath.hpp"
#include "test/RTC/ConsumerFixture.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace TestBodies;
using Method      = FBS::Request::RequestMethod;
using Event       = FBS::Notification::NotificationEvent;
using MessageType = RTC::RTCP::FeedbackPs::MessageType;

namespace
{
	// What a compound packet carries, parsed back from its bytes.
	struct RtcpContent
	{
		struct SenderReport
		{
			uint32_t ssrc;
			uint32_t packetCount;
			uint32_t octetCount;
			uint32_t ntpSec;
			uint32_t ntpFrac;
		};

		struct DelaySinceLastRr
		{
			uint32_t ssrc;
			uint32_t lastReceiverReport;
		};

		std::vector<SenderReport> senderReports;
		std::vector<std::pair<uint32_t, std::string>> cnames;
		std::vector<DelaySinceLastRr> delaySinceLastRrs;
	};

	RtcpContent Content(RTC::RTCP::CompoundPacket& compound)
	{
		RtcpContent content;

		// A compound packet without reports is never sent (nor serialisable).
		if (compound.GetSenderReportCount() == 0u && compound.GetReceiverReportCount() == 0u)
		{
			return content;
		}

		std::vector<uint8_t> bytes(compound.GetSize());

		compound.Serialize(bytes.data());

		auto* first = RTC::RTCP::Packet::Parse(bytes.data(), bytes.size());

		for (auto* packet = first; packet; packet = packet->GetNext())
		{
			switch (packet->GetType())
			{
			case RTC::RTCP::Type::SR:
			{
				for (const auto* report : static_cast<RTC::RTCP::SenderReportPacket*>(packet)->GetReports())
				{
					content.senderReports.push_back({ report->GetSsrc(),
					                                  report->GetPacketCount(),
					                                  report->GetOctetCount(),
					                                  report->GetNtpSec(),
					                                  report->GetNtpFrac() });
				}

				break;
			}

			case RTC::RTCP::Type::SDES:
			{
				for (const auto* chunk : static_cast<RTC::RTCP::SdesPacket*>(packet)->GetChunks())
				{
					for (const auto* item : chunk->GetItems())
					{
						content.cnames.emplace_back(
						  chunk->GetSsrc(), std::string(item->GetValue(), item->GetLength()));
					}
				}

				break;
			}

			case RTC::RTCP::Type::XR:
			{
				for (const auto* block :
				     static_cast<RTC::RTCP::ExtendedReportPacket*>(packet)->GetReports())
				{
					if (block->GetType() != RTC::RTCP::ExtendedReportBlock::Type::DLRR)
					{
						continue;
					}

					for (const auto* info :
					     static_cast<const RTC::RTCP::DelaySinceLastRr*>(block)->GetSsrcInfos())
					{
						content.delaySinceLastRrs.push_back({ info->GetSsrc(), info->GetLastReceiverReport() });
					}
				}

				break;
			}

			default:
			{
				break;
			}
			}
		}

		while (first)
		{
			auto* next = first->GetNext();

			delete first;
			first = next;
		}

		return content;
	}

	class ConsumerRtcpTest : public ConsumerFixture
	{
	 protected:
		// Video packets 9001, 9002... of one frame each into the producer, one per `stepMs` of the
		// clock.
		void SendVideo(size_t count, uint64_t stepMs = 0u)
		{
			for (size_t idx = 0u; idx < count; ++idx)
			{
				const uint16_t seq = this->nextSeq++;

				Receive(this->producer, idx == 0u ? "vp8_03.rtp" : "vp8_04.rtp", seq, seq * 3000u);
				this->shared->AdvanceTimeMs(stepMs);
			}
		}

		RtcpContent Rtcp(RTC::Consumer* consumer, bool* fitted = nullptr)
		{
			RTC::RTCP::CompoundPacket compound;
			const bool result = consumer->GetRtcp(&compound, this->shared->GetTimeMs());

			if (fitted)
			{
				*fitted = result;
			}

			return Content(compound);
		}

		void Nack(RTC::Consumer* consumer, uint32_t mediaSsrc, uint16_t pid, uint16_t bitmask = 0u)
		{
			RTC::RTCP::FeedbackRtpNackPacket nack(0u, mediaSsrc);

			nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(pid, bitmask));
			consumer->ReceiveNack(&nack);
		}

		uint16_t nextSeq{ 9001u };
	};
} // namespace

// A PLI or FIR from the remote is counted on its stream and, while the consumer is active, asks
// the producer for a key frame: a pipe consumer for every stream. Audio consumers ignore them.
TEST_F(ConsumerRtcpTest, KeyFrameRequestsFromTheRemote)
{
	struct Case
	{
		const char* name;
		std::function<RTC::Consumer*()> make;
		bool connect;
		MessageType messageType;
		uint32_t ssrc;
		std::vector<uint32_t> requested;
		uint64_t plis;
		uint64_t firs;
	};

	const auto video = [this]() { return VideoConsumer(false); };

	const std::vector<Case> cases{
		{ "PLI", video, true, MessageType::PLI, ConsumerSsrc, { VideoMappedSsrc }, 1u, 0u },
		{ "FIR", video, true, MessageType::FIR, ConsumerSsrc, { VideoMappedSsrc }, 0u, 1u },
		{ "not active: counted only", video, false, MessageType::PLI, ConsumerSsrc, {}, 1u, 0u },
		{ "audio",
		  [this]() { return AudioConsumer(); },
		  true,
		  MessageType::PLI,
		  ConsumerAudioSsrc,
		  {},
		  0u,
		  0u },
		{ "pipe: every stream",
		  [this]() { return MakeConsumer(PipeConsumeSpec(), MakeRoutedProducer(ThreeStreamSpec())); },
		  true,
		  MessageType::PLI,
		  PipeSsrcs[1],
		  { PipeMappedSsrcs[0], PipeMappedSsrcs[1], PipeMappedSsrcs[2] },
		  1u,
		  0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto* consumer = FreshConsumer(c.make, c.connect);

		consumer->ReceiveKeyFrameRequest(c.messageType, c.ssrc);

		EXPECT_EQ(this->consumerListener.keyFrameRequests, c.requested);

		const RTC::RTP::RtpStreamSend* stream{ nullptr };

		for (const auto* candidate : consumer->GetRtpStreams())
		{
			if (candidate->GetSsrc() == c.ssrc)
			{
				stream = candidate;
			}
		}

		ASSERT_NE(stream, nullptr);
		EXPECT_EQ(stream->GetPliCount(), c.plis);
		EXPECT_EQ(stream->GetFirCount(), c.firs);
	}
}

// Key-frame requests of the remote while the producer's request is outstanding reach the
// producer's endpoint as one PLI.
TEST_F(ConsumerRtcpTest, RemoteKeyFrameRequestsReachTheProducerOncePerWait)
{
	auto* consumer  = VideoConsumer();
	const auto plis = [this]()
	{
		size_t count{ 0u };

		for (const auto& bytes : this->fanOut.sentRtcp)
		{
			count += bytes[1] == 206u && (bytes[0] & 0x1Fu) == 1u ? 1u : 0u;
		}

		return count;
	};
	const size_t before = plis();

	consumer->ReceiveKeyFrameRequest(MessageType::PLI, ConsumerSsrc);
	consumer->ReceiveKeyFrameRequest(MessageType::FIR, ConsumerSsrc);
	consumer->ReceiveKeyFrameRequest(MessageType::PLI, ConsumerSsrc);

	EXPECT_EQ(this->consumerListener.keyFrameRequests.size(), 4u) << "connect and three requests";
	EXPECT_EQ(plis(), before) << "the connect's request is still outstanding";

	// The key frame ends the wait; the next request goes out.
	SendVideo(1u);
	consumer->ReceiveKeyFrameRequest(MessageType::PLI, ConsumerSsrc);

	EXPECT_EQ(plis(), before + 1u);
}

// A NACK resends the stored packets as this consumer sent them: over RTX with the original
// sequence number in front of the payload, or as they were without RTX; a paused consumer does
// not answer.
TEST_F(ConsumerRtcpTest, NackIsAnsweredFromTheRetransmissionBuffer)
{
	struct Case
	{
		const char* name;
		bool rtx;
		bool pause;
	};

	const std::vector<Case> cases{
		{ "over RTX", true, false },
		{ "without RTX", false, false },
		{ "paused", true, true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reset();
		this->nextSeq = 9001u;

		auto spec = VideoConsumeSpec();

		if (!c.rtx)
		{
			spec.rtpParameters->codecs->pop_back();
			(*spec.rtpParameters->encodings)[0].rtxSsrc.reset();
		}

		auto* consumer = VideoConsumer(true, spec);

		SendVideo(3u);

		const auto sent = this->consumerListener.sent;

		ASSERT_EQ(sent.size(), 3u);

		if (c.pause)
		{
			Request(consumer, Method::CONSUMER_PAUSE);
		}

		// The second and third packet.
		Nack(consumer, ConsumerSsrc, sent[1].seq, 0b1u);

		const auto& resent = this->consumerListener.retransmitted;

		if (c.pause)
		{
			EXPECT_TRUE(resent.empty());
			EXPECT_EQ(consumer->GetRtpStreams()[0]->GetNackCount(), 0u);

			continue;
		}

		ASSERT_EQ(resent.size(), 2u);

		for (size_t idx = 0u; idx < resent.size(); ++idx)
		{
			const auto& original = sent[idx + 1u];

			EXPECT_EQ(resent[idx].mid, "c1");
			EXPECT_EQ(resent[idx].timestamp, original.timestamp);

			if (c.rtx)
			{
				EXPECT_EQ(resent[idx].ssrc, ConsumerRtxSsrc);
				EXPECT_EQ(resent[idx].payloadType, 102u);
				EXPECT_EQ(resent[idx].rtxOsn, original.seq);
				EXPECT_EQ(resent[idx].bytes.size(), original.bytes.size() + 2u);
			}
			else
			{
				EXPECT_EQ(resent[idx].bytes, original.bytes);
			}
		}

		EXPECT_EQ(consumer->GetRtpStreams()[0]->GetNackCount(), 1u);
		EXPECT_EQ(consumer->GetRtpStreams()[0]->GetNackPacketCount(), 2u);
	}
}

// Sender reports with their SDES chunk once the stream has sent, about once per interval (15 %
// early is enough), with a DLRR block once the remote sent its reference time.
TEST_F(ConsumerRtcpTest, SenderReportsSdesAndDlrr)
{
	auto* consumer = VideoConsumer();

	// Nothing sent yet: no report.
	EXPECT_TRUE(Rtcp(consumer).senderReports.empty());

	this->shared->AdvanceTimeMs(1000u);
	SendVideo(3u);

	auto content = Rtcp(consumer);

	ASSERT_EQ(content.senderReports.size(), 1u);
	EXPECT_EQ(content.senderReports[0].ssrc, ConsumerSsrc);
	EXPECT_EQ(content.senderReports[0].packetCount, 3u);
	EXPECT_EQ(content.senderReports[0].octetCount, consumer->GetRtpStreams()[0]->GetBytes());
	EXPECT_EQ(
	  content.cnames,
	  (std::vector<std::pair<uint32_t, std::string>>{ { ConsumerSsrc, "consumer-cname" } }));
	EXPECT_TRUE(content.delaySinceLastRrs.empty());

	// Right after a report nothing more.
	SendVideo(1u);

	EXPECT_TRUE(Rtcp(consumer).senderReports.empty());

	RTC::RTCP::ReceiverReferenceTime rrt;

	rrt.SetNtpSec(0x01020304u);
	rrt.SetNtpFrac(0x05060708u);
	consumer->ReceiveRtcpXrReceiverReferenceTime(&rrt);
	this->shared->AdvanceTimeMs(1000u);
	SendVideo(1u);

	content = Rtcp(consumer);

	ASSERT_EQ(content.delaySinceLastRrs.size(), 1u);
	EXPECT_EQ(content.delaySinceLastRrs[0].ssrc, ConsumerSsrc);
	EXPECT_EQ(content.delaySinceLastRrs[0].lastReceiverReport, 0x03040506u);
}

// Reports go out about once per interval: 15 % early is enough.
TEST_F(ConsumerRtcpTest, ReportInterval)
{
	struct Case
	{
		uint64_t elapsedMs;
		bool reports;
	};

	for (const auto& c :
	     std::vector<Case>{ { 850u, false }, { 869u, false }, { 870u, true }, { 1500u, true } })
	{
		SCOPED_TRACE(c.elapsedMs);
		Reset();

		auto* consumer = VideoConsumer();

		SendVideo(1u);

		ASSERT_EQ(Rtcp(consumer).senderReports.size(), 1u);

		this->shared->AdvanceTimeMs(c.elapsedMs);
		SendVideo(1u);

		EXPECT_EQ(Rtcp(consumer).senderReports.size(), c.reports ? 1u : 0u);
	}
}

// A compound packet without room takes nothing and leaves the interval alone, so that the
// transport's next compound packet gets the reports at once.
TEST_F(ConsumerRtcpTest, FullCompoundPacket)
{
	auto* consumer = VideoConsumer();

	SendVideo(1u);

	RTC::RTCP::CompoundPacket compound;

	for (uint32_t ssrc = 1u;; ++ssrc)
	{
		auto* report = new RTC::RTCP::SenderReport();
		auto* chunk  = new RTC::RTCP::SdesChunk(ssrc);

		report->SetSsrc(ssrc);
		chunk->AddItem(
		  new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::CNAME, 14u, "consumer-cname"));

		if (!compound.AddSenderReports({ report }, { chunk }, {}))
		{
			break;
		}
	}

	const size_t reports = compound.GetSenderReportCount();

	EXPECT_FALSE(consumer->GetRtcp(&compound, this->shared->GetTimeMs()));
	EXPECT_EQ(compound.GetSenderReportCount(), reports);

	bool fitted{ false };

	EXPECT_EQ(Rtcp(consumer, &fitted).senderReports.size(), 1u);
	EXPECT_TRUE(fitted);
}

// Receiver reports feed the send stream: round-trip time from the sender report they answer,
// loss, the score (with its event) and the worst fraction lost, which an inactive consumer
// reports as 0. A report about another SSRC changes nothing.
TEST_F(ConsumerRtcpTest, ReceiverReportsRttLossAndScore)
{
	auto* consumer = VideoConsumer();

	SendVideo(20u, 10u);

	const auto content = Rtcp(consumer);

	ASSERT_EQ(content.senderReports.size(), 1u);

	this->shared->AdvanceTimeMs(120u);

	RTC::RTCP::ReceiverReport foreign;

	foreign.SetSsrc(0x12345678u);
	foreign.SetFractionLost(255u);
	consumer->ReceiveRtcpReceiverReport(&foreign);

	EXPECT_EQ(consumer->GetWorstRemoteFractionLost(), 0u);
	EXPECT_EQ(consumer->GetRtt(), 0.0f);

	const size_t scoreEvents = NotificationsOf("consumer", Event::CONSUMER_SCORE).size();
	RTC::RTCP::ReceiverReport report;

	report.SetSsrc(ConsumerSsrc);
	report.SetTotalLost(10);
	report.SetFractionLost(128u);
	report.SetLastSenderReport(RTC::RTP::ReportMath::CompactNtp(
	  content.senderReports[0].ntpSec, content.senderReports[0].ntpFrac));
	// 20 ms held by the remote.
	report.SetDelaySinceLastSenderReport(20u * 65536u / 1000u);
	consumer->ReceiveRtcpReceiverReport(&report);

	EXPECT_NEAR(consumer->GetRtt(), 100.0f, 1.0f);
	EXPECT_EQ(consumer->GetWorstRemoteFractionLost(), 128u);
	EXPECT_EQ(consumer->GetRtpStreams()[0]->GetPacketsLost(), 10);
	EXPECT_LT(consumer->GetRtpStreams()[0]->GetScore(), 10u);

	const auto scores = NotificationsOf("consumer", Event::CONSUMER_SCORE);

	ASSERT_EQ(scores.size(), scoreEvents + 1u);
	EXPECT_EQ(
	  scores.back()->body_as_Consumer_ScoreNotification()->score()->score(),
	  consumer->GetRtpStreams()[0]->GetScore());

	Request(consumer, Method::CONSUMER_PAUSE);

	EXPECT_EQ(consumer->GetWorstRemoteFractionLost(), 0u);
}

// The bitrate interface: a simple video consumer takes its whole stream in one step per round,
// wants at least its encoding's maximum, and asks for nothing once paused; audio and pipe
// consumers stay out.
TEST_F(ConsumerRtcpTest, BitrateInterface)
{
	auto spec = VideoConsumeSpec();

	auto* consumer = VideoConsumer(true, spec);

	SendVideo(20u, 50u);
	consumer->SetExternallyManagedBitrate();

	const uint32_t streamBitrate =
	  this->producer->GetRtpStreams().begin()->first->GetBitrate(this->shared->GetTimeMs());

	ASSERT_GT(streamBitrate, 0u);
	EXPECT_EQ(consumer->GetBitratePriority(), 1u);

	Request(
	  consumer,
	  Method::CONSUMER_SET_PRIORITY,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  {
		  return std::make_pair(
		    FBS::Request::RequestBody::Consumer_SetPriorityRequest,
		    FBS::Consumer::CreateSetPriorityRequest(builder, 3u).Union());
	  });

	EXPECT_EQ(consumer->GetBitratePriority(), 3u);
	EXPECT_EQ(consumer->IncreaseLayer(1000000000u, false), streamBitrate);
	EXPECT_EQ(consumer->IncreaseLayer(1000000000u, false), 0u) << "once per round";

	consumer->ApplyLayers();

	EXPECT_EQ(consumer->IncreaseLayer(1000u, true), 1000u) << "capped by the offer";

	consumer->ApplyLayers();

	EXPECT_EQ(consumer->GetDesiredBitrate(), streamBitrate);
	EXPECT_EQ(this->consumerListener.needZeroBitrate, 0u);

	Request(consumer, Method::CONSUMER_PAUSE);

	EXPECT_EQ(this->consumerListener.needZeroBitrate, 1u);
	EXPECT_EQ(consumer->GetBitratePriority(), 0u);
	EXPECT_EQ(consumer->GetDesiredBitrate(), 0u);

	// The encoding's maximum is the least it wants.
	auto capped = VideoConsumeSpec();

	(*capped.rtpParameters->encodings)[0].maxBitrate = 1500000u;

	auto* wanting = MakeConsumer(capped, this->producer, "capped");

	wanting->TransportConnected();
	wanting->SetExternallyManagedBitrate();

	EXPECT_EQ(wanting->GetDesiredBitrate(), 1500000u);

	// Audio and pipe consumers.
	auto* audio = MakeConsumer(AudioConsumeSpec(), nullptr, "audio");
	auto* pipe  = MakeConsumer(PipeConsumeSpec(), nullptr, "pipe");

	for (auto* other : { audio, pipe })
	{
		other->TransportConnected();
		other->SetExternallyManagedBitrate();
	}

	EXPECT_EQ(audio->GetBitratePriority(), 0u);
	EXPECT_EQ(audio->GetDesiredBitrate(), 0u);
	EXPECT_EQ(pipe->IncreaseLayer(1000000u, false), 0u);
	EXPECT_EQ(pipe->GetDesiredBitrate(), 0u);

	Request(audio, Method::CONSUMER_PAUSE);

	EXPECT_EQ(this->consumerListener.needZeroBitrate, 1u) << "audio takes no bitrate share";
}

// A producer stream watched for inactivity that went silent (score 0) offers nothing.
TEST_F(ConsumerRtcpTest, SilentStreamOffersNoBitrate)
{
	this->producer = MakeRoutedProducer(ThreeStreamSpec());

	Receive(this->producer, "vp8_03.rtp", 9000u, std::nullopt, 0x11110010u);

	auto spec = VideoConsumeSpec();

	spec.consumableEncodings = Encodings({ PipeMappedSsrcs[0] });

	auto* consumer = MakeConsumer(spec, this->producer);

	consumer->TransportConnected();
	consumer->SetExternallyManagedBitrate();

	EXPECT_GT(consumer->GetDesiredBitrate(), 0u);

	// The inactivity check finds the stream silent.
	this->shared->AdvanceTimeMs(3000u);

	ASSERT_EQ(this->producer->GetRtpStreams().begin()->first->GetScore(), 0u);
	EXPECT_EQ(consumer->GetDesiredBitrate(), 0u);
	EXPECT_EQ(consumer->GetBitratePriority(), 1u) << "the consumer itself is active";
	EXPECT_EQ(consumer->IncreaseLayer(1000000u, false), 0u);
}
