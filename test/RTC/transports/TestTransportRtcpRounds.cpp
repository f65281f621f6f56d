#include "RTC/Router.hpp"
#include "RTC/transports/Transport.hpp"
#include "test/RTC/ChannelRequestHelpers.hpp"
#include "test/RTC/MediaRoadBodies.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include "test/RTC/transports/RecordingTransport.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The periodic RTCP of a transport whose path comes and goes, on the manual clock: a transport
// kind that records what it would send.
namespace
{
	class TransportRtcpRoundsTest : public LoopFixture
	{
	 protected:
		void SetUp() override
		{
			LoopFixture::SetUp();

			this->channel = std::make_unique<CapturingChannel>();
			this->shared  = std::make_unique<ChannelShared>(&this->channel->channel);
			this->router  = std::make_unique<RTC::Router>(this->shared.get(), "r", &this->noServers);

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
			// The Router does not own this transport: dissolve its relations first.
			this->transport->CloseProducersAndConsumers();
			this->transport.reset();
			this->router.reset();
			this->shared.reset();
			this->channel.reset();

			LoopFixture::TearDown();
		}

		void Request(FBS::Request::RequestMethod method, const RequestBodyMaker& makeBody)
		{
			const auto* reply = HandleTestRequest(
			  *this->channel, this->transport.get(), "t", method, ++this->requestId, makeBody);

			ASSERT_NE(reply, nullptr);
			ASSERT_TRUE(reply->accepted());
		}

		// An audio producer "p" and `count` consumers of it on the transport.
		void ProduceAndConsume(size_t count)
		{
			Request(
			  FBS::Request::RequestMethod::TRANSPORT_PRODUCE,
			  [](flatbuffers::FlatBufferBuilder& builder)
			  {
				  return std::make_pair(
				    FBS::Request::RequestBody::Transport_ProduceRequest,
				    TestBodies::BuildProduceRequest(builder, Road::AudioProduce(), "p").Union());
			  });

			for (size_t i = 0u; i < count; ++i)
			{
				auto spec = Road::AudioConsume("p");

				spec.rtpParameters->encodings = Road::OneEncoding(static_cast<uint32_t>(0xC1000000u + i));

				Request(
				  FBS::Request::RequestMethod::TRANSPORT_CONSUME,
				  [&spec, i](flatbuffers::FlatBufferBuilder& builder)
				  {
					  return std::make_pair(
					    FBS::Request::RequestBody::Transport_ConsumeRequest,
					    Road::BuildConsumeRequest(builder, spec, "c" + std::to_string(i)).Union());
				  });
			}
		}

		void ReceiveAudio(uint16_t seq)
		{
			Road::RtpSpec spec;

			spec.ssrc        = Road::AudioSsrc;
			spec.payloadType = Road::OpusPayloadType;
			spec.seq         = seq;
			spec.timestamp   = 960u * seq;
			spec.payload     = { 0xFCu, 0x01u, 0x02u, 0x03u };

			ASSERT_TRUE(this->transport->ReceiveRtpBytes(Road::BuildRtp(spec)));
		}

		// The SSRCs of the sender reports in the recorded compounds, with how often each came.
		std::map<uint32_t, size_t> ReportedSenders(size_t fromCompound = 0u) const
		{
			std::map<uint32_t, size_t> senders;

			for (size_t i = fromCompound; i < this->transport->compounds.size(); ++i)
			{
				const auto& bytes = this->transport->compounds[i].bytes;

				for (size_t offset = 0u; offset + 8u <= bytes.size();)
				{
					if (bytes[offset + 1u] == 200u)
					{
						++senders[Utils::Byte::Get4Bytes(bytes.data(), offset + 4u)];
					}

					offset += (Utils::Byte::Get2Bytes(bytes.data(), offset + 2u) + 1u) * 4u;
				}
			}

			return senders;
		}

		std::unique_ptr<CapturingChannel> channel;
		std::unique_ptr<ChannelShared> shared;
		NoServers noServers;
		std::unique_ptr<RTC::Router> router;
		std::unique_ptr<RecordingTransport> transport;
		uint32_t requestId{ 0u };
	};
} // namespace

TEST_F(TransportRtcpRoundsTest, RoundsFollowThePathAndSplitFullCompoundPackets)
{
	constexpr size_t Consumers{ 60u };

	ProduceAndConsume(Consumers);

	// Nothing goes out before the path is up, and a round with nothing to report sends nothing.
	this->shared->AdvanceTimeMs(5000u);
	EXPECT_TRUE(this->transport->compounds.empty());

	this->transport->PathUp();
	this->shared->AdvanceTimeMs(500u);
	EXPECT_TRUE(this->transport->compounds.empty());

	for (uint16_t seq = 1u; seq <= 3u; ++seq)
	{
		ReceiveAudio(seq);
	}

	EXPECT_EQ(this->transport->rtpSent, 3u * Consumers);

	// The next round comes 1000 to 1500 ms after the first, in 100 ms steps.
	this->shared->AdvanceTimeMs(999u);
	EXPECT_TRUE(this->transport->compounds.empty());
	this->shared->AdvanceTimeMs(501u);

	const auto& compounds = this->transport->compounds;

	// Every consumer's report once, in several compound packets, none over the limit; the
	// producer's receiver report rides in the last.
	ASSERT_GE(compounds.size(), 2u);

	size_t senderReports{ 0u };

	for (const auto& compound : compounds)
	{
		EXPECT_LE(compound.bytes.size(), 1292u + 36u);
		EXPECT_GT(compound.senderReports, 0u);
		senderReports += compound.senderReports;
	}

	EXPECT_EQ(senderReports, Consumers);
	EXPECT_EQ(compounds.back().receiverReports, 1u);

	const auto senders = ReportedSenders();

	ASSERT_EQ(senders.size(), Consumers);

	for (const auto& [ssrc, count] : senders)
	{
		EXPECT_EQ(count, 1u) << ssrc;
	}

	// Down, no more rounds; up again, they start over with a first round after 500 ms.
	const size_t before = compounds.size();

	this->transport->PathDown();
	this->shared->AdvanceTimeMs(10000u);
	EXPECT_EQ(compounds.size(), before);

	this->transport->PathUp();
	ReceiveAudio(4u);
	this->shared->AdvanceTimeMs(499u);
	EXPECT_EQ(compounds.size(), before);
	this->shared->AdvanceTimeMs(1u);
	EXPECT_GT(compounds.size(), before);
	EXPECT_EQ(ReportedSenders(before).size(), Consumers);
}
