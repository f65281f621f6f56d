#ifndef QUORVENAL_TEST_LAYERED_CONSUMER_FIXTURE_HPP
#define QUORVENAL_TEST_LAYERED_CONSUMER_FIXTURE_HPP

#include "test/RTC/ConsumerFixture.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "test/RTC/LayeredVideoTestHelpers.hpp"
#include <algorithm>
#include <set>
#include <string>
#include <vector>

// A VP8 producer of three simulcast streams (L1T3 each) whose encoders answer key-frame
// requests on their next frame, and what a consumer of it sends.
class LayeredConsumerFixture : public ConsumerFixture
{
 protected:
	static constexpr uint32_t SimulcastSsrcs[]{ 0x11110020u, 0x11110021u, 0x11110022u };
	static constexpr uint32_t SimulcastMappedSsrcs[]{ 0xAAAA0020u, 0xAAAA0021u, 0xAAAA0022u };
	// Each encoder's own RTP timeline.
	static constexpr uint32_t FirstTimestamps[]{ 1000000u, 50000000u, 4000000000u };
	static constexpr uint32_t FrameMs{ 40u };

	// What the consumer sent, with the layer whose packet it was.
	struct Out
	{
		int layer;
		uint32_t ssrc;
		uint16_t seq;
		uint32_t timestamp;
		bool marker;
		bool keyFrame;
		uint16_t pictureId;
		uint8_t tl0PictureIndex;
		uint8_t tid;
	};

	static TestBodies::ProduceSpec SimulcastSpec()
	{
		auto spec = VideoSpec();

		LayeredVideo::SetSimulcastEncodings(
		  spec,
		  { SimulcastSsrcs[0], SimulcastSsrcs[1], SimulcastSsrcs[2] },
		  { SimulcastMappedSsrcs[0], SimulcastMappedSsrcs[1], SimulcastMappedSsrcs[2] },
		  "L1T3");

		return spec;
	}

	static TestBodies::ConsumeSpec SimulcastConsumeSpec()
	{
		auto spec = VideoConsumeSpec();

		(*spec.rtpParameters->encodings)[0].scalabilityMode = "L3T3";
		spec.consumableEncodings = Encodings({ SimulcastMappedSsrcs[0],
		                                       SimulcastMappedSsrcs[1],
		                                       SimulcastMappedSsrcs[2] });

		for (auto& encoding : *spec.consumableEncodings)
		{
			encoding.scalabilityMode = "L1T3";
		}

		return spec;
	}

	void SetUp() override
	{
		ConsumerFixture::SetUp();

		Settings::configuration.logTags.simulcast = true;
		Settings::configuration.logTags.svc       = true;
	}

	// The producer, before any stream exists, and its consumer, connected.
	RTC::Consumer* StartSimulcast(const TestBodies::ConsumeSpec& spec = SimulcastConsumeSpec())
	{
		this->producer = MakeRoutedProducer(SimulcastSpec());

		auto* consumer = MakeConsumer(spec, this->producer);

		consumer->TransportConnected();
		RecordSent();

		return consumer;
	}

	void RecordSent()
	{
		this->consumerListener.onSend = [this](RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet)
		{
			const auto ids = LayeredVideo::ReadVp8Ids(packet->GetPayload(), packet->GetPayloadLength());

			this->out.push_back({ this->sendingLayer,
			                      packet->GetSsrc(),
			                      packet->GetSequenceNumber(),
			                      packet->GetTimestamp(),
			                      packet->HasMarker(),
			                      packet->IsKeyFrame(),
			                      ids ? ids->pictureId : uint16_t{ 0u },
			                      ids ? ids->tl0PictureIndex : uint8_t{ 0u },
			                      ids ? ids->tid : uint8_t{ 0u } });
		};
	}

	// One frame of each of the given layers, layer 0 first; an encoder whose stream had a key
	// frame asked for (or that starts) sends one. Then the clock moves on by a frame.
	void SendFrames(size_t count, const std::set<int>& layers = { 0, 1, 2 })
	{
		for (size_t n = 0u; n < count; ++n)
		{
			std::set<uint32_t> requested(
			  this->consumerListener.keyFrameRequests.begin(),
			  this->consumerListener.keyFrameRequests.end());

			this->consumerListener.keyFrameRequests.clear();

			for (const int layer : layers)
			{
				auto& stream        = this->streams[layer];
				const bool keyFrame = stream.seq == FirstSeq(layer) ||
				                      requested.count(SimulcastMappedSsrcs[layer]) > 0u;

				SendFrame(layer, stream.Next(this->frameIdx, keyFrame));
			}

			// Each encoder reports its timeline.
			for (const int layer : layers)
			{
				RTC::RTCP::SenderReport report;

				report.SetSsrc(SimulcastSsrcs[layer]);
				report.SetNtpSec(3900000000u + this->frameIdx / 25u);
				report.SetNtpFrac(0u);
				report.SetRtpTs(this->streams[layer].firstTimestamp + this->frameIdx * 3600u);
				this->producer->ReceiveRtcpSenderReport(&report);
			}

			++this->frameIdx;
			this->shared->AdvanceTimeMs(FrameMs);
		}
	}

