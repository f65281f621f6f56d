#include "RTC/RTCP/Packet.hpp"
#include "RTC/Router.hpp"
#include "test/RTC/ChannelRequestHelpers.hpp"
#include "test/RTC/LayeredVideoTestHelpers.hpp"
#include "test/RTC/MediaRoadBodies.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include "test/RTC/congestion/LinkModel.hpp"
#include "test/RTC/transports/RecordingTransport.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "test/webrtc/transport/FeedbackBytes.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A transport's congestion-control glue on the manual clock: which producers and consumers
// create the server and the client, what they are fed, the prober's packets, the send records
// and their callbacks, the desired bitrate and the traces.
namespace
{
	using Method = FBS::Request::RequestMethod;
	using Body   = FBS::Request::RequestBody;

	Road::ConsumeSpec WithFeedback(Road::ConsumeSpec spec, const char* feedback)
	{
		(*spec.rtpParameters->codecs)[0].rtcpFeedback.push_back({ feedback, std::nullopt });

		if (std::string(feedback) == "transport-cc")
		{
			spec.rtpParameters->headerExtensions->push_back(
			  { Road::Uri::TransportWideCc, Road::ConsumableId::TransportWideCc });
		}

		return spec;
	}

	class TransportCongestionControlTest : public LoopFixture
	{
	 protected:
		void SetUp() override
		{
			LoopFixture::SetUp();

			this->channel     = std::make_unique<CapturingChannel>();
			this->shared      = std::make_unique<ChannelShared>(&this->channel->channel);
			this->clockSource = std::make_unique<SharedClockSource>(this->shared.get());
			this->router = std::make_unique<RTC::Router>(this->shared.get(), "r", &this->noServers);

			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(FBS::Transport::CreateOptions(builder));

			this->transport = std::make_unique<RecordingTransport>(
			  this->shared.get(),
			  "t",
			  this->router.get(),
			  flatbuffers::GetRoot<FBS::Transport::Options>(builder.GetBufferPointer()));
		}

		void TearDown() override
		{
			if (this->transport)
			{
				this->transport->CloseProducersAndConsumers();
				this->transport.reset();
			}
			this->router.reset();
			this->clockSource.reset();
			this->shared.reset();
			this->channel.reset();

			LoopFixture::TearDown();
		}

		void Request(Method method, const RequestBodyMaker& makeBody)
		{
			const auto* reply = HandleTestRequest(
			  *this->channel, this->transport.get(), "t", method, ++this->requestId, makeBody);

			ASSERT_NE(reply, nullptr);
			ASSERT_TRUE(reply->accepted()) << (reply->reason() ? reply->reason()->str() : "");
		}

		void Produce(const TestBodies::ProduceSpec& spec, const std::string& producerId)
		{
			Request(
			  Method::TRANSPORT_PRODUCE,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  {
				  return std::make_pair(
				    Body::Transport_ProduceRequest,
				    TestBodies::BuildProduceRequest(builder, spec, producerId).Union());
			  });
		}

		// The video producer "pv" with transport-wide feedback and its extension.
		void ProduceVideo()
		{
			auto spec = Road::VideoProduce();

			(*spec.rtpParameters->codecs)[0].rtcpFeedback.push_back({ "transport-cc", std::nullopt });
			spec.rtpParameters->headerExtensions->push_back(
			  { Road::Uri::TransportWideCc, Road::EndpointId::TransportWideCc });
			Produce(spec, "pv");
		}

		void Consume(const Road::ConsumeSpec& spec, const std::string& consumerId)
		{
			Request(
			  Method::TRANSPORT_CONSUME,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  {
				  return std::make_pair(
				    Body::Transport_ConsumeRequest,
				    Road::BuildConsumeRequest(builder, spec, consumerId).Union());
			  });
		}

		void EnableTraces(const std::vector<FBS::Transport::TraceEventType>& events)
		{
			Request(
			  Method::TRANSPORT_ENABLE_TRACE_EVENT,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  {
				  return std::make_pair(
				    Body::Transport_EnableTraceEventRequest,
				    FBS::Transport::CreateEnableTraceEventRequestDirect(builder, &events).Union());
			  });
		}

