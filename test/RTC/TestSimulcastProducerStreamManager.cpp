#include "RTC/SimulcastProducerStreamManager.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "test/RTC/LayeredConsumerFixture.hpp"
#include "test/RTC/ProducerStreamManagerTestHelpers.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/NullStreamListener.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using Method = FBS::Request::RequestMethod;
using Layers = std::vector<std::pair<int, int>>;

namespace
{
	class SimulcastTest : public LayeredConsumerFixture
	{
	 protected:
		const FBS::Consumer::DumpResponse* Dump(RTC::Consumer* consumer)
		{
			return Request(consumer, Method::CONSUMER_DUMP)->body_as_Consumer_DumpResponse();
		}

		// The sent packets from `from` on.
		std::vector<Out> SentSince(size_t from) const
		{
			return { this->out.begin() + static_cast<std::ptrdiff_t>(from), this->out.end() };
		}
	};
} // namespace

// The streams appear one after the other. The first one is the reference timeline and is taken
// at once; the others can be taken once their Sender Reports tell their capture instants: the
// highest becomes the target and is switched to on its key frame, and the temporal layer rises
// on the first layer-sync frame of the target layer. Only one stream's packets go out.
TEST_F(SimulcastTest, FirstSwitchesAndTemporalUpgrade)
{
	auto* consumer = StartSimulcast();

	SendFrames(8u);

	EXPECT_EQ(SentLayerRuns(), (std::vector<int>{ 0, 2 }));
	ExpectContinuousOutput(ConsumerSsrc);
	EXPECT_EQ(LayersEvents(), (Layers{ { 0, 0 }, { 2, 0 }, { 2, 2 } }));

	const auto* dump = Dump(consumer);

	EXPECT_EQ(dump->preferred_spatial_layer(), 2);
	EXPECT_EQ(dump->target_spatial_layer(), 2);
	EXPECT_EQ(dump->current_spatial_layer(), 2);
	EXPECT_EQ(dump->target_temporal_layer(), 2);
	EXPECT_EQ(dump->current_temporal_layer(), 2);

	// Frames 0 and 1 of the first stream; then the top one from its key frame (frame 1), every
	// frame but the one of the middle temporal layer that came before the top one (frame 2).
	EXPECT_EQ(this->out.size(), 8u);
}

// "consumer.setPreferredLayers" moves between streams on their key frames and between temporal
// layers at once, with the reply and the layer events; what the receiver gets stays one
// continuous stream.
TEST_F(SimulcastTest, PreferredLayersSwitchStreamsAndTemporalLayers)
{
	auto* consumer = StartSimulcast();

	SendFrames(8u);

	struct Step
	{
		const char* name;
		uint8_t spatial;
		std::optional<uint8_t> temporal;
		std::pair<int, int> reply;
		int layer;
		Layers events;
	};

	const std::vector<Step> steps{
		{ "down to the lowest stream, two temporal layers", 0u, 1u, { 0, 1 }, 0, { { 0, 0 }, { 0, 1 } } },
		{ "up to the middle stream, every temporal layer", 1u, std::nullopt, { 1, 2 }, 1, { { 1, 0 }, { 1, 2 } } },
		{ "same stream, base layer only", 1u, 0u, { 1, 0 }, 1, { { 1, 0 } } },
		{ "beyond what exists: the highest", 7u, 9u, { 2, 2 }, 2, { { 2, 0 }, { 2, 2 } } },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.name);

		const size_t eventsBefore = LayersEvents().size();
		const size_t sentBefore   = this->out.size();
		const auto* response      = Request(
      consumer, Method::CONSUMER_SET_PREFERRED_LAYERS, PreferredLayers(step.spatial, step.temporal));

		ASSERT_TRUE(response->accepted());

		const auto* preferred =
		  response->body_as_Consumer_SetPreferredLayersResponse()->preferred_layers();

		ASSERT_NE(preferred, nullptr);
		EXPECT_EQ(preferred->spatial_layer(), step.reply.first);
		EXPECT_EQ(preferred->temporal_layer().value_or(255u), step.reply.second);

		SendFrames(8u);

		const auto events = LayersEvents();

		EXPECT_EQ(Layers(events.begin() + static_cast<std::ptrdiff_t>(eventsBefore), events.end()), step.events);

		const auto sent = SentSince(sentBefore);

		ASSERT_FALSE(sent.empty());
		EXPECT_EQ(sent.back().layer, step.layer);

		for (const auto& packet : sent)
		{
			if (packet.layer == step.layer)
			{
				EXPECT_LE(packet.tid, static_cast<uint8_t>(step.reply.second));
			}
		}
	}

	ExpectContinuousOutput(ConsumerSsrc);
	EXPECT_EQ(SentLayerRuns(), (std::vector<int>{ 0, 2, 0, 1, 2 }));
}

