#ifndef QUORVENAL_TEST_CONSUMER_FIXTURE_HPP
#define QUORVENAL_TEST_CONSUMER_FIXTURE_HPP

#include "FBS/message_generated.h"
#include "RTC/Consumer.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "test/RTC/ChannelRequestHelpers.hpp"
#include "test/RTC/ConsumeRequestTestHelpers.hpp"
#include "test/RTC/ProducerFixture.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One RTP packet as a consumer handed it to its transport.
struct SentRtpPacket
{
	explicit SentRtpPacket(const RTC::RTP::Packet* packet)
	    : bytes(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength()),
	      ssrc(packet->GetSsrc()), seq(packet->GetSequenceNumber()),
	      timestamp(packet->GetTimestamp()), payloadType(packet->GetPayloadType()),
	      marker(packet->HasMarker()), keyFrame(packet->IsKeyFrame())
	{
		packet->ReadMid(this->mid);

		if (packet->GetPayloadLength() >= 2u)
		{
			// An RTX packet's original sequence number (RFC 4588).
			this->rtxOsn = Utils::Byte::Get2Bytes(packet->GetPayload(), 0u);
		}
	}

	std::vector<uint8_t> bytes;
	uint32_t ssrc;
	uint16_t seq;
	uint32_t timestamp;
	uint8_t payloadType;
	bool marker;
	bool keyFrame;
	std::string mid;
	uint16_t rtxOsn{ 0u };
};

// Records what consumers tell their transport, and relays key-frame requests to the producer
// as the transport and the Router do.
class RecordingConsumerListener : public RTC::Consumer::Listener
{
 public:
	void OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override
	{
		this->sent.emplace_back(packet);
		this->sentBy.push_back(consumer->GetId());

		if (this->onSend)
		{
			this->onSend(consumer, packet);
		}
	}
	void OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
	{
		this->retransmitted.emplace_back(packet);
	}
	void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t mappedSsrc) override
	{
		this->keyFrameRequests.push_back(mappedSsrc);

		if (this->producer)
		{
			this->producer->RequestKeyFrame(mappedSsrc);
		}
	}
	void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override
	{
		++this->needBitrateChange;
	}
	void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override
	{
		++this->needZeroBitrate;
	}
	void OnConsumerProducerClosed(RTC::Consumer* consumer) override
	{
		this->producerClosed.push_back(consumer->GetId());

		if (this->onProducerClosed)
		{
			this->onProducerClosed(consumer);
		}
	}

	// Sequence numbers of the packets sent, in order.
	std::vector<uint16_t> SentSeqs() const
	{
		std::vector<uint16_t> seqs;

		for (const auto& packet : this->sent)
		{
			seqs.push_back(packet.seq);
		}

		return seqs;
	}

 public:
	RTC::Producer* producer{ nullptr };
	std::function<void(RTC::Consumer*, RTC::RTP::Packet*)> onSend;
	std::function<void(RTC::Consumer*)> onProducerClosed;
	std::vector<SentRtpPacket> sent;
	std::vector<std::string> sentBy;
	std::vector<SentRtpPacket> retransmitted;
	std::vector<uint32_t> keyFrameRequests;
	size_t needBitrateChange{ 0u };
	size_t needZeroBitrate{ 0u };
	std::vector<std::string> producerClosed;
};

// A producer's listener that also does the Router's part: each accepted packet goes to every
// consumer in turn with one shared holder, the consumer's MID written in first; afterwards the
// packet must be as it was.
class FanOutProducerListener : public RecordingProducerListener
{
 public:
	void OnProducerNewRtpStream(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override
	{
		RecordingProducerListener::OnProducerNewRtpStream(producer, rtpStream, mappedSsrc);

		for (auto* consumer : this->consumers)
		{
			consumer->ProducerNewRtpStream(rtpStream, mappedSsrc);
		}
	}
	void OnProducerRtpStreamScore(
	  RTC::Producer* producer,
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  uint8_t score,
	  uint8_t previousScore) override
	{
		RecordingProducerListener::OnProducerRtpStreamScore(producer, rtpStream, score, previousScore);

		for (auto* consumer : this->consumers)
		{
			consumer->ProducerRtpStreamScore(rtpStream, score, previousScore);
		}
	}
	void OnProducerRtcpSenderReport(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) override
	{
		RecordingProducerListener::OnProducerRtcpSenderReport(producer, rtpStream, first);

		for (auto* consumer : this->consumers)
		{
			consumer->ProducerRtcpSenderReport(rtpStream, first);
		}
	}
	void OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet) override
	{
		RecordingProducerListener::OnProducerRtpPacketReceived(producer, packet);

		SendToConsumers(packet);
	}

