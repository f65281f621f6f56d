#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/SvcProducerStreamManager.hpp"
#include "test/RTC/LayeredConsumerFixture.hpp"
#include "test/RTC/ProducerStreamManagerTestHelpers.hpp"
#include "test/RTC/RTP/Codecs/DependencyDescriptorWriter.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/NullStreamListener.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <utility>
#include <vector>

using Method = FBS::Request::RequestMethod;
using Layers = std::vector<std::pair<int, int>>;

namespace
{
	// One producer stream with layers (VP8 temporal layers, or VP9 spatial and temporal layers)
	// whose encoder answers key-frame requests on its next picture, consumed by an SVC consumer.
	class SvcTest : public LayeredConsumerFixture
	{
	 protected:
		static TestBodies::ProduceSpec SvcSpec(const char* mimeType, const char* scalabilityMode)
		{
			auto spec = VideoSpec();
			auto codec = Vp8WithFeedback();

			codec.mimeType                = mimeType;
			spec.rtpParameters->codecs    = { codec, TestBodies::Rtx(97, 96) };
			(*spec.rtpParameters->encodings)[0].scalabilityMode = scalabilityMode;

			return spec;
		}

		static TestBodies::ConsumeSpec SvcConsumeSpec(const char* mimeType, const char* scalabilityMode)
		{
			auto spec  = VideoConsumeSpec();
			auto codec = TestBodies::Codec(mimeType, 101);

			codec.rtcpFeedback = { { "nack", std::nullopt }, { "nack", "pli" }, { "ccm", "fir" } };
			spec.rtpParameters->codecs = { codec, TestBodies::Rtx(102, 101) };
			(*spec.rtpParameters->encodings)[0].scalabilityMode = scalabilityMode;
			(*spec.consumableEncodings)[0].scalabilityMode      = scalabilityMode;

			return spec;
		}

		// A producer already sending, then its consumer, connected.
		RTC::Consumer* StartSvc(
		  const char* mimeType,
		  const char* scalabilityMode,
		  const std::function<void(size_t)>& send,
		  const TestBodies::ConsumeSpec* spec = nullptr)
		{
			this->producer = MakeRoutedProducer(SvcSpec(mimeType, scalabilityMode));

			send(4u);

			auto* consumer =
			  MakeConsumer(spec ? *spec : SvcConsumeSpec(mimeType, scalabilityMode), this->producer);

			RecordSent();
			consumer->TransportConnected();

			return consumer;
		}

		// Whether the encoder was asked for a key frame since the last picture; forgets it.
		bool TakeKeyFrameRequest()
		{
			const bool requested = !this->consumerListener.keyFrameRequests.empty();

			this->requestsSeen += this->consumerListener.keyFrameRequests.size();
			this->consumerListener.keyFrameRequests.clear();

			return requested;
		}

		void SendVp8Frames(size_t count)
		{
			for (size_t n = 0u; n < count; ++n)
			{
				const bool keyFrame = TakeKeyFrameRequest() || this->frameIdx == 0u;

				SendPacket(LayeredVideo::Vp8Bytes(this->vp8.Next(this->frameIdx, keyFrame)), 0);
				NextFrame();
			}
		}

		void SendVp9Pictures(size_t count)
		{
			for (size_t n = 0u; n < count; ++n)
			{
				const bool keyFrame = TakeKeyFrameRequest() || this->frameIdx == 0u;

				for (const auto& frame : this->vp9->Next(this->frameIdx, keyFrame))
				{
					SendPacket(LayeredVideo::Vp9Bytes(frame), frame.sid);
				}

				NextFrame();
			}
		}