		void SetMaxIncomingBitrate(uint32_t bitrate)
		{
			Request(
			  Method::TRANSPORT_SET_MAX_INCOMING_BITRATE,
			  [bitrate](flatbuffers::FlatBufferBuilder& builder)
			  {
				  return std::make_pair(
				    Body::Transport_SetMaxIncomingBitrateRequest,
				    FBS::Transport::CreateSetMaxIncomingBitrateRequest(builder, bitrate).Union());
			  });
		}

		// A VP8 packet of the video producer with transport-wide sequence number `wideSeq`.
		void ReceiveVideo(uint16_t seq, std::optional<uint16_t> wideSeq)
		{
			Road::RtpSpec spec;

			spec.ssrc        = Road::VideoSsrc;
			spec.payloadType = Road::Vp8PayloadType;
			spec.seq         = seq;
			spec.timestamp   = 3000u * seq;
			// A VP8 key frame's descriptor and header start.
			spec.payload = { 0x10u, 0x00u, 0x9Du, 0x01u, 0x2Au, 0x80u, 0x02u, 0xE0u, 0x01u, 0x00u };

			ReceiveRtp(spec, wideSeq);
		}

		// A producer's packet, with transport-wide sequence number `wideSeq` when given.
		void ReceiveRtp(Road::RtpSpec spec, std::optional<uint16_t> wideSeq)
		{
			if (wideSeq)
			{
				spec.extensions.push_back(
				  { Road::EndpointId::TransportWideCc,
				    { static_cast<uint8_t>(*wideSeq >> 8), static_cast<uint8_t>(*wideSeq) } });
			}

			ASSERT_TRUE(this->transport->ReceiveRtpBytes(Road::BuildRtp(spec)));
		}

		void ReceiveRtcp(const std::vector<uint8_t>& bytes)
		{
			this->buffers.emplace_back(bytes);

			auto* packet = RTC::RTCP::Packet::Parse(this->buffers.back().data(), bytes.size());

			ASSERT_NE(packet, nullptr);

			this->transport->ReceiveRtcp(packet);
		}

		std::vector<const FBS::Transport::TraceNotification*> Traces(FBS::Transport::TraceEventType type) const
		{
			std::vector<const FBS::Transport::TraceNotification*> traces;

			for (const auto* notification :
			     this->channel->Notifications(FBS::Notification::NotificationEvent::TRANSPORT_TRACE))
			{
				const auto* trace = notification->body_as_Transport_TraceNotification();

				if (trace && trace->type() == type)
				{
					traces.push_back(trace);
				}
			}

			return traces;
		}

		std::unique_ptr<CapturingChannel> channel;
		std::unique_ptr<ChannelShared> shared;
		std::unique_ptr<SharedClockSource> clockSource;
		NoServers noServers;
		std::unique_ptr<RTC::Router> router;
		std::unique_ptr<RecordingTransport> transport;
		std::vector<std::vector<uint8_t>> buffers;
		uint32_t requestId{ 0u };
	};
} // namespace

// The server comes with the first producer that negotiated feedback with its extension, takes
// the limit set before it, and reports the arrivals every 100 ms once the path is up.
TEST_F(TransportCongestionControlTest, ServerFromTheFirstCapableProducer)
{
	SetMaxIncomingBitrate(1000000u);

	auto audio = Road::AudioProduce();

	audio.rtpParameters->codecs->at(0).rtcpFeedback.push_back({ "transport-cc", std::nullopt });
	Produce(audio, "pa");
	EXPECT_EQ(this->transport->GetServer(), nullptr);

	ProduceVideo();
	ASSERT_NE(this->transport->GetServer(), nullptr);
	EXPECT_EQ(this->transport->GetServer()->GetBweType(), RTC::BweType::TRANSPORT_CC);

	this->transport->PathUp();

	for (uint16_t i = 1u; i <= 10u; ++i)
	{
		ReceiveVideo(i, i);
		this->shared->AdvanceTimeMs(10u);
	}

	this->shared->AdvanceTimeMs(200u);

	bool feedback{ false };
	bool limitation{ false };

	for (const auto& bytes : this->transport->rtcpPackets)
	{
		feedback   = feedback || (bytes[1] == 205u && (bytes[0] & 0x1Fu) == 15u);
		limitation = limitation || (bytes[1] == 206u && (bytes[0] & 0x1Fu) == 15u);
	}

	EXPECT_TRUE(feedback);
	EXPECT_TRUE(limitation);
}