// Pausing stops the stream and clears the layers; resuming waits for a key frame of the target
// stream and goes on without a gap. A stream that stops is left for the next one down, and
// taken again once it is back and its key frame comes.
TEST_F(SimulcastTest, PauseResumeAndInactiveStream)
{
	auto* consumer = StartSimulcast();

	SendFrames(8u);

	ASSERT_TRUE(Request(consumer, Method::CONSUMER_PAUSE)->accepted());

	const size_t sentBeforePause = this->out.size();

	SendFrames(4u);

	EXPECT_EQ(this->out.size(), sentBeforePause);
	EXPECT_EQ(LayersEvents().back(), (std::pair<int, int>{ -1, -1 }));

	ASSERT_TRUE(Request(consumer, Method::CONSUMER_RESUME)->accepted());

	SendFrames(4u);

	ASSERT_GT(this->out.size(), sentBeforePause);
	EXPECT_TRUE(this->out[sentBeforePause].keyFrame);
	EXPECT_EQ(this->out[sentBeforePause].layer, 2);

	// The top encoder stops: its stream goes silent and is found inactive.
	const size_t sentBeforeSilence = this->out.size();

	SendFrames(80u, { 0, 1 });

	const auto sent = SentSince(sentBeforeSilence);

	ASSERT_FALSE(sent.empty());
	EXPECT_EQ(sent.back().layer, 1);
	EXPECT_EQ(Dump(consumer)->current_spatial_layer(), 1);

	// Back again: its key frame is asked for once a new score lets it be the target.
	SendFrames(80u);

	EXPECT_EQ(this->out.back().layer, 2);
	ExpectContinuousOutput(ConsumerSsrc);
	EXPECT_EQ(SentLayerRuns(), (std::vector<int>{ 0, 2, 1, 2 }));
}

namespace
{
	using Result = RTC::ProducerStreamManager::RtpPacketProcessResult;
	using Type   = Result::Type;
	using VideoLayers = RTC::ConsumerTypes::VideoLayers;

	// A simulcast manager of three VP8 streams of its own, each with three temporal layers.
	class SimulcastManagerTest : public ::testing::Test
	{
	 protected:
		static constexpr uint32_t Ssrcs[]{ 0xAAAA0030u, 0xAAAA0031u, 0xAAAA0032u };

		enum class Kind : uint8_t
		{
			KEY,
			DELTA,
			EMPTY
		};

		void Make(VideoLayers preferred, bool keyFrameSupported = true, size_t streamCount = 3u)
		{
			std::vector<RTC::RtpEncodingParameters> encodings(3u);
			RTC::RtpCodecMimeType mime;

			mime.SetMimeType("video/VP8");

			for (size_t idx = 0u; idx < 3u; ++idx)
			{
				encodings[idx].ssrc = Ssrcs[idx];
			}

			this->manager = std::make_unique<RTC::SimulcastProducerStreamManager>(
			  encodings,
			  preferred,
			  RTC::RTP::Codecs::GetEncodingContext(mime, { 3u, 3u, false }),
			  RTC::Media::Kind::VIDEO,
			  keyFrameSupported,
			  &this->listener,
			  &this->shared);

			for (size_t idx = 0u; idx < streamCount; ++idx)
			{
				AddStream(idx);
			}
		}