	void SendToConsumers(RTC::RTP::Packet* packet)
	{
		RTC::RTP::SharedPacket sharedPacket;

		for (auto* consumer : this->consumers)
		{
			if (!consumer->GetRtpParameters().mid.empty())
			{
				packet->UpdateMid(consumer->GetRtpParameters().mid);
			}

			const std::vector<uint8_t> before(
			  packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

			consumer->SendRtpPacket(packet, sharedPacket);

			EXPECT_EQ(
			  std::vector<uint8_t>(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength()),
			  before)
			  << "packet restored after " << consumer->GetId();

			if (sharedPacket.HasPacket())
			{
				sharedPacket.AssertSamePacket(packet);
			}
		}

		this->holders.push_back(sharedPacket);
	}

 public:
	std::vector<RTC::Consumer*> consumers;
	// As the other holders (retransmission buffers of other transports) would keep them.
	std::vector<RTC::RTP::SharedPacket> holders;
};

// A Consumer's world: a Producer whose packets reach the consumers as the Router hands them,
// a recording transport listener, the channel and shared services of ProducerFixture.
class ConsumerFixture : public ProducerFixture
{
 protected:
	// The consumable ids: each kind under its own value.
	static std::vector<TestBodies::HeaderExtensionSpec> ConsumableExtensions()
	{
		return {
			{ 0u, 1u }, { 3u, 4u }, { 4u, 5u }, { 5u, 6u }, { 7u, 8u }, { 9u, 10u }, { 10u, 11u },
		};
	}

	// One encoding per SSRC.
	static std::vector<TestBodies::EncodingSpec> Encodings(const std::vector<uint32_t>& ssrcs)
	{
		std::vector<TestBodies::EncodingSpec> encodings;

		for (const uint32_t ssrc : ssrcs)
		{
			encodings.push_back(TestBodies::EncodingSpec{ ssrc });
		}

		return encodings;
	}

	// VP8 101 (NACK, PLI, FIR) with RTX 102, as a video producer of VideoSpec() is consumed.
	static TestBodies::ConsumeSpec VideoConsumeSpec()
	{
		TestBodies::ConsumeSpec spec;
		auto vp8 = TestBodies::Codec("video/VP8", 101);

		vp8.rtcpFeedback = { { "nack", std::nullopt }, { "nack", "pli" }, { "ccm", "fir" } };

		spec.kind                     = 1u;
		spec.rtpParameters->mid       = "c1";
		spec.rtpParameters->codecs    = { vp8, TestBodies::Rtx(102, 101) };
		spec.rtpParameters->encodings = {
			{ ConsumerSsrc, std::nullopt, std::nullopt, ConsumerRtxSsrc }
		};
		spec.rtpParameters->headerExtensions = ConsumableExtensions();
		spec.rtpParameters->cname            = "consumer-cname";
		spec.consumableEncodings             = Encodings({ VideoMappedSsrc });

		return spec;
	}

	// Opus 100, as an audio producer of AudioSpec() is consumed.
	static TestBodies::ConsumeSpec AudioConsumeSpec()
	{
		TestBodies::ConsumeSpec spec;

		spec.kind                            = 0u;
		spec.rtpParameters->mid              = "a1";
		spec.rtpParameters->codecs           = { TestBodies::Codec("audio/opus", 100, 48000) };
		spec.rtpParameters->encodings        = Encodings({ ConsumerAudioSsrc });
		spec.rtpParameters->headerExtensions = ConsumableExtensions();
		spec.consumableEncodings             = Encodings({ AudioMappedSsrc });

		return spec;
	}