		// AV1 pictures of two spatial layers (L2T3), one packet per layer frame, each with its
		// dependency descriptor: a key picture carries the template structure on its base layer.
		void SendAv1Pictures(size_t count)
		{
			for (size_t n = 0u; n < count; ++n)
			{
				const bool keyFrame = TakeKeyFrameRequest() || this->frameIdx == 0u;
				const uint8_t tid   = keyFrame ? 0u : LayeredVideo::L1T3Tid(this->frameIdx);

				for (uint8_t sid = 0u; sid < 2u; ++sid)
				{
					LayeredVideo::Vp8Frame header;

					header.ssrc      = VideoSsrc;
					header.seq       = this->av1Seq++;
					header.timestamp = Av1Timestamp(this->frameIdx);
					header.marker    = sid == 1u;

					TestCodecs::DependencyDescriptorWriter descriptor;

					// Template ids of the structure: spatial layer * 3 + temporal layer.
					descriptor.Mandatory(
					  true, true, static_cast<uint8_t>(sid * 3u + tid), this->av1FrameNumber++);

					if (keyFrame && sid == 0u)
					{
						descriptor.Flags(true, false).WriteStructure(TestCodecs::L2T3Structure());
					}

					auto bytes = LayeredVideo::RtpHeader(header);

					// An aggregation header (one OBU element), then some payload.
					bytes.push_back(0x10u);
					bytes.insert(bytes.end(), 40u, 0x55u);

					ReceivedPacket packet(bytes);
					const auto value = descriptor.Bytes();

					// Two-Bytes form: a descriptor with a structure is longer than 16 bytes.
					const std::vector<RTC::RTP::Packet::GenericExtension> extensions{
						{ RTC::RtpHeaderExtensionType::DEPENDENCY_DESCRIPTOR,
						  EndpointIds::DependencyDescriptor,
						  static_cast<uint8_t>(value.size()),
						  value.data() }
					};

					EXPECT_TRUE(
					  packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::TwoBytes, extensions));

					auto ids                 = TransportIds();
					ids.dependencyDescriptor = EndpointIds::DependencyDescriptor;

					packet->AssignExtensionIds(ids);
					this->sendingLayer = sid;
					this->producer->ReceiveRtpPacket(packet.get());
					this->sendingLayer = -1;
				}

				NextFrame();
			}
		}

		static uint32_t Av1Timestamp(uint32_t frameIdx)
		{
			return 5000000u + frameIdx * 3600u;
		}

		void SendPacket(const std::vector<uint8_t>& bytes, int layer)
		{
			ReceivedPacket packet(bytes);

			SetExtensions(packet, {});
			this->sendingLayer = layer;
			this->producer->ReceiveRtpPacket(packet.get());
			this->sendingLayer = -1;
		}

		void NextFrame()
		{
			++this->frameIdx;
			this->shared->AdvanceTimeMs(FrameMs);
		}

		// The spatial layers sent for each picture (by timestamp) from `from` on, and whether
		// the last packet of each carried the marker.
		std::map<uint32_t, std::pair<std::set<int>, bool>> SentPictures(size_t from) const
		{
			std::map<uint32_t, std::pair<std::set<int>, bool>> pictures;

			for (size_t idx = from; idx < this->out.size(); ++idx)
			{
				auto& picture = pictures[this->out[idx].timestamp];

				picture.first.insert(this->out[idx].layer);
				picture.second = this->out[idx].marker;
			}

			return pictures;
		}

		void ExpectSeqsContinuous() const
		{
			for (size_t idx = 1u; idx < this->out.size(); ++idx)
			{
				EXPECT_EQ(this->out[idx].seq, static_cast<uint16_t>(this->out[idx - 1u].seq + 1u))
				  << "sent packet " << idx;
				EXPECT_EQ(this->out[idx].ssrc, ConsumerSsrc);
			}
		}

		LayeredVideo::Vp8Stream vp8{ VideoSsrc, 500u, 777000u, 10u };
		uint16_t av1Seq{ 65000u };
		uint16_t av1FrameNumber{ 65530u };
		std::unique_ptr<LayeredVideo::Vp9SvcStream> vp9;
		size_t requestsSeen{ 0u };
	};
} // namespace