		RTC::RTP::RtpStreamRecv* AddStream(size_t idx)
		{
			auto params           = MakeStreamParams("video/VP8", Ssrcs[idx], 90000u);
			params.temporalLayers = 3u;

			this->streams[idx] = std::make_unique<RTC::RTP::RtpStreamRecv>(
			  &this->streamListener, &this->shared, params, 10u, false);
			this->manager->ProducerRtpStream(this->streams[idx].get(), Ssrcs[idx]);

			return this->streams[idx].get();
		}

		// A VP8 packet of that layer as its receive stream hands it on (and counts it).
		std::unique_ptr<ReceivedPacket> Packet(
		  size_t layer, uint16_t seq, Kind kind, uint32_t timestamp = 1000u, uint8_t tid = 0u)
		{
			LayeredVideo::Vp8Frame frame;

			frame.ssrc            = Ssrcs[layer];
			frame.seq             = seq;
			frame.timestamp       = timestamp;
			frame.pictureId       = seq;
			frame.tl0PictureIndex = static_cast<uint8_t>(seq);
			frame.tid             = tid;
			frame.layerSync       = tid > 0u;
			frame.keyFrame        = kind == Kind::KEY;

			auto packet = std::make_unique<ReceivedPacket>(LayeredVideo::Vp8Bytes(frame));

			if (this->streams[layer])
			{
				this->streams[layer]->ReceivePacket(packet->get());
			}

			if (kind == Kind::EMPTY)
			{
				(*packet)->SetPayloadLength(0u);
			}

			return packet;
		}

		Result Process(
		  size_t layer,
		  uint16_t seq,
		  Kind kind,
		  bool lastSentMarker    = true,
		  uint32_t timestamp     = 1000u,
		  uint32_t maxSentTimestamp = 0u)
		{
			auto packet = Packet(layer, seq, kind, timestamp);

			return this->manager->ProcessRtpPacket(packet->get(), lastSentMarker, 90000u, maxSentTimestamp);
		}

		ManualShared shared;
		NullStreamListener streamListener;
		RecordingManagerListener listener;
		std::unique_ptr<RTC::RTP::RtpStreamRecv> streams[3];
		std::unique_ptr<RTC::SimulcastProducerStreamManager> manager;
	};
} // namespace