	// Three encodings by SSRC, consumed over a pipe.
	static constexpr uint32_t PipeMappedSsrcs[]{ 0xAAAA0010u, 0xAAAA0011u, 0xAAAA0012u };
	static constexpr uint32_t PipeSsrcs[]{ 0xC0000010u, 0xC0000011u, 0xC0000012u };

	static TestBodies::ProduceSpec ThreeStreamSpec()
	{
		auto spec = VideoSpec();

		spec.rtpParameters->encodings = { { 0x11110010u }, { 0x11110011u }, { 0x11110012u } };
		spec.encodingMappings         = { { std::nullopt, 0x11110010u, PipeMappedSsrcs[0] },
			                                { std::nullopt, 0x11110011u, PipeMappedSsrcs[1] },
			                                { std::nullopt, 0x11110012u, PipeMappedSsrcs[2] } };

		return spec;
	}

	static TestBodies::ConsumeSpec PipeConsumeSpec()
	{
		auto spec = VideoConsumeSpec();

		spec.type = 3u;
		spec.rtpParameters->mid.reset();
		spec.rtpParameters->encodings = { { PipeSsrcs[0], std::nullopt, std::nullopt, 0xC0000020u },
			                                { PipeSsrcs[1] },
			                                { PipeSsrcs[2] } };
		spec.consumableEncodings =
		  Encodings({ PipeMappedSsrcs[0], PipeMappedSsrcs[1], PipeMappedSsrcs[2] });

		return spec;
	}

	// A consumer of a video producer whose stream exists; connected unless told otherwise.
	RTC::Consumer*
	VideoConsumer(bool connect = true, const TestBodies::ConsumeSpec& spec = VideoConsumeSpec())
	{
		this->producer = MakeRoutedProducer(VideoSpec());

		// The stream exists before the consumer listens.
		Receive(this->producer, "vp8_00.rtp", 9000u, 9000u);

		auto* consumer = MakeConsumer(spec, this->producer);

		if (connect)
		{
			consumer->TransportConnected();
		}

		return consumer;
	}

	// A consumer of an audio producer whose stream exists, connected.
	RTC::Consumer* AudioConsumer(const TestBodies::ConsumeSpec& spec = AudioConsumeSpec())
	{
		this->producer = MakeRoutedProducer(AudioSpec());

		Receive(this->producer, "opus_00.rtp", 9000u, 9000u);

		auto* consumer = MakeConsumer(spec, this->producer);

		consumer->TransportConnected();

		return consumer;
	}

	// A VP8 frame start that is not a key frame (the P bit of the VP8 payload header set, after
	// the fixture's 4-byte payload descriptor), with the sequence number as timestamp.
	static void Delta(RTC::RTP::Packet* packet)
	{
		packet->GetPayload()[4] |= 0x01u;
	}

	// Held-back and sync packets straight into the consumers, each with its sequence number
	// as timestamp so that the sent packets tell where they came from.
	void InjectVideo(uint16_t seq, bool keyFrame)
	{
		Inject(
		  keyFrame ? "vp8_03.rtp" : "vp8_04.rtp",
		  seq,
		  101u,
		  VideoMappedSsrc,
		  "video/VP8",
		  [seq](RTC::RTP::Packet* packet) { packet->SetTimestamp(seq); });
	}

	// The timestamps (here: original sequence numbers) of the packets sent, in order.
	std::vector<uint32_t> SentOrigins() const
	{
		std::vector<uint32_t> origins;

		for (const auto& packet : this->consumerListener.sent)
		{
			origins.push_back(packet.timestamp);
		}

		return origins;
	}

