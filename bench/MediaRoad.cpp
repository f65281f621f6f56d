#include "bench/AllocationCounter.hpp"
#include "core/Channel/ChannelNotification.hpp"
#include "core/DepLibUV.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/InProcessRoad.hpp"
#include "test/RTC/LayeredVideoTestHelpers.hpp"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// One RTP packet from a producer through the Router to N simple consumers, each on a direct
// transport of its own, as "producer.send" delivers it and "consumer.rtp" hands it back: the
// producer's receive stream and rewrite, the fan-out, each consumer's numbering, send stream and
// retransmission storage (video), and one notification per consumer. The clock is the worker's
// own; sequence numbers and timestamps advance as a 30 frame/s video or 50 packet/s audio stream
// would. The observed audio road adds an active speaker and an audio level observer watching the
// producer, whose packets then carry an audio level: their per-packet cost.
namespace
{
	// An active speaker and an audio level observer, both watching producer "p".
	bool ObserveProducer(InProcessRoad& road)
	{
		auto addProducer = [](flatbuffers::FlatBufferBuilder& builder)
		{ return FBS::RtpObserver::CreateAddProducerRequestDirect(builder, "p").Union(); };

		return road.Request(
		         FBS::Request::RequestMethod::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER,
		         "r",
		         FBS::Request::RequestBody::Router_CreateActiveSpeakerObserverRequest,
		         [](flatbuffers::FlatBufferBuilder& builder) {
			         return FBS::Router::CreateCreateActiveSpeakerObserverRequestDirect(builder, "as")
			           .Union();
		         }) &&
		       road.Request(
		         FBS::Request::RequestMethod::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER,
		         "r",
		         FBS::Request::RequestBody::Router_CreateAudioLevelObserverRequest,
		         [](flatbuffers::FlatBufferBuilder& builder)
		         {
			         const auto options = FBS::AudioLevelObserver::CreateAudioLevelObserverOptions(
			           builder, 10u, -127, 1000u);

			         return FBS::Router::CreateCreateAudioLevelObserverRequestDirect(
			                  builder, "al", options)
			           .Union();
		         }) &&
		       road.Request(
		         FBS::Request::RequestMethod::RTPOBSERVER_ADD_PRODUCER,
		         "as",
		         FBS::Request::RequestBody::RtpObserver_AddProducerRequest,
		         addProducer) &&
		       road.Request(
		         FBS::Request::RequestMethod::RTPOBSERVER_ADD_PRODUCER,
		         "al",
		         FBS::Request::RequestBody::RtpObserver_AddProducerRequest,
		         addProducer);
	}

	// A "producer.send" notification whose packet is rewritten in place for each send.
	class SendNotification
	{
	 public:
		explicit SendNotification(const std::vector<uint8_t>& bytes)
		{
			const auto body = FBS::Producer::CreateSendNotificationDirect(this->builder, &bytes);

			this->builder.Finish(FBS::Notification::CreateNotificationDirect(
			  this->builder,
			  "p",
			  FBS::Notification::NotificationEvent::PRODUCER_SEND,
			  FBS::Notification::NotificationBody::Producer_SendNotification,
			  body.Union()));

			uint8_t* buffer  = this->builder.GetBufferPointer();
			const auto* data = flatbuffers::GetRoot<FBS::Notification::Notification>(buffer);

			// The packet lies in the builder's own buffer, so it may be written there.
			this->packet = buffer + (data->body_as_Producer_SendNotification()->data()->data() - buffer);
			this->notification = std::make_unique<Channel::ChannelNotification>(data);
		}

		uint8_t* Packet()
		{
			return this->packet;
		}

		Channel::ChannelNotification* Get()
		{
			return this->notification.get();
		}

	 private:
		flatbuffers::FlatBufferBuilder builder;
		uint8_t* packet{ nullptr };
		std::unique_ptr<Channel::ChannelNotification> notification;
	};

	// 1000 bytes of VP8 (one-byte payload descriptor, S bit set; P bit set: a delta frame) or
	// of Opus.
	std::vector<uint8_t> Payload(bool video, bool keyFrame)
	{
		std::vector<uint8_t> payload(video ? 1000u : 160u, 0x5Au);

		if (video)
		{
			payload[0] = 0x10u;
			payload[1] = keyFrame ? 0x00u : 0x01u;
		}
		else
		{
			// TOC byte: CELT-only fullband 20 ms, one frame.
			payload[0] = 0xFCu;
		}

		return payload;
	}