	void SendFrame(int layer, const LayeredVideo::Vp8Frame& frame)
	{
		ReceivedPacket packet(LayeredVideo::Vp8Bytes(frame));

		SetExtensions(packet, {});

		// All encoders sample the same capture clock.
		this->fanOut.captureTime = 5000000u + static_cast<uint64_t>(this->frameIdx) * FrameMs;
		this->sendingLayer       = layer;

		this->producer->ReceiveRtpPacket(packet.get());

		this->sendingLayer = -1;
	}

	static uint16_t FirstSeq(int layer)
	{
		return static_cast<uint16_t>(100u + 20000u * static_cast<unsigned>(layer));
	}

	// The layers of the sent packets, each run of one layer once.
	std::vector<int> SentLayerRuns() const
	{
		std::vector<int> runs;

		for (const auto& packet : this->out)
		{
			if (runs.empty() || runs.back() != packet.layer)
			{
				runs.push_back(packet.layer);
			}
		}

		return runs;
	}

	// Checks what a receiver needs to decode across switches: one SSRC, sequence numbers and
	// picture ids without gaps, TL0PICIDX stepping on each base-layer frame, timestamps moving
	// forward.
	void ExpectContinuousOutput(uint32_t ssrc) const
	{
		for (size_t idx = 0u; idx < this->out.size(); ++idx)
		{
			const auto& packet = this->out[idx];

			SCOPED_TRACE("sent packet " + std::to_string(idx));

			EXPECT_EQ(packet.ssrc, ssrc);

			if (idx == 0u)
			{
				continue;
			}

			const auto& previous = this->out[idx - 1u];

			EXPECT_EQ(packet.seq, static_cast<uint16_t>(previous.seq + 1u));
			// The codec takes the ids of a frame of a layer above the current one that it drops
			// while climbing to the target layer: one gap at most.
			const auto pictureIdStep = static_cast<uint16_t>((packet.pictureId - previous.pictureId) & 0x7FFFu);

			EXPECT_TRUE(pictureIdStep == 1u || pictureIdStep == 2u) << pictureIdStep;
			EXPECT_EQ(
			  packet.tl0PictureIndex,
			  packet.tid == 0u ? static_cast<uint8_t>(previous.tl0PictureIndex + 1u)
			                   : previous.tl0PictureIndex);
			const uint32_t step = packet.timestamp - previous.timestamp;

			EXPECT_GT(step, 0u);
			EXPECT_LT(step, 0x80000000u) << "a jump back";
		}
	}

	// The layers of every layers-change event ({-1, -1} for none), oldest first.
	std::vector<std::pair<int, int>> LayersEvents(const std::string& consumerId = "consumer") const
	{
		std::vector<std::pair<int, int>> events;

		for (const auto* notification :
		     NotificationsOf(consumerId, FBS::Notification::NotificationEvent::CONSUMER_LAYERS_CHANGE))
		{
			const auto* body   = notification->body_as_Consumer_LayersChangeNotification();
			const auto* layers = body ? body->layers() : nullptr;

			events.emplace_back(
			  layers ? layers->spatial_layer() : -1,
			  layers ? layers->temporal_layer().value_or(255u) : -1);
		}

		return events;
	}

	RequestBodyMaker PreferredLayers(uint8_t spatial, std::optional<uint8_t> temporal)
	{
		return [=](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto preferred = TestBodies::BuildLayers(builder, { spatial, temporal });

			return std::make_pair(
			  FBS::Request::RequestBody::Consumer_SetPreferredLayersRequest,
			  FBS::Consumer::CreateSetPreferredLayersRequest(builder, preferred).Union());
		};
	}

	std::vector<LayeredVideo::Vp8Stream> streams{
		{ SimulcastSsrcs[0], FirstSeq(0), FirstTimestamps[0], 1000u },
		{ SimulcastSsrcs[1], FirstSeq(1), FirstTimestamps[1], 2000u },
		{ SimulcastSsrcs[2], FirstSeq(2), FirstTimestamps[2], 32760u },
	};
	uint32_t frameIdx{ 0u };
	int sendingLayer{ -1 };
	std::vector<Out> out;
};

#endif