// The client comes with the first video consumer that negotiated feedback with its extension,
// marks every consumer (those before it included); once connected, the prober's packets and the
// consumers' packets with the extension get consecutive transport-wide sequence numbers and send
// callbacks.
TEST_F(TransportCongestionControlTest, ClientNumbersPacketsAndSendsProbes)
{
	ProduceVideo();
	Produce(Road::AudioProduce(), "pa");
	Consume(Road::AudioConsume("pa"), "ca");
	// Transport-wide feedback without its extension is no use.
	auto noExtension = Road::VideoConsume("pv");

	(*noExtension.rtpParameters->codecs)[0].rtcpFeedback.push_back({ "transport-cc", std::nullopt });
	Consume(noExtension, "cn");
	EXPECT_EQ(this->transport->GetClient(), nullptr);

	EnableTraces({ FBS::Transport::TraceEventType::PROBATION, FBS::Transport::TraceEventType::BWE });

	auto video = WithFeedback(Road::VideoConsume("pv"), "transport-cc");

	video.rtpParameters->mid = "c2";
	(*video.rtpParameters->encodings)[0].ssrc    = 0xC0000011u;
	(*video.rtpParameters->encodings)[0].rtxSsrc = 0xC0000012u;
	Consume(video, "cv");

	ASSERT_NE(this->transport->GetClient(), nullptr);
	EXPECT_EQ(this->transport->GetClient()->GetBweType(), RTC::BweType::TRANSPORT_CC);
	EXPECT_FALSE(this->transport->GetClient()->IsControllerInitialized());

	this->transport->PathUp();
	this->shared->AdvanceTimeMs(500u);

	ReceiveVideo(1u, 1u);

	const auto& sent = this->transport->sentRtp;
	size_t probes{ 0u };
	size_t videoPackets{ 0u };
	uint16_t expectedSeq{ 1u };

	ASSERT_FALSE(sent.empty());

	// Numbered in sending order, whoever sent them; the packet decides (the consumers forward
	// the producer's extension).
	for (const auto& packet : sent)
	{
		if (!packet.consumer)
		{
			++probes;
			EXPECT_EQ(packet.ssrc, 1234u);
			EXPECT_TRUE(packet.wideSeq);
		}
		else if (packet.consumer->GetId() == "cv")
		{
			++videoPackets;
			EXPECT_TRUE(packet.wideSeq);
		}

		EXPECT_EQ(packet.withCallback, packet.wideSeq.has_value());

		if (packet.wideSeq)
		{
			EXPECT_EQ(*packet.wideSeq, expectedSeq++);
		}
	}

	EXPECT_GT(probes, 0u);
	EXPECT_EQ(videoPackets, 1u);
	EXPECT_EQ(Traces(FBS::Transport::TraceEventType::PROBATION).size(), probes);

	// The bwe trace of the first available-bitrate event, the feedback kind one lower.
	const auto bwe = Traces(FBS::Transport::TraceEventType::BWE);

	ASSERT_FALSE(bwe.empty());
	ASSERT_NE(bwe.front()->info_as_BweTraceInfo(), nullptr);
	EXPECT_EQ(bwe.front()->info_as_BweTraceInfo()->bwe_type(), FBS::Transport::BweType::TRANSPORT_CC);
	EXPECT_EQ(bwe.front()->info_as_BweTraceInfo()->available_bitrate(), 600000u);
	EXPECT_EQ(bwe.front()->info_as_BweTraceInfo()->start_bitrate(), 600000u);
}

// A packet's send callback outliving the transport and its client does nothing.
TEST_F(TransportCongestionControlTest, SendCallbacksOutliveTheClient)
{
	ProduceVideo();
	Consume(WithFeedback(Road::VideoConsume("pv"), "transport-cc"), "cv");
	this->transport->PathUp();
	this->transport->holdCallbacks = true;
	this->shared->AdvanceTimeMs(100u);

	ASSERT_FALSE(this->transport->heldCallbacks.empty());

	auto held = std::move(this->transport->heldCallbacks);

	this->transport->CloseProducersAndConsumers();
	this->transport.reset();

	for (auto& callback : held)
	{
		(*callback)(true);
	}
}