	void BM_MediaRoadForward(benchmark::State& state, bool video, bool observed)
	{
		DepLibUV::ClassInit();
		Utils::Crypto::ClassInit();

		const auto numConsumers = static_cast<size_t>(state.range(0));

		{
			InProcessRoad road;
			bool ok = road.CreateDirectTransport("t0") &&
			          road.Produce("t0", "p", video ? Road::VideoProduce() : Road::AudioProduce());

			for (size_t i = 0u; ok && i < numConsumers; ++i)
			{
				const std::string transportId = "t" + std::to_string(i + 1u);
				auto spec                     = video ? Road::VideoConsume("p") : Road::AudioConsume("p");
				const auto ssrc               = static_cast<uint32_t>(0xC1000000u + 2u * i);

				spec.rtpParameters->encodings =
				  video ? Road::OneEncoding(ssrc, ssrc + 1u) : Road::OneEncoding(ssrc);
				ok = road.CreateDirectTransport(transportId) &&
				     road.Consume(transportId, "c" + std::to_string(i + 1u), spec);
			}

			ok = ok && (!observed || ObserveProducer(road));

			if (!ok)
			{
				state.SkipWithError("cannot build the road");
				DepLibUV::ClassDestroy();

				return;
			}

			Road::RtpSpec spec;

			spec.ssrc        = video ? Road::VideoSsrc : Road::AudioSsrc;
			spec.payloadType = video ? Road::Vp8PayloadType : Road::OpusPayloadType;
			spec.marker      = true;
			spec.extensions  = { { Road::EndpointId::Mid, Road::Text(video ? "v" : "a") } };

			if (observed)
			{
				// -32 dBov, voice.
				spec.extensions.push_back({ Road::EndpointId::AudioLevel, { 0x80u | 32u } });
			}

			spec.payload = Payload(video, /*keyFrame*/ true);

			SendNotification keyFrame(Road::BuildRtp(spec));

			spec.payload = Payload(video, /*keyFrame*/ false);

			SendNotification delta(Road::BuildRtp(spec));
			auto* producer        = road.GetNotificationHandler("p");
			uint16_t seq          = 1000u;
			uint32_t ts           = 0u;
			const uint32_t tsStep = video ? 3000u : 960u;

			auto send = [&](SendNotification& notification)
			{
				uint8_t* packet = notification.Packet();

				Utils::Byte::Set2Bytes(packet, 2, seq++);
				Utils::Byte::Set4Bytes(packet, 4, ts);
				ts += tsStep;
				producer->HandleNotification(notification.Get());
			};

			// The key frame syncs every consumer; 200 packets (6.6 s of stream) then fill the
			// video retransmission buffers, which keep 2 s, so that each send evicts one.
			send(keyFrame);

			for (int i = 0; i < 200; ++i)
			{
				send(delta);
			}

			const size_t messagesBefore = road.GetWrittenMessages();
			const auto before           = AllocationCounter::Get();
			const auto start            = std::chrono::steady_clock::now();

			for (auto _ : state)
			{
				send(delta);
			}

			const auto elapsed = std::chrono::steady_clock::now() - start;
			const double forwarded =
			  std::max(1.0, static_cast<double>(state.iterations()) * static_cast<double>(numConsumers));

			state.counters["allocs/packet"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
			state.counters["allocs/forwarded"] =
			  benchmark::Counter(static_cast<double>(AllocationCounter::Get() - before) / forwarded);
			state.counters["ns/forwarded"] = benchmark::Counter(
			  static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
			  forwarded);

			if (road.GetWrittenMessages() - messagesBefore != state.iterations() * numConsumers)
			{
				state.SkipWithError("not every packet was forwarded to every consumer");
			}
		}

		uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
		Utils::Crypto::ClassDestroy();
		DepLibUV::ClassDestroy();
	}

	// A producer of three layers: VP8 simulcast (three streams, L1T3 each; every consumer
	// forwards the top stream with all its temporal layers) or VP9 SVC (one stream, L3T3; every consumer
	// forwards all three spatial layers). Each iteration sends one frame of each layer (three
	// packets); the consumers' numbering, encoding context (VP8 picture id and TL0PICIDX
	// rewriting, VP9 layer tracking) and send streams work on each forwarded one.
	void BM_MediaRoadLayers(benchmark::State& state, bool simulcast)
	{
		DepLibUV::ClassInit();
		Utils::Crypto::ClassInit();

		const auto numConsumers = static_cast<size_t>(state.range(0));
		const uint32_t ssrcs[]{ 0x21000000u, 0x21000001u, 0x21000002u };

		{
			InProcessRoad road;
			auto produce = Road::VideoProduce();
			auto codec   = Road::Vp8(Road::Vp8PayloadType);

			if (simulcast)
			{
				LayeredVideo::SetSimulcastEncodings(
				  produce, { ssrcs[0], ssrcs[1], ssrcs[2] }, { 0xAAAA0040u, 0xAAAA0041u, 0xAAAA0042u }, "L1T3");
			}
			else
			{
				codec.mimeType = "video/VP9";
				produce.rtpParameters->codecs = { codec };
				produce.rtpParameters->encodings = Road::OneEncoding(ssrcs[0]);
				(*produce.rtpParameters->encodings)[0].scalabilityMode = "L3T3";
				produce.codecMappings = { { Road::Vp8PayloadType, Road::Vp8MappedPayloadType } };
				produce.encodingMappings = { { std::nullopt, ssrcs[0], 0xAAAA0040u } };
			}

			bool ok = road.CreateDirectTransport("t0") && road.Produce("t0", "p", produce);

			// One notification per layer, rewritten in place: the frame numbers after the
			// payload descriptor's offset.
			std::vector<std::unique_ptr<SendNotification>> layers;
			size_t descriptorOffset{ 0u };

			for (uint8_t layer = 0u; layer < 3u; ++layer)
			{
				Road::RtpSpec spec;
				std::vector<uint8_t> bytes;

				if (simulcast)
				{
					LayeredVideo::Vp8Frame frame;

					frame.ssrc     = ssrcs[layer];
					frame.keyFrame = true;
					bytes          = LayeredVideo::Vp8Bytes(frame);
				}
				else
				{
					LayeredVideo::Vp9Frame frame;

					frame.ssrc       = ssrcs[0];
					frame.sid        = layer;
					frame.interLayer = layer > 0u;
					frame.marker     = layer == 2u;
					bytes            = LayeredVideo::Vp9Bytes(frame);
				}

				spec.ssrc        = Utils::Byte::Get4Bytes(bytes.data(), 8);
				spec.payloadType = Road::Vp8PayloadType;
				spec.marker      = (bytes[1] & 0x80u) != 0u;
				spec.extensions  = { { Road::EndpointId::Mid, Road::Text("v") } };
				spec.payload.assign(bytes.begin() + 12, bytes.end());
				spec.payload.resize(1000u, 0x5Au);

				const auto packet = Road::BuildRtp(spec);

				descriptorOffset = packet.size() - spec.payload.size();
				layers.push_back(std::make_unique<SendNotification>(packet));
			}

			auto* producer = road.GetNotificationHandler("p");
			uint16_t seqs[3]{ 1000u, 20000u, 40000u };
			uint32_t frameIdx{ 0u };

			auto sendFrame = [&](bool keyFrame)
			{
				const uint8_t tid = keyFrame ? 0u : LayeredVideo::L1T3Tid(frameIdx);

				for (uint8_t layer = 0u; layer < 3u; ++layer)
				{
					uint8_t* packet     = layers[layer]->Packet();
					uint8_t* descriptor = packet + descriptorOffset;
					const auto pictureId = static_cast<uint16_t>((frameIdx + 100u * layer) & 0x7FFFu);
					auto& seq            = seqs[simulcast ? layer : 0u];

					Utils::Byte::Set2Bytes(packet, 2, seq++);
					Utils::Byte::Set4Bytes(packet, 4, frameIdx * 3000u);

					if (simulcast)
					{
						Utils::Byte::Set2Bytes(descriptor, 2, static_cast<uint16_t>(0x8000u | pictureId));
						descriptor[4] = static_cast<uint8_t>(frameIdx / 4u);
						descriptor[5] = static_cast<uint8_t>(tid << 6 | (tid > 0u ? 0x20u : 0x00u));
						descriptor[6] = keyFrame ? 0x10u : 0x11u;
					}
					else
					{
						descriptor[0] = keyFrame ? 0xACu : 0xECu;
						Utils::Byte::Set2Bytes(descriptor, 1, static_cast<uint16_t>(0x8000u | (frameIdx & 0x7FFFu)));
						descriptor[3] = static_cast<uint8_t>(tid << 5 | (tid > 0u ? 0x10u : 0x00u) | layer << 1 | (layer > 0u ? 0x01u : 0x00u));
						descriptor[4] = static_cast<uint8_t>(frameIdx / 4u);
					}

					producer->HandleNotification(layers[layer]->Get());
				}

				++frameIdx;
			};

			if (!ok || !producer)
			{
				state.SkipWithError("cannot build the road");
				DepLibUV::ClassDestroy();

				return;
			}

			// The producer's streams and their bitrates exist before the consumers come.
			sendFrame(true);

			for (int i = 0; i < 10; ++i)
			{
				sendFrame(false);
			}

			for (size_t i = 0u; ok && i < numConsumers; ++i)
			{
				const std::string transportId = "t" + std::to_string(i + 1u);
				auto spec                     = Road::VideoConsume("p");
				const auto ssrc               = static_cast<uint32_t>(0xC1000000u + 2u * i);

				spec.rtpParameters->encodings = Road::OneEncoding(ssrc, ssrc + 1u);
				(*spec.rtpParameters->encodings)[0].scalabilityMode = "L3T3";
				spec.consumableEncodings = std::vector<TestBodies::EncodingSpec>{};

				for (const uint32_t mappedSsrc : { 0xAAAA0040u, 0xAAAA0041u, 0xAAAA0042u })
				{
					TestBodies::EncodingSpec encoding{ mappedSsrc };

					encoding.scalabilityMode = simulcast ? "L1T3" : "L3T3";
					spec.consumableEncodings->push_back(encoding);

					if (!simulcast)
					{
						break;
					}
				}

				if (!simulcast)
				{
					spec.rtpParameters->codecs = { codec, TestBodies::Rtx(Road::VideoRtxMappedPayloadType, Road::Vp8MappedPayloadType) };
					(*spec.rtpParameters->codecs)[0].payloadType = Road::Vp8MappedPayloadType;
				}

				ok = road.CreateDirectTransport(transportId) &&
				     road.Consume(transportId, "c" + std::to_string(i + 1u), spec);
			}

			if (!ok)
			{
				state.SkipWithError("cannot build the road");
				DepLibUV::ClassDestroy();

				return;
			}

			// Key frames sync every consumer; 200 frames then fill the retransmission buffers.
			sendFrame(true);

			for (int i = 0; i < 200; ++i)
			{
				sendFrame(false);
			}

			const size_t messagesBefore = road.GetWrittenMessages();
			const auto before           = AllocationCounter::Get();
			const auto start            = std::chrono::steady_clock::now();

			for (auto _ : state)
			{
				sendFrame(false);
			}

			const auto elapsed = std::chrono::steady_clock::now() - start;
			const size_t forwardedPerFrame = simulcast ? 1u : 3u;
			const double packets = std::max(1.0, static_cast<double>(state.iterations()) * 3.0);

			state.counters["allocs/packet"] =
			  benchmark::Counter(static_cast<double>(AllocationCounter::Get() - before) / packets);
			state.counters["ns/packet"] = benchmark::Counter(
			  static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
			  packets);

			if (road.GetWrittenMessages() - messagesBefore != state.iterations() * numConsumers * forwardedPerFrame)
			{
				state.SkipWithError("not every frame was forwarded to every consumer");
			}
		}

		uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
		Utils::Crypto::ClassDestroy();
		DepLibUV::ClassDestroy();
	}

	BENCHMARK_CAPTURE(BM_MediaRoadForward, video, true, false)->Arg(1)->Arg(10)->Arg(100);
	BENCHMARK_CAPTURE(BM_MediaRoadForward, audio, false, false)->Arg(1)->Arg(10)->Arg(100);
	// Against audio/1 and audio/10: what the observers add per packet.
	BENCHMARK_CAPTURE(BM_MediaRoadForward, audio_observed, false, true)->Arg(1)->Arg(10);
	BENCHMARK_CAPTURE(BM_MediaRoadLayers, vp8_simulcast, true)->Arg(1)->Arg(10);
	BENCHMARK_CAPTURE(BM_MediaRoadLayers, vp9_svc, false)->Arg(1)->Arg(10);
} // namespace

BENCHMARK_MAIN();