// VP8 with temporal layers only (L1T3): the key frame that answers the connect's request is the
// first packet out, then every temporal layer; picture ids and TL0PICIDX go on without gaps
// across a pause.
TEST_F(SvcTest, Vp8TemporalLayersStartOnTheKeyFrame)
{
	auto* consumer =
	  StartSvc("video/VP8", "L1T3", [this](size_t count) { SendVp8Frames(count); });

	SendVp8Frames(8u);

	ASSERT_FALSE(this->out.empty());
	EXPECT_TRUE(this->out[0].keyFrame);
	EXPECT_EQ(this->out.size(), 8u);
	EXPECT_EQ(LayersEvents(), (Layers{ { 0, 0 }, { 0, 2 } }));

	ASSERT_TRUE(Request(consumer, Method::CONSUMER_PAUSE)->accepted());
	SendVp8Frames(4u);
	ASSERT_TRUE(Request(consumer, Method::CONSUMER_RESUME)->accepted());

	const size_t sentBeforeResume = this->out.size();

	SendVp8Frames(8u);

	ASSERT_GT(this->out.size(), sentBeforeResume);
	EXPECT_TRUE(this->out[sentBeforeResume].keyFrame);
	EXPECT_EQ(this->out.size(), sentBeforeResume + 8u);
	ExpectContinuousOutput(ConsumerSsrc);

	// Down to the base layer at once, without a key frame.
	const size_t requestsBefore = this->requestsSeen + this->consumerListener.keyFrameRequests.size();

	ASSERT_TRUE(
	  Request(consumer, Method::CONSUMER_SET_PREFERRED_LAYERS, PreferredLayers(0u, 0u))->accepted());

	const size_t sentBeforeDown = this->out.size();

	SendVp8Frames(8u);

	EXPECT_EQ(this->requestsSeen, requestsBefore);
	EXPECT_EQ(this->out.size(), sentBeforeDown + 2u) << "two base-layer frames in eight";
	EXPECT_EQ(LayersEvents().back(), (std::pair<int, int>{ 0, 0 }));
	ExpectContinuousOutput(ConsumerSsrc);
}

// VP9 in full SVC and in K-SVC: the spatial layers forwarded for each picture as the preferred
// layers go down and up again, the key frames each change needs, the marker on the last layer
// sent, one continuous numbering.
TEST_F(SvcTest, Vp9SpatialLayers)
{
	struct Case
	{
		const char* scalabilityMode;
		bool ksvc;
		// Key frames asked for when going down to layer 1.
		size_t downRequests;
		// Layers sent per picture once settled on layer 1, and on layer 2.
		std::set<int> onLayer1;
		std::set<int> onLayer2;
	};

	for (const auto& c : std::vector<Case>{ { "L3T3", false, 0u, { 0, 1 }, { 0, 1, 2 } },
	                                        { "L3T3_KEY", true, 1u, { 1 }, { 2 } } })
	{
		SCOPED_TRACE(c.scalabilityMode);

		Reset();
		this->out.clear();
		this->frameIdx     = 0u;
		this->requestsSeen = 0u;
		this->vp9          = std::make_unique<LayeredVideo::Vp9SvcStream>(VideoSsrc, 3u, c.ksvc);

		auto* consumer = StartSvc(
		  "video/VP9", c.scalabilityMode, [this](size_t count) { SendVp9Pictures(count); });

		SendVp9Pictures(8u);

		// The key picture with all its layers, then (K-SVC) the top layer or (SVC) all of them.
		auto pictures = SentPictures(0u);

		ASSERT_EQ(pictures.size(), 8u);
		EXPECT_EQ(pictures.begin()->second.first, (std::set<int>{ 0, 1, 2 }));
		EXPECT_EQ(pictures.rbegin()->second.first, c.onLayer2);

		for (const auto& [timestamp, picture] : pictures)
		{
			EXPECT_TRUE(picture.second) << "marker on the picture of " << timestamp;
		}

		EXPECT_EQ(Request(consumer, Method::CONSUMER_DUMP)->body_as_Consumer_DumpResponse()->current_spatial_layer(), 2);

		ASSERT_TRUE(
		  Request(consumer, Method::CONSUMER_SET_PREFERRED_LAYERS, PreferredLayers(1u, 1u))->accepted());

		const size_t requestsBefore = this->requestsSeen;

		EXPECT_EQ(this->consumerListener.keyFrameRequests.size(), c.downRequests);

		size_t sent = this->out.size();

		SendVp9Pictures(12u);

		pictures = SentPictures(sent);

		ASSERT_FALSE(pictures.empty());
		EXPECT_EQ(pictures.rbegin()->second.first, c.onLayer1);
		EXPECT_TRUE(pictures.rbegin()->second.second);
		EXPECT_EQ(this->requestsSeen, requestsBefore + c.downRequests);

		const auto* dump = Request(consumer, Method::CONSUMER_DUMP)->body_as_Consumer_DumpResponse();

		// The codec may pass a switching-up point above the target temporal layer for a while.
		EXPECT_EQ(dump->current_spatial_layer(), 1);
		EXPECT_EQ(dump->target_temporal_layer(), 1);
		EXPECT_EQ(LayersEvents().back().first, 1);

		// Up again: a key frame in both modes.
		ASSERT_TRUE(
		  Request(consumer, Method::CONSUMER_SET_PREFERRED_LAYERS, PreferredLayers(2u, 2u))->accepted());

		EXPECT_EQ(this->consumerListener.keyFrameRequests.size(), 1u);

		sent = this->out.size();

		SendVp9Pictures(8u);

		pictures = SentPictures(sent);

		ASSERT_FALSE(pictures.empty());
		EXPECT_EQ(pictures.rbegin()->second.first, c.onLayer2);
		EXPECT_EQ(
		  Request(consumer, Method::CONSUMER_DUMP)->body_as_Consumer_DumpResponse()->current_spatial_layer(), 2);

		ExpectSeqsContinuous();
	}
}