// Transport-wide feedback reaches the client (its loss shows in the statistics); REMB reaches
// only a REMB client.
TEST_F(TransportCongestionControlTest, FeedbackReachesTheClient)
{
	ProduceVideo();
	Consume(WithFeedback(Road::VideoConsume("pv"), "transport-cc"), "cv");
	this->transport->PathUp();
	this->shared->AdvanceTimeMs(100u);

	// 1..4 with 2 and 3 missing, for a media SSRC of no consumer.
	const auto feedback = FeedbackBytes::Build({ { 1u, 1000 }, { 4u, 1010 } });

	ASSERT_TRUE(feedback);
	ReceiveRtcp(feedback.bytes);
	EXPECT_DOUBLE_EQ(this->transport->GetClient()->GetPacketLoss(), 0.5);

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(this->transport->FillBufferStats(builder));

	const auto* stats = flatbuffers::GetRoot<FBS::Transport::Stats>(builder.GetBufferPointer());

	EXPECT_EQ(stats->rtp_packet_loss_sent(), 0.5);
	EXPECT_GT(stats->probation_bytes_sent(), 0u);
	EXPECT_TRUE(stats->available_outgoing_bitrate().has_value());
}

// The desired bitrate is the consumers' sum, saturated at 32 bits: two consumers asking for
// 3 Gbps each must not wrap to a small value.
TEST_F(TransportCongestionControlTest, DesiredBitrateSumSaturates)
{
	ProduceVideo();
	EnableTraces({ FBS::Transport::TraceEventType::BWE });

	for (uint32_t i = 0u; i < 2u; ++i)
	{
		auto spec = WithFeedback(Road::VideoConsume("pv"), "transport-cc");

		spec.rtpParameters->mid                     = "c" + std::to_string(i);
		(*spec.rtpParameters->encodings)[0].ssrc    = 0xC1000000u + 2u * i;
		(*spec.rtpParameters->encodings)[0].rtxSsrc = 0xC1000001u + 2u * i;
		(*spec.rtpParameters->encodings)[0].maxBitrate = 3000000000u;
		Consume(spec, "c" + std::to_string(i));
	}

	this->transport->PathUp();
	ReceiveVideo(1u, 1u);
	this->shared->AdvanceTimeMs(1100u);

	const auto& bitrates = this->transport->GetClient()->GetBitrates();

	EXPECT_EQ(bitrates.desiredBitrate, std::numeric_limits<uint32_t>::max());
	EXPECT_EQ(bitrates.maxBitrate, std::numeric_limits<uint32_t>::max());

	const auto bwe = Traces(FBS::Transport::TraceEventType::BWE);

	ASSERT_FALSE(bwe.empty());
	EXPECT_EQ(bwe.back()->info_as_BweTraceInfo()->desired_bitrate(), std::numeric_limits<uint32_t>::max());
}