	// Whether the sent sequence numbers follow each other without a gap.
	bool SentSeqsContinuous() const
	{
		const auto seqs = this->consumerListener.SentSeqs();

		for (size_t idx = 1u; idx < seqs.size(); ++idx)
		{
			if (seqs[idx] != static_cast<uint16_t>(seqs[idx - 1u] + 1u))
			{
				return false;
			}
		}

		return true;
	}

	size_t CountUpstreamFeedback(uint8_t packetType, uint8_t messageType) const
	{
		return static_cast<size_t>(std::count_if(
		  this->fanOut.sentRtcp.begin(),
		  this->fanOut.sentRtcp.end(),
		  [&](const std::vector<uint8_t>& bytes) {
			  return bytes.size() >= 2u && bytes[1] == packetType && (bytes[0] & 0x1Fu) == messageType;
		  }));
	}

	void Nack(RTC::Consumer* consumer, uint32_t mediaSsrc, uint16_t pid, uint16_t bitmask = 0u)
	{
		RTC::RTCP::FeedbackRtpNackPacket nack(0u, mediaSsrc);

		nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(pid, bitmask));
		consumer->ReceiveNack(&nack);
	}

	void TearDown() override
	{
		Reset();

		ProducerFixture::TearDown();
	}

	// Back to an empty world, for the next row of a table.
	void Reset()
	{
		this->fanOut.consumers.clear();
		this->consumers.clear();
		this->producers.clear();
		this->fanOut           = FanOutProducerListener{};
		this->consumerListener = RecordingConsumerListener{};
		this->channel->messages.clear();
	}

	// A fresh world with the consumer that `make` creates, connected when asked, and the key-frame
	// request of its connect forgotten.
	RTC::Consumer* FreshConsumer(const std::function<RTC::Consumer*()>& make, bool connect)
	{
		Reset();

		auto* consumer = make();

		if (connect)
		{
			consumer->TransportConnected();
		}

		this->consumerListener.keyFrameRequests.clear();

		return consumer;
	}

	// Hands one request to the consumer as the channel would (errors become error replies);
	// returns the reply.
	const FBS::Response::Response* Request(
	  RTC::Consumer* consumer,
	  FBS::Request::RequestMethod method,
	  const RequestBodyMaker& makeBody = nullptr)
	{
		return HandleTestRequest(
		  *this->channel, consumer, consumer->GetId(), method, ++this->requestId, makeBody, true);
	}

	// A producer whose packets go to the fixture's consumers.
	RTC::Producer*
	MakeRoutedProducer(const TestBodies::ProduceSpec& spec, const std::string& id = "producer")
	{
		const auto body = TestBodies::ProduceRequestBody(spec);

		this->producers.push_back(
		  std::make_unique<RTC::Producer>(this->shared.get(), id, &this->fanOut, body.Get()));

		this->consumerListener.producer = this->producers.back().get();

		return this->producers.back().get();
	}

	// A consumer of `producer` (none: of no producer, told of nothing), set up as the Router
	// does: paused first when the producer is, then told of its streams, then of their scores.
	RTC::Consumer* MakeConsumer(
	  const TestBodies::ConsumeSpec& spec, RTC::Producer* of, const std::string& id = "consumer")
	{
		const auto body = TestBodies::ConsumeRequestBody(spec, id, of ? of->GetId() : "p");

		this->consumers.push_back(std::make_unique<RTC::Consumer>(
		  this->shared.get(), id, of ? of->GetId() : "p", &this->consumerListener, body.Get()));

		auto* consumer = this->consumers.back().get();

		if (of)
		{
			if (of->IsPaused())
			{
				consumer->ProducerPaused();
			}

			for (const auto& [rtpStream, mappedSsrc] : of->GetRtpStreams())
			{
				consumer->ProducerRtpStream(rtpStream, mappedSsrc);
			}

			consumer->SetProducerRtpStreamScores(of->GetRtpStreamScores());
		}
		else
		{
			consumer->SetProducerRtpStreamScores(&this->noScores);
		}

		this->fanOut.consumers.push_back(consumer);

		return consumer;
	}

