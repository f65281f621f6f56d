#include "RTC/SvcProducerStreamManager.hpp"
#include "test/RTC/LayeredConsumerFixture.hpp"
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