// A three-encoding VP8 simulcast producer and a consumer with transport-wide feedback on one
// transport whose packets (media and probes) cross a modelled link (1 Mbps, then 40 kbps, then
// 1 Mbps again; a drop-tail queue; 20 ms) and come back as the receiver's feedback: the consumer
// takes the top layers while the link carries them, a lower stream when the capacity drops below
// them, and the top again when it recovers, each move following the available-bitrate events
// that the bwe trace shows.
TEST_F(TransportCongestionControlTest, SimulcastLayersFollowTheEstimate)
{
	constexpr uint32_t Ssrcs[]{ 0x21000000u, 0x21000001u, 0x21000002u };
	constexpr uint32_t MappedSsrcs[]{ 0xAAAA0040u, 0xAAAA0041u, 0xAAAA0042u };
	constexpr uint32_t FirstTimestamps[]{ 100000u, 2000000000u, 4294000000u };
	// Bytes of each layer's packets, 25 a second: 20, 60 and 160 kbps with every temporal layer.
	constexpr size_t PacketSizes[]{ 100u, 300u, 800u };
	constexpr uint32_t NtpSecAtFrame0{ 3900000000u };

	auto produce = Road::VideoProduce();

	LayeredVideo::SetSimulcastEncodings(
	  produce, { Ssrcs[0], Ssrcs[1], Ssrcs[2] }, { MappedSsrcs[0], MappedSsrcs[1], MappedSsrcs[2] }, "L1T3");
	(*produce.rtpParameters->codecs)[0].rtcpFeedback.push_back({ "transport-cc", std::nullopt });
	produce.rtpParameters->headerExtensions->push_back(
	  { Road::Uri::TransportWideCc, Road::EndpointId::TransportWideCc });
	Produce(produce, "ps");

	auto consume = WithFeedback(Road::VideoConsume("ps"), "transport-cc");

	(*consume.rtpParameters->encodings)[0].scalabilityMode = "L3T3";
	consume.consumableEncodings = std::vector<TestBodies::EncodingSpec>{};

	for (const uint32_t ssrc : MappedSsrcs)
	{
		TestBodies::EncodingSpec encoding{ ssrc };

		encoding.scalabilityMode = "L1T3";
		consume.consumableEncodings->push_back(encoding);
	}

	EnableTraces({ FBS::Transport::TraceEventType::BWE });
	Consume(consume, "cs");
	ASSERT_NE(this->transport->GetClient(), nullptr);
	this->transport->PathUp();

	std::vector<LayeredVideo::Vp8Stream> streams{
		{ Ssrcs[0], 100u, FirstTimestamps[0], 1000u },
		{ Ssrcs[1], 30000u, FirstTimestamps[1], 2000u },
		{ Ssrcs[2], 65500u, FirstTimestamps[2], 32700u },
	};
	std::set<uint32_t> keyFrameRequested;
	LinkModel link({ 1000000, 10000u, 20 });
	std::vector<FeedbackBytes::Arrival> arrivals;
	size_t sentSeen{ 0u };
	size_t rtcpSeen{ 0u };
	uint16_t producerWideSeq{ 0u };
	uint32_t frameIdx{ 0u };

	// What the consumer forwarded: its packets' layer (written into their payload) and the
	// layers events.
	const auto forwardedLayer = [this](size_t from)
	{
		std::optional<int> layer;

		for (size_t idx = from; idx < this->transport->sentRtp.size(); ++idx)
		{
			if (this->transport->sentRtp[idx].consumer)
			{
				layer = static_cast<int>(this->transport->sentRtp[idx].length > 500u   ? 2
				                         : this->transport->sentRtp[idx].length > 200u ? 1
				                                                                       : 0);
			}
		}

		return layer;
	};
	const auto lastLayers = [this]() -> std::pair<int, int>
	{
		const auto events =
		  this->channel->Notifications(FBS::Notification::NotificationEvent::CONSUMER_LAYERS_CHANGE);

		if (events.empty() || !events.back()->body_as_Consumer_LayersChangeNotification()->layers())
		{
			return { -1, -1 };
		}

		const auto* layers = events.back()->body_as_Consumer_LayersChangeNotification()->layers();

		return { layers->spatial_layer(), layers->temporal_layer().value_or(0u) };
	};

	const auto sendFrame = [&]()
	{
		for (int layer = 0; layer < 3; ++layer)
		{
			const bool keyFrame = frameIdx == 0u || keyFrameRequested.erase(Ssrcs[layer]) > 0u;
			const auto frame    = streams[layer].Next(frameIdx, keyFrame, Road::Vp8PayloadType);
			const auto vp8      = LayeredVideo::Vp8Bytes(frame);
			Road::RtpSpec spec;

			++producerWideSeq;
			spec.ssrc        = frame.ssrc;
			spec.payloadType = frame.payloadType;
			spec.seq         = frame.seq;
			spec.timestamp   = frame.timestamp;
			spec.marker      = true;
			spec.payload.assign(vp8.begin() + 12, vp8.end());
			spec.payload.resize(PacketSizes[layer], 0xA0u);
			ReceiveRtp(spec, producerWideSeq);
		}

		// Sender Reports now and then, so that the capture instants of the streams are known.
		if (frameIdx % 25u == 0u)
		{
			for (int layer = 0; layer < 3; ++layer)
			{
				ReceiveRtcp(Road::Rtcp::Sr(
				  Ssrcs[layer],
				  NtpSecAtFrame0 + frameIdx / 25u,
				  static_cast<uint32_t>((uint64_t{ frameIdx % 25u } << 32) / 25u),
				  FirstTimestamps[layer] + frameIdx * 3600u,
				  frameIdx + 1u,
				  100u));
			}
		}

		++frameIdx;
	};

	// Runs `ms` ms: a frame every 40 ms, what the transport sends onto the link, what arrives
	// into the receiver's feedback every 50 ms, and key-frame requests back to the producer.
	const auto run = [&](int64_t ms)
	{
		for (int64_t i = 0; i < ms; ++i)
		{
			this->shared->AdvanceTimeMs(1u);

			const int64_t nowMs = static_cast<int64_t>(this->shared->GetTimeMs());

			if (nowMs % 40 == 0)
			{
				sendFrame();
			}

			for (; sentSeen < this->transport->sentRtp.size(); ++sentSeen)
			{
				const auto& sent = this->transport->sentRtp[sentSeen];

				if (sent.wideSeq)
				{
					link.Send(nowMs * 1000, *sent.wideSeq, sent.length);
				}
			}

			for (const auto& arrival : link.Deliver(nowMs * 1000))
			{
				arrivals.push_back({ static_cast<uint16_t>(arrival.id), arrival.arrivedAtUs / 1000 });
			}

			if (nowMs % 50 == 0 && !arrivals.empty())
			{
				ReceiveRtcp(FeedbackBytes::Build(arrivals).bytes);
				arrivals.clear();
			}

			for (; rtcpSeen < this->transport->rtcpPackets.size(); ++rtcpSeen)
			{
				const auto& rtcp = this->transport->rtcpPackets[rtcpSeen];

				// PLI (RFC 4585) or FIR (RFC 5104) of a producer's stream.
				if (rtcp.size() >= 12u && rtcp[1] == 206u && (rtcp[0] & 0x1Fu) == 1u)
				{
					keyFrameRequested.insert(Utils::Byte::Get4Bytes(rtcp.data(), 8u));
				}
				else if (rtcp.size() >= 16u && rtcp[1] == 206u && (rtcp[0] & 0x1Fu) == 4u)
				{
					keyFrameRequested.insert(Utils::Byte::Get4Bytes(rtcp.data(), 12u));
				}
			}
		}
	};
	const auto availableTraces = [this]()
	{
		std::vector<uint32_t> values;

		for (const auto* trace : Traces(FBS::Transport::TraceEventType::BWE))
		{
			values.push_back(trace->info_as_BweTraceInfo()->available_bitrate());
		}

		return values;
	};

	struct Phase
	{
		int64_t capacityBps;
		int64_t ms;
		// The layers event that the phase must end with: the top, or any below it.
		bool top;
	};

	const Phase phases[] = { { 1000000, 10000, true }, { 40000, 10000, false }, { 1000000, 15000, true } };

	for (const auto& phase : phases)
	{
		SCOPED_TRACE(phase.capacityBps);

		const size_t tracesBefore = availableTraces().size();

		link.SetCapacity(phase.capacityBps);
		run(phase.ms - 2000);

		// What the consumer forwards over the last 2 s.
		const size_t sentLate = this->transport->sentRtp.size();

		run(2000);

		const auto traces = availableTraces();

		ASSERT_GT(traces.size(), tracesBefore);
		EXPECT_LE(traces.back(), 1.1 * phase.capacityBps) << traces.back();

		if (phase.top)
		{
			EXPECT_GE(traces.back(), 160000u) << traces.back();
			EXPECT_EQ(lastLayers(), std::make_pair(2, 2));
			EXPECT_EQ(forwardedLayer(sentLate), 2);
		}
		else
		{
			EXPECT_LT(lastLayers().first, 2);
			EXPECT_LT(forwardedLayer(sentLate), 2);
		}
	}
}