	// The Consumer constructor's error text, "" when it succeeded.
	std::string ConsumeError(const TestBodies::ConsumeSpec& spec)
	{
		try
		{
			const auto body = TestBodies::ConsumeRequestBody(spec, "failing");
			RTC::Consumer consumer(
			  this->shared.get(), "failing", "p", &this->consumerListener, body.Get());

			return "";
		}
		catch (const QuorvenalError& error)
		{
			return error.what();
		}
	}

	void DeleteConsumer(RTC::Consumer* consumer)
	{
		auto& routed = this->fanOut.consumers;

		routed.erase(std::remove(routed.begin(), routed.end(), consumer), routed.end());

		for (auto it = this->consumers.begin(); it != this->consumers.end(); ++it)
		{
			if (it->get() == consumer)
			{
				this->consumers.erase(it);

				return;
			}
		}
	}

	// Sends a fixture packet into the producer with that sequence number (and timestamp).
	void Receive(
	  RTC::Producer* to,
	  const std::string& name,
	  std::optional<uint16_t> seq       = std::nullopt,
	  std::optional<uint32_t> timestamp = std::nullopt,
	  std::optional<uint32_t> ssrc      = std::nullopt)
	{
		auto packet = Fixture(name, {}, ssrc, seq);

		if (timestamp)
		{
			packet->SetTimestamp(*timestamp);
		}

		to->ReceiveRtpPacket(packet.get());
	}

	// A consumable packet made straight from a fixture, as a producer would forward it (mapped
	// SSRC and payload type, codec handler attached), for what a producer's receive stream would
	// not let through. Goes to the consumers through the fan-out.
	void Inject(
	  const std::string& name,
	  uint16_t seq,
	  uint8_t payloadType,
	  uint32_t mappedSsrc,
	  const std::string& mimeType                          = "video/VP8",
	  const std::function<void(RTC::RTP::Packet*)>& change = nullptr)
	{
		ReceivedPacket packet(ReceivedPacket::ReadFixture(name));
		RTC::RtpCodecMimeType mime;
		std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;

		// Room for the MID under its consumable id, as a producer leaves it.
		const uint8_t midRoom[RTC::RTP::Packet::MidRtpExtensionMaxLength]{};
		const std::vector<RTC::RTP::Packet::GenericExtension> extensions{
			{ RTC::RtpHeaderExtensionType::MID, 1u, sizeof(midRoom), midRoom }
		};
		RTC::RTP::HeaderExtensionIds ids;

		ids.mid = 1u;

		EXPECT_TRUE(packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::OneByte, extensions));
		packet->AssignExtensionIds(ids);

		mime.SetMimeType(mimeType);
		packet->SetSequenceNumber(seq);
		packet->SetPayloadType(payloadType);
		packet->SetSsrc(mappedSsrc);

		if (change)
		{
			change(packet.get());
		}

		RTC::RTP::Codecs::ProcessRtpPacket(packet.get(), mime, structure);

		this->fanOut.SendToConsumers(packet.get());
	}

	// The notifications of that event for that handler, oldest first.
	std::vector<const FBS::Notification::Notification*>
	NotificationsOf(const std::string& handlerId, FBS::Notification::NotificationEvent event) const
	{
		std::vector<const FBS::Notification::Notification*> notifications;

		for (const auto* notification : this->channel->Notifications(event))
		{
			if (notification->handler_id()->str() == handlerId)
			{
				notifications.push_back(notification);
			}
		}

		return notifications;
	}

	static constexpr uint32_t ConsumerSsrc{ 0xC0000001u };
	static constexpr uint32_t ConsumerRtxSsrc{ 0xC0000002u };
	static constexpr uint32_t ConsumerAudioSsrc{ 0xC0000003u };

	uint32_t requestId{ 0u };
	// The producer of VideoConsumer() and AudioConsumer().
	RTC::Producer* producer{ nullptr };
	FanOutProducerListener fanOut;
	RecordingConsumerListener consumerListener;
	std::vector<std::unique_ptr<RTC::Consumer>> consumers;
	std::vector<uint8_t> noScores;
};

#endif