// AV1 with two spatial and three temporal layers (L2T3) described by dependency descriptors, the
// template structure on each key picture: the consumer sends every layer, then only the base
// spatial layer up to temporal layer 1 (without a key frame, the marker on the base layer), then
// all again after the key picture that going up asks for; one continuous numbering.
TEST_F(SvcTest, Av1SpatialAndTemporalLayers)
{
	auto consumeSpec = SvcConsumeSpec("video/AV1", "L2T3");

	// The consumable dependency descriptor extension.
	consumeSpec.rtpParameters->headerExtensions->push_back(
	  { 6u, static_cast<uint8_t>(RTC::RtpHeaderExtensionType::DEPENDENCY_DESCRIPTOR) });

	auto* consumer = StartSvc(
	  "video/AV1", "L2T3", [this](size_t count) { SendAv1Pictures(count); }, &consumeSpec);

	// The temporal layers of the pictures sent from `from` on, and whether every picture had
	// the given spatial layers with the marker on its last packet.
	const auto sentLayers = [this](size_t from, const std::set<int>& spatialLayers)
	{
		std::set<uint8_t> temporalLayers;

		for (const auto& [timestamp, picture] : SentPictures(from))
		{
			const uint32_t pictureIdx = (timestamp - Av1Timestamp(0u)) / 3600u;

			EXPECT_EQ(picture.first, spatialLayers) << "picture " << pictureIdx;
			EXPECT_TRUE(picture.second) << "marker on picture " << pictureIdx;

			temporalLayers.insert(LayeredVideo::L1T3Tid(pictureIdx));
		}

		return temporalLayers;
	};

	SendAv1Pictures(8u);

	ASSERT_FALSE(this->out.empty());
	EXPECT_TRUE(this->out[0].keyFrame);
	EXPECT_EQ(SentPictures(0u).size(), 8u);
	EXPECT_EQ(sentLayers(0u, { 0, 1 }), (std::set<uint8_t>{ 0u, 1u, 2u }));
	EXPECT_EQ(
	  Request(consumer, Method::CONSUMER_DUMP)
	    ->body_as_Consumer_DumpResponse()
	    ->current_spatial_layer(),
	  1);

	ASSERT_TRUE(
	  Request(consumer, Method::CONSUMER_SET_PREFERRED_LAYERS, PreferredLayers(0u, 1u))->accepted());

	const size_t requestsBefore = this->requestsSeen + this->consumerListener.keyFrameRequests.size();

	// The temporal layer goes down on the next frame of the target one.
	SendAv1Pictures(4u);

	size_t sent = this->out.size();

	SendAv1Pictures(8u);

	EXPECT_EQ(this->requestsSeen, requestsBefore) << "going down needs no key frame";
	EXPECT_EQ(SentPictures(sent).size(), 4u) << "two frames of each four";
	EXPECT_EQ(sentLayers(sent, { 0 }), (std::set<uint8_t>{ 0u, 1u }));
	EXPECT_EQ(LayersEvents().back(), (std::pair<int, int>{ 0, 1 }));

	ASSERT_TRUE(
	  Request(consumer, Method::CONSUMER_SET_PREFERRED_LAYERS, PreferredLayers(1u, 2u))->accepted());

	EXPECT_EQ(this->consumerListener.keyFrameRequests.size(), 1u);

	sent = this->out.size();

	SendAv1Pictures(8u);

	const auto pictures = SentPictures(sent);

	ASSERT_EQ(pictures.size(), 8u);
	EXPECT_EQ(pictures.begin()->second.first, (std::set<int>{ 0, 1 })) << "the key picture";
	EXPECT_EQ(sentLayers(sent, { 0, 1 }), (std::set<uint8_t>{ 0u, 1u, 2u }));
	EXPECT_EQ(LayersEvents().back().first, 1);
	EXPECT_EQ(
	  Request(consumer, Method::CONSUMER_DUMP)
	    ->body_as_Consumer_DumpResponse()
	    ->current_spatial_layer(),
	  1);

	ExpectSeqsContinuous();
}

