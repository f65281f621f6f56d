#include "test/RTC/LayeredRoadBodies.hpp"
#include "test/RTC/MediaHostFixture.hpp"
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace
{
	using Road::ParsedRtp;

	constexpr uint32_t SimulcastSsrcs[]{ 0x21000000u, 0x21000001u, 0x21000002u };
	constexpr uint32_t SimulcastMappedSsrcs[]{ 0xAAAA0040u, 0xAAAA0041u, 0xAAAA0042u };
	constexpr uint32_t FirstTimestamps[]{ 100000u, 2000000000u, 4294000000u };
	constexpr uint32_t SvcSsrc{ 0x31000000u };
	constexpr uint32_t SvcMappedSsrc{ 0xAAAA0050u };
	constexpr uint32_t SvcConsumerSsrc{ 0xC0000050u };
	// The encoders' NTP clock at frame 0; 25 frames a second.
	constexpr uint32_t NtpSecAtFrame0{ 3900000000u };

	// One packet a consumer sent, with the layer it came from (written into its payload).
	struct Sent
	{
		int layer;
		uint32_t ssrc;
		uint16_t seq;
		uint32_t timestamp;
		bool marker;
		std::optional<LayeredVideo::Vp8Ids> vp8;
	};

	class LayeredConsumersOverChannelTest : public MediaHostFixture
	{
	 protected:
		void SetUp() override
		{
			StartRouter(
			  { "t1", "t2" },
			  { "--logLevel=warn", "--logTags=rtp", "--logTags=rtcp", "--logTags=simulcast", "--logTags=svc" });
		}

		static TestBodies::ProduceSpec SimulcastProduce()
		{
			return LayeredVideo::SimulcastProduce(
			  { SimulcastSsrcs[0], SimulcastSsrcs[1], SimulcastSsrcs[2] },
			  { SimulcastMappedSsrcs[0], SimulcastMappedSsrcs[1], SimulcastMappedSsrcs[2] },
			  "L1T3");
		}

		static Road::ConsumeSpec SimulcastConsume()
		{
			return LayeredVideo::SimulcastConsume(
			  "ps",
			  { SimulcastMappedSsrcs[0], SimulcastMappedSsrcs[1], SimulcastMappedSsrcs[2] },
			  "L3T3",
			  "L1T3");
		}

		static Road::ConsumeSpec SvcConsume()
		{
			auto spec = LayeredVideo::Vp9SvcConsume("p9", SvcConsumerSsrc, SvcMappedSsrc, "L3T3");

			spec.rtpParameters->mid = "c9";

			return spec;
		}

		static std::vector<uint8_t> Packet(std::vector<uint8_t> bytes, int layer)
		{
			// After the 12-byte header: the payload descriptor, then the layer in the payload.
			bytes[bytes.size() - 1u] = static_cast<uint8_t>(0xA0u + layer);

			return bytes;
		}

		// Sender Reports of the given encoders for the NTP instant of frame `frameIdx`, three
		// rounds apart in time, so that the capture instants of their packets are known.
		void SendSenderReports(const std::vector<std::pair<uint32_t, uint32_t>>& ssrcsAndFirstTs)
		{
			for (uint32_t round = 0u; round < 3u; ++round)
			{
				const uint32_t frame = this->frameIdx + round;

				for (const auto& [ssrc, firstTs] : ssrcsAndFirstTs)
				{
					SendRtcp(
					  "t1",
					  Road::Rtcp::Sr(
					    ssrc,
					    NtpSecAtFrame0 + frame / 25u,
					    static_cast<uint32_t>((uint64_t{ frame % 25u } << 32) / 25u),
					    firstTs + frame * 3600u,
					    1u,
					    100u));
				}

				Collect(Sync());
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
		}

		// What came back: forwarded packets, layer events, key-frame requests to the producer.
		void Collect(const std::vector<Message>& events)
		{
			for (const auto& consumerId : { "cs", "c9" })
			{
				for (const auto& bytes : ConsumerRtp(events, consumerId))
				{
					const ParsedRtp packet(bytes);

					EXPECT_TRUE(packet.Valid());

					if (!packet.Valid())
					{
						continue;
					}

					const auto* payload = packet->GetPayload();
					const size_t len    = packet->GetPayloadLength();

					this->sent[consumerId].push_back(
					  { len > 0u ? payload[len - 1u] - 0xA0 : -1,
					    packet->GetSsrc(),
					    packet->GetSequenceNumber(),
					    packet->GetTimestamp(),
					    packet->HasMarker(),
					    std::string(consumerId) == "cs" ? LayeredVideo::ReadVp8Ids(payload, len)
					                                    : std::nullopt });
				}

				for (const auto* notification : Notifications(events, Event::CONSUMER_LAYERS_CHANGE, consumerId))
				{
					const auto* current = notification->body_as_Consumer_LayersChangeNotification()->layers();

					this->layers[consumerId].emplace_back(
					  current ? current->spatial_layer() : -1,
					  current ? current->temporal_layer().value_or(255u) : -1);
				}
			}

			for (const auto& rtcp : TransportRtcp(events, "t1"))
			{
				for (size_t offset = 0u; offset + 12u <= rtcp.size();)
				{
					const uint8_t format = rtcp[offset] & 0x1Fu;
					const uint8_t type   = rtcp[offset + 1u];

					// PLI (RFC 4585) or FIR (RFC 5104) of a media SSRC.
					std::optional<uint32_t> requested;

					if (type == 206u && format == 1u)
					{
						requested = Utils::Byte::Get4Bytes(rtcp.data(), offset + 8u);
					}
					else if (type == 206u && format == 4u && offset + 16u <= rtcp.size())
					{
						requested = Utils::Byte::Get4Bytes(rtcp.data(), offset + 12u);
					}

					if (requested)
					{
						this->keyFrameRequested.insert(*requested);
						++this->keyFrameRequests[*requested];
					}

					offset += (Utils::Byte::Get2Bytes(rtcp.data(), offset + 2u) + 1u) * 4u;
				}
			}
		}

		bool TakeKeyFrameRequest(uint32_t ssrc)
		{
			return this->keyFrameRequested.erase(ssrc) > 0u;
		}

		void SendSimulcastFrames(size_t count)
		{
			for (size_t n = 0u; n < count; ++n, ++this->frameIdx)
			{
				for (int layer = 0; layer < 3; ++layer)
				{
					auto& stream        = this->vp8[layer];
					const bool keyFrame = this->frameIdx == 0u || TakeKeyFrameRequest(SimulcastSsrcs[layer]);

					SendRtp("ps", Packet(LayeredVideo::Vp8Bytes(stream.Next(this->frameIdx, keyFrame)), layer));
				}

				Collect(Sync());
			}
		}

		void SendSvcPictures(size_t count)
		{
			for (size_t n = 0u; n < count; ++n, ++this->frameIdx)
			{
				const bool keyFrame = this->frameIdx == 0u || TakeKeyFrameRequest(SvcSsrc);

				for (const auto& frame : this->vp9.Next(this->frameIdx, keyFrame))
				{
					SendRtp("p9", Packet(LayeredVideo::Vp9Bytes(frame), frame.sid));
				}

				Collect(Sync());
			}
		}

		// One SSRC, sequence numbers without gaps, timestamps moving forward; for VP8 picture
		// ids (at most one gap, see the codec) and TL0PICIDX rewritten continuously.
		void ExpectContinuous(const std::vector<Sent>& packets, uint32_t ssrc) const
		{
			for (size_t idx = 0u; idx < packets.size(); ++idx)
			{
				SCOPED_TRACE("sent packet " + std::to_string(idx));

				EXPECT_EQ(packets[idx].ssrc, ssrc);

				if (idx == 0u)
				{
					continue;
				}

				const auto& packet   = packets[idx];
				const auto& previous = packets[idx - 1u];
				const uint32_t step  = packet.timestamp - previous.timestamp;

				EXPECT_EQ(packet.seq, static_cast<uint16_t>(previous.seq + 1u));
				EXPECT_LT(step, 0x80000000u) << "a jump back";

				if (packet.vp8 && previous.vp8)
				{
					const auto pictureIdStep =
					  static_cast<uint16_t>((packet.vp8->pictureId - previous.vp8->pictureId) & 0x7FFFu);

					EXPECT_TRUE(pictureIdStep == 1u || pictureIdStep == 2u) << pictureIdStep;
					EXPECT_GT(step, 0u);
					EXPECT_EQ(
					  packet.vp8->tl0PictureIndex,
					  packet.vp8->tid == 0u ? static_cast<uint8_t>(previous.vp8->tl0PictureIndex + 1u)
					                        : previous.vp8->tl0PictureIndex);
				}
			}
		}

		std::vector<LayeredVideo::Vp8Stream> vp8{
			{ SimulcastSsrcs[0], 100u, FirstTimestamps[0], 1000u },
			{ SimulcastSsrcs[1], 30000u, FirstTimestamps[1], 2000u },
			{ SimulcastSsrcs[2], 65500u, FirstTimestamps[2], 32700u },
		};
		LayeredVideo::Vp9SvcStream vp9{ SvcSsrc, 3u, false };
		uint32_t frameIdx{ 0u };
		std::set<uint32_t> keyFrameRequested;
		std::map<uint32_t, size_t> keyFrameRequests;
		std::map<std::string, std::vector<Sent>> sent;
		std::map<std::string, std::vector<std::pair<int, int>>> layers;
	};
} // namespace

// A three-encoding VP8 simulcast producer whose Sender Reports tell the capture instants, and a
// consumer that starts on the top stream and is moved by "consumer.setPreferredLayers": each
// switch waits for the key frame that the worker asks the producer for, the layer events follow,
// and the receiver gets one stream with continuous numbering, timeline, picture ids and
// TL0PICIDX.
TEST_F(LayeredConsumersOverChannelTest, Vp8SimulcastFollowsPreferredLayers)
{
	ExpectAccepted(Produce("t1", SimulcastProduce(), "ps"));

	SendSimulcastFrames(1u);
	SendSenderReports({ { SimulcastSsrcs[0], FirstTimestamps[0] },
	                    { SimulcastSsrcs[1], FirstTimestamps[1] },
	                    { SimulcastSsrcs[2], FirstTimestamps[2] } });
	SendSimulcastFrames(3u);

	ExpectAccepted(Consume("t2", SimulcastConsume(), "cs"));

	SendSimulcastFrames(8u);

	ASSERT_FALSE(this->sent["cs"].empty());
	EXPECT_EQ(this->sent["cs"].front().layer, 2);
	EXPECT_EQ(this->sent["cs"].back().layer, 2);

	struct Step
	{
		uint8_t spatial;
		std::optional<uint8_t> temporal;
		int layer;
		std::pair<int, int> lastEvent;
	};

	for (const auto& step : std::vector<Step>{ { 0u, 1u, 0, { 0, 1 } },
	                                           { 1u, std::nullopt, 1, { 1, 2 } },
	                                           { 2u, 0u, 2, { 2, 0 } } })
	{
		SCOPED_TRACE(step.spatial);

		const auto reply = SetPreferredLayers("cs", step.spatial, step.temporal);

		ExpectAccepted(reply);

		const size_t before = this->sent["cs"].size();

		SendSimulcastFrames(10u);

		ASSERT_GT(this->sent["cs"].size(), before);
		EXPECT_EQ(this->sent["cs"].back().layer, step.layer);
		EXPECT_EQ(this->layers["cs"].back(), step.lastEvent);
	}

	ExpectContinuous(this->sent["cs"], Road::VideoConsumerSsrc);

	// Each switch showed up as a layers event of the new stream.
	std::vector<int> spatialEvents;

	for (const auto& [spatial, temporal] : this->layers["cs"])
	{
		if (spatialEvents.empty() || spatialEvents.back() != spatial)
		{
			spatialEvents.push_back(spatial);
		}
	}

	EXPECT_EQ(spatialEvents, (std::vector<int>{ 2, 0, 1, 2 }));
}

// A VP9 SVC producer (L3T3): the consumer gets every spatial layer, then only up to layer 1
// (without a key frame, with the marker on the layer-1 packet), then all again after a key frame.
TEST_F(LayeredConsumersOverChannelTest, Vp9SvcFollowsPreferredLayers)
{
	ExpectAccepted(Produce("t1", LayeredVideo::Vp9SvcProduce(SvcSsrc, SvcMappedSsrc, "L3T3"), "p9"));

	SendSvcPictures(4u);

	ExpectAccepted(Consume("t2", SvcConsume(), "c9"));

	SendSvcPictures(6u);

	const auto spatialLayersOfLast = [this]()
	{
		std::set<int> spatialLayers;
		const auto& packets = this->sent["c9"];

		for (auto it = packets.rbegin(); it != packets.rend() && it->timestamp == packets.back().timestamp; ++it)
		{
			spatialLayers.insert(it->layer);
		}

		return spatialLayers;
	};

	ASSERT_FALSE(this->sent["c9"].empty());
	EXPECT_EQ(spatialLayersOfLast(), (std::set<int>{ 0, 1, 2 }));

	const size_t requestsBefore = this->keyFrameRequests[SvcSsrc];

	ExpectAccepted(SetPreferredLayers("c9", 1u, 1u));
	SendSvcPictures(6u);

	EXPECT_EQ(spatialLayersOfLast(), (std::set<int>{ 0, 1 }));
	EXPECT_TRUE(this->sent["c9"].back().marker);
	EXPECT_EQ(this->layers["c9"].back().first, 1);
	EXPECT_EQ(this->keyFrameRequests[SvcSsrc], requestsBefore) << "a full SVC downgrade needs no key frame";

	ExpectAccepted(SetPreferredLayers("c9", 2u, 2u));
	SendSvcPictures(6u);

	EXPECT_EQ(spatialLayersOfLast(), (std::set<int>{ 0, 1, 2 }));
	EXPECT_EQ(this->layers["c9"].back().first, 2);

	ExpectContinuous(this->sent["c9"], SvcConsumerSsrc);
}