// The verdicts around a switch: delta frames of the target wait, other layers are dropped
// silently, the key frame switches and re-bases the numbering (one number left out when the
// last frame sent was cut), empty payloads and older packets of the new stream are dropped.
TEST_F(SimulcastManagerTest, Verdicts)
{
	struct Step
	{
		size_t layer;
		uint16_t seq;
		Kind kind;
		bool lastSentMarker;
		Type type;
		bool switched;
		bool sync;
		uint16_t syncSeq;
	};

	struct Case
	{
		const char* name;
		bool keyFrameSupported;
		bool active;
		std::vector<Step> steps;
	};

	const std::vector<Case> cases{
		{ "switch on the key frame of the target",
		  true,
		  true,
		  {
		    { 1u, 10u, Kind::DELTA, true, Type::BUFFER, false, false, 0u },
		    { 2u, 20u, Kind::KEY, true, Type::SILENT_DROP, false, false, 0u },
		    { 0u, 30u, Kind::KEY, true, Type::SILENT_DROP, false, false, 0u },
		    { 1u, 11u, Kind::KEY, false, Type::FORWARD, true, true, 9u },
		    { 1u, 12u, Kind::DELTA, true, Type::FORWARD, false, false, 0u },
		    { 1u, 13u, Kind::EMPTY, true, Type::DROP, false, false, 0u },
		    { 0u, 31u, Kind::EMPTY, true, Type::SILENT_DROP, false, false, 0u },
		    { 1u, 8u, Kind::DELTA, true, Type::DROP, false, false, 0u },
		    { 2u, 21u, Kind::DELTA, true, Type::SILENT_DROP, false, false, 0u },
		  } },
		{ "a sync at sequence number 0",
		  true,
		  true,
		  { { 1u, 0u, Kind::KEY, true, Type::FORWARD, true, true, 65535u } } },
		{ "without key frames the first packet of the target switches",
		  false,
		  true,
		  {
		    { 0u, 30u, Kind::DELTA, true, Type::SILENT_DROP, false, false, 0u },
		    { 1u, 10u, Kind::DELTA, true, Type::FORWARD, true, true, 9u },
		  } },
		{ "no target: nothing passes",
		  true,
		  false,
		  {
		    { 1u, 10u, Kind::KEY, true, Type::SILENT_DROP, false, false, 0u },
		    { 0u, 10u, Kind::KEY, true, Type::SILENT_DROP, false, false, 0u },
		  } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->listener        = RecordingManagerListener{};
		this->listener.active = c.active;

		Make({ 1, 2 }, c.keyFrameSupported);
		this->manager->OnTransportConnected();

		EXPECT_EQ(this->manager->GetTargetLayers(), c.active ? (VideoLayers{ 1, 2 }) : VideoLayers{});
		EXPECT_EQ(
		  this->listener.keyFrameRequests,
		  c.active ? std::vector<uint32_t>{ Ssrcs[1] } : std::vector<uint32_t>{});

		for (const auto& step : c.steps)
		{
			SCOPED_TRACE(step.seq);

			const auto result = Process(step.layer, step.seq, step.kind, step.lastSentMarker);

			EXPECT_EQ(result.type, step.type);
			EXPECT_EQ(result.spatialLayerSwitched, step.switched);
			EXPECT_EQ(result.isSyncPacket, step.sync);

			if (step.sync)
			{
				EXPECT_EQ(result.syncSeqValue, step.syncSeq);
				EXPECT_TRUE(result.shouldSyncEncodingContext);
				EXPECT_EQ(this->manager->GetCurrentSpatialLayer(), 1);
			}
		}
	}
}

// Timestamps of another stream are put on the reference stream's timeline through the capture
// mappings; a switch whose timeline would not move forward by a frame gets a small extra offset,
// a large one is refused once with a key-frame request and then forced; a stream whose capture
// instant is unknown is not taken while another one is the reference.
TEST_F(SimulcastManagerTest, TimestampOffsets)
{
	Make({ 0, 2 });

	this->streams[0]->SetCaptureMapping({ 10000u, 5000u });
	this->streams[1]->SetCaptureMapping({ 11000u, 5000u });

	this->manager->OnTransportConnected();

	ASSERT_EQ(this->manager->GetTargetLayers(), (VideoLayers{ 0, 2 }));

	auto result = Process(0u, 100u, Kind::KEY, true, 5000u, 0u);

	EXPECT_EQ(result.type, Type::FORWARD);
	EXPECT_EQ(result.tsOffset, 0u);

	// Captured 1000 ms after the reference at the same RTP timestamp.
	this->manager->SetPreferredLayers({ 1, 2 });
	this->manager->MayChangeLayers(true);

	ASSERT_EQ(this->manager->GetTargetLayers(), (VideoLayers{ 1, 2 }));

	result = Process(1u, 200u, Kind::KEY, true, 5000u, 5000u);

	EXPECT_EQ(result.type, Type::FORWARD);
	EXPECT_EQ(result.tsOffset, static_cast<uint32_t>(-90000));

	// Back to the reference stream, whose next frame lies far behind what was sent.
	this->manager->SetPreferredLayers({ 0, 2 });
	this->manager->MayChangeLayers(true);
	this->listener.keyFrameRequests.clear();

	result = Process(0u, 101u, Kind::KEY, true, 8000u, 98000u);

	EXPECT_EQ(result.type, Type::SILENT_DROP);
	EXPECT_EQ(this->listener.keyFrameRequests, std::vector<uint32_t>{ Ssrcs[0] });
	EXPECT_EQ(this->manager->GetCurrentSpatialLayer(), 1);

	// The requested key frame switches all the same, giving up on the timeline: one tick of
	// extra offset only.
	result = Process(0u, 102u, Kind::KEY, true, 8000u, 98000u);

	EXPECT_EQ(result.type, Type::FORWARD);
	EXPECT_TRUE(result.spatialLayerSwitched);
	EXPECT_EQ(8000u - result.tsOffset, 8001u);

	// Within 75 ms: one frame step (33 ms) after the last one sent.
	this->manager->SetPreferredLayers({ 1, 2 });
	this->manager->MayChangeLayers(true);

	result = Process(1u, 201u, Kind::KEY, true, 8000u, 100000u);

	ASSERT_EQ(result.type, Type::FORWARD);
	EXPECT_EQ(8000u - result.tsOffset, 100000u + 2970u);

	// A third stream without a capture instant is not taken: the reference has one.
	this->manager->SetPreferredLayers({ 2, 2 });

	VideoLayers layers;

	EXPECT_FALSE(this->manager->RecalculateTargetLayers(layers));
	EXPECT_EQ(layers, (VideoLayers{ 1, 2 }));

	this->streams[2]->SetCaptureMapping({ 12000u, 1u });

	EXPECT_TRUE(this->manager->RecalculateTargetLayers(layers));
	EXPECT_EQ(layers, (VideoLayers{ 2, 2 }));
}

// The one-frame step across a switch also where the consumer's timeline wraps around 2^32: a
// new stream slightly behind the last timestamp sent goes one frame after it, one slightly
// ahead is left where it is, on either side of the wrap.
TEST_F(SimulcastManagerTest, SwitchStepAcrossTheTimestampWrap)
{
	struct Case
	{
		const char* name;
		uint32_t maxSent;
		// Of the new stream's key frame (both streams on one timeline, offset 0).
		uint32_t timestamp;
		uint32_t sent;
	};

	const std::vector<Case> cases = {
		{ "behind, away from the wrap", 1000000u, 1000000u - 900u, 1000000u + 2970u },
		{ "ahead, away from the wrap", 1000000u, 1000000u + 900u, 1000000u + 900u },
		{ "behind, last sent just after the wrap", 0x00000100u, 0xFFFFFF00u, 0x00000100u + 2970u },
		{ "behind, both before the wrap", 0xFFFFFF00u, 0xFFFFFC7Cu, 0xFFFFFF00u + 2970u },
		{ "ahead, new one just after the wrap", 0xFFFFFF00u, 0x00000100u, 0x00000100u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Make({ 0, 2 });

		this->streams[0]->SetCaptureMapping({ 10000u, 5000u });
		this->streams[1]->SetCaptureMapping({ 10000u, 5000u });
		this->manager->OnTransportConnected();

		ASSERT_EQ(Process(0u, 100u, Kind::KEY, true, c.maxSent, 0u).type, Type::FORWARD);

		this->manager->SetPreferredLayers({ 1, 2 });
		this->manager->MayChangeLayers(true);
		this->listener.keyFrameRequests.clear();

		const auto result = Process(1u, 200u, Kind::KEY, true, c.timestamp, c.maxSent);

		ASSERT_EQ(result.type, Type::FORWARD);
		EXPECT_TRUE(result.spatialLayerSwitched);
		EXPECT_EQ(c.timestamp - result.tsOffset, c.sent);
		EXPECT_TRUE(this->listener.keyFrameRequests.empty());
	}
}

// Sender reports: the first one of a stream and any that brings a new capture mapping make the
// manager look at its layers again; one that brings nothing new does not.
TEST_F(SimulcastManagerTest, SenderReportsAnnounceCaptureMappings)
{
	Make({ 2, 2 });
	this->manager->SetExternallyManagedBitrate();
	this->manager->OnTransportConnected();

	// The first target comes from the distribution.
	EXPECT_EQ(this->listener.needBitrateChange, 1u);

	this->manager->ProducerRtcpSenderReport(this->streams[0].get(), true);
	this->manager->ProducerRtcpSenderReport(this->streams[0].get(), false);

	EXPECT_EQ(this->listener.needBitrateChange, 2u);

	this->streams[1]->SetCaptureMapping({ 1000u, 1u });
	this->manager->ProducerRtcpSenderReport(this->streams[1].get(), false);
	this->manager->ProducerRtcpSenderReport(this->streams[1].get(), false);

	EXPECT_EQ(this->listener.needBitrateChange, 3u);

	// A replaced stream announces its mapping again.
	auto* replaced = AddStream(1u);

	replaced->SetCaptureMapping({ 2000u, 1u });
	this->manager->ProducerRtcpSenderReport(replaced, false);

	EXPECT_EQ(this->listener.needBitrateChange, 4u);
}

// Bitrate distribution rounds: each step takes the next temporal layer or the next stream (what
// the current stream takes counted off), up to the preferred layers; after a downgrade no
// higher stream is taken for 10 s; a stream active for less than 2 s is not taken over an
// established one.
TEST_F(SimulcastManagerTest, DistributionRounds)
{
	Make({ 2, 0 });
	this->manager->SetExternallyManagedBitrate();

	uint16_t seqs[3]{ 1000u, 2000u, 3000u };
	uint32_t frame{ 0u };

	for (auto& stream : this->streams)
	{
		stream->SetCaptureMapping({ 1000u, 1u });
	}

	// Some traffic in every layer, now.
	const auto traffic = [&]()
	{
		for (size_t n = 0u; n < 40u; ++n, ++frame)
		{
			for (size_t layer = 0u; layer < 3u; ++layer)
			{
				Packet(layer, seqs[layer]++, Kind::DELTA, frame * 3000u, LayeredVideo::L1T3Tid(frame));
			}
		}
	};
	// One round with that offer; the bitrate each step took.
	const auto round = [&](uint32_t offer, bool considerLoss = false, float loss = 0.0f)
	{
		std::vector<uint32_t> used;

		for (size_t n = 0u; n < 10u; ++n)
		{
			const uint32_t step =
			  this->manager->IncreaseLayer(offer, considerLoss, loss, this->shared.GetTimeMs());

			if (step == 0u)
			{
				break;
			}

			used.push_back(step);
		}

		this->manager->ApplyLayers(9000u);

		return used;
	};

	this->shared.AdvanceTimeMs(3000u);
	traffic();

	const uint64_t nowMs = this->shared.GetTimeMs();
	const uint32_t base0 = this->streams[0]->GetLayerBitrate(nowMs, 0u, 0u);

	ASSERT_GT(base0, 0u);
	EXPECT_EQ(
	  this->manager->GetDesiredBitrate(nowMs),
	  std::max(
	    { this->streams[0]->GetBitrate(nowMs),
	      this->streams[1]->GetBitrate(nowMs),
	      this->streams[2]->GetBitrate(nowMs) }));

	// Enough for everything: the base layer of stream 0, then streams 1 and 2, each counted
	// less what the one below takes (the same here, so the least step).
	EXPECT_EQ(round(100000000u), (std::vector<uint32_t>{ base0, 1u, 1u }));
	EXPECT_EQ(this->manager->GetTargetLayers(), (VideoLayers{ 2, 0 }));

	ASSERT_EQ(Process(2u, seqs[2]++, Kind::KEY).type, Type::FORWARD);

	// Less than the base layer: nothing; with loss below 2 % the offer counts 8 % more.
	const auto offer = static_cast<uint32_t>(base0 / 1.07);

	EXPECT_EQ(this->manager->IncreaseLayer(base0 / 2u, false, 0.0f, nowMs), 0u);
	EXPECT_EQ(this->manager->IncreaseLayer(offer, true, 1.0f, nowMs), offer);

	this->manager->ApplyLayers(9000u);

	// A downgrade by the distribution: no stream above the current one for 10 s.
	ASSERT_EQ(this->manager->GetTargetLayers(), (VideoLayers{ 0, 0 }));
	ASSERT_EQ(Process(0u, seqs[0]++, Kind::KEY).type, Type::FORWARD);

	for (const uint64_t laterMs : { 9999u, 10000u })
	{
		SCOPED_TRACE(laterMs);

		this->shared.SetTimeMs(nowMs + laterMs);
		traffic();

		EXPECT_EQ(round(100000000u).size(), laterMs < 10000u ? 1u : 3u);
	}

	// A stream just created is not taken over an established one until it is 2 s old.
	this->manager->SetPreferredLayers({ 1, 0 });

	for (const uint64_t ageMs : { 1999u, 2000u })
	{
		SCOPED_TRACE(ageMs);

		AddStream(1u)->SetCaptureMapping({ 1000u, 1u });
		this->shared.AdvanceTimeMs(ageMs);

		VideoLayers layers;

		this->manager->RecalculateTargetLayers(layers);

		EXPECT_EQ(layers.spatial, ageMs >= 2000u ? 1 : 0);
	}
}