namespace
{
	using Result      = RTC::ProducerStreamManager::RtpPacketProcessResult;
	using Type        = Result::Type;
	using VideoLayers = RTC::ConsumerTypes::VideoLayers;

	// An SVC manager of one VP9 stream of three spatial and three temporal layers of its own.
	class SvcManagerTest : public ::testing::Test
	{
	 protected:
		static constexpr uint32_t Ssrc{ 0xAAAA0060u };

		void Make(bool ksvc, VideoLayers preferred = { 2, 2 }, bool keyFrameSupported = true)
		{
			std::vector<RTC::RtpEncodingParameters> encodings(1u);
			RTC::RtpCodecMimeType mime;

			mime.SetMimeType("video/VP9");
			encodings[0].ssrc = Ssrc;

			this->manager = std::make_unique<RTC::SvcProducerStreamManager>(
			  encodings,
			  preferred,
			  RTC::RTP::Codecs::GetEncodingContext(mime, { 3u, 3u, ksvc }),
			  RTC::Media::Kind::VIDEO,
			  keyFrameSupported,
			  &this->listener,
			  &this->shared);

			auto params           = MakeStreamParams("video/VP9", Ssrc, 90000u);
			params.spatialLayers  = 3u;
			params.temporalLayers = 3u;

			this->stream = std::make_unique<RTC::RTP::RtpStreamRecv>(
			  &this->streamListener, &this->shared, params, 10u, false);
			this->encoder = std::make_unique<LayeredVideo::Vp9SvcStream>(Ssrc, 3u, ksvc);
		}

		// The layer frames of the next picture, counted by the stream, each judged by the manager
		// when `judge` is set.
		std::vector<Result> Picture(bool keyFrame, bool judge = true)
		{
			std::vector<Result> results;

			for (const auto& frame : this->encoder->Next(this->frameIdx, keyFrame))
			{
				ReceivedPacket packet(LayeredVideo::Vp9Bytes(frame));

				this->stream->ReceivePacket(packet.get());

				if (judge)
				{
					results.push_back(this->manager->ProcessRtpPacket(packet.get(), true, 90000u, 0u));
				}
			}

			++this->frameIdx;

			return results;
		}

		// Some traffic in every layer, so that the stream has bitrates.
		void Traffic()
		{
			for (size_t n = 0u; n < 20u; ++n)
			{
				Picture(n == 0u, false);
			}
		}

		ManualShared shared;
		NullStreamListener streamListener;
		RecordingManagerListener listener;
		std::unique_ptr<RTC::RTP::RtpStreamRecv> stream;
		std::unique_ptr<LayeredVideo::Vp9SvcStream> encoder;
		std::unique_ptr<RTC::SvcProducerStreamManager> manager;
		uint32_t frameIdx{ 0u };
	};
} // namespace

// Without target layers everything is dropped; after connect the stream waits for a key frame
// whatever the codec is said to support, and the key frame re-bases the numbering and releases
// what waited; timestamps are never moved.
TEST_F(SvcManagerTest, Verdicts)
{
	for (const bool keyFrameSupported : { true, false })
	{
		SCOPED_TRACE(keyFrameSupported);

		Make(false, { 2, 2 }, keyFrameSupported);
		Traffic();

		for (const auto& result : Picture(true))
		{
			EXPECT_EQ(result.type, Type::DROP);
		}

		this->manager->ProducerRtpStream(this->stream.get(), Ssrc);

		EXPECT_EQ(this->manager->GetProducerTargetRtpStream(), nullptr);

		this->manager->OnTransportConnected();

		EXPECT_EQ(this->manager->GetTargetLayers(), (VideoLayers{ 2, 2 }));
		EXPECT_EQ(this->manager->GetProducerTargetRtpStream(), this->stream.get());
		EXPECT_EQ(this->manager->GetProducerCurrentRtpStream(), nullptr);

		for (const auto& result : Picture(false))
		{
			EXPECT_EQ(result.type, Type::BUFFER);
		}

		const auto key = Picture(true);

		ASSERT_EQ(key.size(), 3u);
		EXPECT_EQ(key[0].type, Type::FORWARD);
		EXPECT_TRUE(key[0].isSyncPacket);
		EXPECT_TRUE(key[0].sendBufferedPackets);
		EXPECT_TRUE(key[0].shouldSyncEncodingContext);
		EXPECT_TRUE(key[0].temporalLayerChanged) << "the first layers";
		EXPECT_FALSE(key[1].isSyncPacket);

		for (const auto& result : key)
		{
			EXPECT_EQ(result.tsOffset, 0u);
			EXPECT_FALSE(result.spatialLayerSwitched);
		}

		EXPECT_EQ(this->manager->GetCurrentSpatialLayer(), 2);
		EXPECT_EQ(this->manager->GetProducerCurrentRtpStream(), this->stream.get());

		// Pausing takes every layer away.
		const size_t layersChanged = this->listener.layersChanged;

		this->manager->OnPaused();

		EXPECT_EQ(this->manager->GetTargetLayers(), VideoLayers{});
		EXPECT_EQ(this->manager->GetCurrentSpatialLayer(), -1);
		EXPECT_EQ(this->manager->GetCurrentTemporalLayer(), -1);
		EXPECT_EQ(this->listener.layersChanged, layersChanged + 1u);
		EXPECT_EQ(Picture(true)[0].type, Type::DROP);
	}
}

// Key frames for new target layers: full SVC asks for one going up only, K-SVC for any spatial
// change.
TEST_F(SvcManagerTest, KeyFramesForTargetChanges)
{
	struct Case
	{
		bool ksvc;
		size_t down;
		size_t up;
	};

	for (const auto& c : std::vector<Case>{ { false, 0u, 1u }, { true, 1u, 1u } })
	{
		SCOPED_TRACE(c.ksvc);

		this->listener = RecordingManagerListener{};

		Make(c.ksvc);
		Traffic();
		this->manager->ProducerRtpStream(this->stream.get(), Ssrc);
		this->manager->OnTransportConnected();

		EXPECT_EQ(this->listener.keyFrameRequests, std::vector<uint32_t>{ Ssrc });

		Picture(true);

		ASSERT_EQ(this->manager->GetCurrentSpatialLayer(), 2);

		this->listener.keyFrameRequests.clear();
		this->manager->UpdateTargetLayers(1, 2);

		EXPECT_EQ(this->listener.keyFrameRequests.size(), c.down);

		// Full SVC goes down at the end of a layer-1 frame of the base temporal layer, K-SVC on
		// the key frame.
		for (size_t n = 0u; n < 4u; ++n)
		{
			Picture(c.ksvc && n == 0u);
		}

		ASSERT_EQ(this->manager->GetCurrentSpatialLayer(), 1);

		this->listener.keyFrameRequests.clear();
		this->manager->UpdateTargetLayers(2, 2);

		EXPECT_EQ(this->listener.keyFrameRequests.size(), c.up);

		// Back on layer 2, a new temporal layer alone asks for nothing.
		Picture(true);

		ASSERT_EQ(this->manager->GetCurrentSpatialLayer(), 2);

		this->listener.keyFrameRequests.clear();
		this->manager->UpdateTargetLayers(2, 0);

		EXPECT_TRUE(this->listener.keyFrameRequests.empty());
	}
}

// The bitrate interface: nothing without a usable stream; full SVC steps add each layer's own
// bitrate, K-SVC steps replace the lower spatial layer's; the desired bitrate is the whole
// stream, or its largest spatial layer; a downgrade holds upgrades back for 10 s; score changes
// matter with the distribution in charge only when the stream dies or comes back.
TEST_F(SvcManagerTest, BitrateInterface)
{
	for (const bool ksvc : { false, true })
	{
		SCOPED_TRACE(ksvc);

		this->listener = RecordingManagerListener{};

		Make(ksvc, { 1, 1 });
		this->manager->SetExternallyManagedBitrate();

		EXPECT_EQ(this->manager->IncreaseLayer(100000000u, false, 0.0f, this->shared.GetTimeMs()), 0u);
		EXPECT_EQ(this->manager->GetDesiredBitrate(this->shared.GetTimeMs()), 0u);

		Traffic();
		this->manager->ProducerRtpStream(this->stream.get(), Ssrc);

		const uint64_t nowMs = this->shared.GetTimeMs();
		auto* rtpStream      = this->stream.get();

		EXPECT_EQ(
		  this->manager->GetDesiredBitrate(nowMs),
		  ksvc ? std::max(
		           { rtpStream->GetSpatialLayerBitrate(nowMs, 0u),
		             rtpStream->GetSpatialLayerBitrate(nowMs, 1u),
		             rtpStream->GetSpatialLayerBitrate(nowMs, 2u) })
		       : rtpStream->GetBitrate(nowMs));

		// Up to the preferred {1, 1}: {0, 0}, {0, 1}, {1, 0}, {1, 1}, then nothing.
		std::vector<uint32_t> steps;

		for (uint32_t step; (step = this->manager->IncreaseLayer(100000000u, false, 0.0f, nowMs)) != 0u;)
		{
			steps.push_back(step);
		}

		const uint32_t s1t0 = rtpStream->GetLayerBitrate(nowMs, 1u, 0u);
		const uint32_t s0   = rtpStream->GetSpatialLayerBitrate(nowMs, 0u);

		EXPECT_EQ(
		  steps,
		  (std::vector<uint32_t>{ rtpStream->GetLayerBitrate(nowMs, 0u, 0u),
		                          rtpStream->GetLayerBitrate(nowMs, 0u, 1u),
		                          ksvc ? std::max(1u, s1t0 - std::min(s1t0, s0)) : s1t0,
		                          rtpStream->GetLayerBitrate(nowMs, 1u, 1u) }));

		this->manager->ApplyLayers(9000u);

		EXPECT_EQ(this->manager->GetTargetLayers(), (VideoLayers{ 1, 1 }));

		// Forwarding layer 1, then down to layer 0 by the distribution.
		this->manager->OnTransportConnected();
		Picture(true);

		ASSERT_EQ(this->manager->GetCurrentSpatialLayer(), 1);

		this->manager->IncreaseLayer(rtpStream->GetLayerBitrate(nowMs, 0u, 0u), false, 0.0f, nowMs);
		this->manager->ApplyLayers(9000u);

		EXPECT_EQ(this->manager->GetTargetLayers(), (VideoLayers{ 0, 0 }));

		// Still on layer 1 (waiting for the switch), so layer 1 may come back at once; once on
		// layer 0, not for 10 s.
		Picture(true);

		ASSERT_EQ(this->manager->GetCurrentSpatialLayer(), 0);

		EXPECT_NE(this->manager->IncreaseLayer(100000000u, false, 0.0f, nowMs), 0u);
		EXPECT_NE(this->manager->IncreaseLayer(100000000u, false, 0.0f, nowMs), 0u);
		EXPECT_EQ(this->manager->IncreaseLayer(100000000u, false, 0.0f, nowMs), 0u) << "held";

		this->manager->ApplyLayers(9000u);

		EXPECT_EQ(this->manager->GetTargetLayers(), (VideoLayers{ 0, 1 }));

		// Scores: only dying and coming back ask for a new distribution.
		const size_t needBitrateChange = this->listener.needBitrateChange;

		this->manager->ProducerRtpStreamScore(rtpStream, 9u, 10u);

		EXPECT_EQ(this->listener.needBitrateChange, needBitrateChange);

		rtpStream->ResetScore(0u, false);
		this->manager->ProducerRtpStreamScore(rtpStream, 0u, 9u);

		EXPECT_EQ(this->listener.needBitrateChange, needBitrateChange + 1u);
		EXPECT_EQ(this->manager->IncreaseLayer(100000000u, false, 0.0f, nowMs), 0u) << "score 0";
		EXPECT_EQ(this->manager->GetDesiredBitrate(nowMs), 0u);

		// Back after the hold: layer 1 again.
		rtpStream->ResetScore(10u, false);
		this->shared.SetTimeMs(nowMs + 10000u);
		Traffic();
		this->manager->ProducerRtpStreamScore(rtpStream, 10u, 0u);

		EXPECT_EQ(this->listener.needBitrateChange, needBitrateChange + 2u);
	}
}
