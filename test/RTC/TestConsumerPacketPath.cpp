#include "RTC/Consumer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "test/RTC/ConsumerFixture.hpp"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace TestBodies;
using Event       = FBS::Notification::NotificationEvent;
using MessageType = RTC::RTCP::FeedbackPs::MessageType;

namespace
{
	using ConsumerPacketPathTest = ConsumerFixture;
} // namespace

// The producer's packets leave rewritten (SSRC, numbering from a random start), with this
// consumer's MID, everything else as the producer forwarded it; the Router's packet is as it was
// afterwards (the fan-out checks that for every packet of every test).
TEST_F(ConsumerPacketPathTest, ForwardsRewrittenPackets)
{
	VideoConsumer();

	const size_t forwardedBefore = this->fanOut.forwarded.size();

	uint16_t seq = 9001u;

	for (const char* name :
	     { "vp8_00.rtp", "vp8_01.rtp", "vp8_02.rtp", "vp8_03.rtp", "vp8_04.rtp", "vp8_05.rtp" })
	{
		Receive(this->producer, name, seq++);
	}

	const auto& sent = this->consumerListener.sent;

	ASSERT_EQ(sent.size(), 6u);
	ASSERT_EQ(this->fanOut.forwarded.size(), forwardedBefore + 6u);

	const uint16_t first = sent[0].seq;

	EXPECT_GE(first, 1000u);
	EXPECT_LE(first, 32767u);
	EXPECT_TRUE(sent[0].keyFrame);

	for (size_t idx = 0u; idx < sent.size(); ++idx)
	{
		const auto& forwarded = this->fanOut.forwarded[forwardedBefore + idx].bytes;
		ReceivedPacket original(forwarded);

		SCOPED_TRACE(idx);
		EXPECT_EQ(sent[idx].ssrc, ConsumerSsrc);
		EXPECT_EQ(sent[idx].seq, static_cast<uint16_t>(first + idx));
		EXPECT_EQ(sent[idx].timestamp, original->GetTimestamp());
		EXPECT_EQ(sent[idx].marker, original->HasMarker());
		EXPECT_EQ(sent[idx].payloadType, 101u);
		EXPECT_EQ(sent[idx].mid, "c1");
		ASSERT_EQ(sent[idx].bytes.size(), forwarded.size());

		// The payload as forwarded.
		const auto payloadLength = static_cast<long>(original->GetPayloadLength());

		EXPECT_TRUE(std::equal(
		  forwarded.end() - payloadLength, forwarded.end(), sent[idx].bytes.end() - payloadLength));
	}
}

// Audio has no key frames: the first packet after connecting re-bases the numbering and goes out.
TEST_F(ConsumerPacketPathTest, AudioForwardsFromTheFirstPacket)
{
	AudioConsumer();

	Receive(this->producer, "opus_01.rtp", 9001u, 9001u);
	Receive(this->producer, "opus_02.rtp", 9002u, 9002u);

	const auto& sent = this->consumerListener.sent;

	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].ssrc, ConsumerAudioSsrc);
	EXPECT_EQ(sent[0].payloadType, 100u);
	EXPECT_EQ(sent[0].mid, "a1");
	EXPECT_TRUE(SentSeqsContinuous());
	EXPECT_TRUE(this->consumerListener.keyFrameRequests.empty());
}

// After connecting, a video consumer asks its producer for a key frame once and holds delta
// frames back; the key frame goes out first and re-bases the numbering, older held-back packets
// are dropped, and a newer one (a later packet that overtook it) follows it.
TEST_F(ConsumerPacketPathTest, WaitsForKeyFrameAndRequestsItUpstream)
{
	auto* consumer = VideoConsumer(/*connect*/ false);

	EXPECT_TRUE(this->consumerListener.keyFrameRequests.empty());

	consumer->TransportConnected();

	EXPECT_EQ(this->consumerListener.keyFrameRequests, std::vector<uint32_t>{ VideoMappedSsrc });

	const size_t plis = CountUpstreamFeedback(206u, 1u);

	EXPECT_EQ(plis, 1u);

	auto delta = Fixture("vp8_00.rtp", {}, std::nullopt, 9001u);

	delta->SetTimestamp(9001u);
	Delta(delta.get());
	this->producer->ReceiveRtpPacket(delta.get());
	// The second packet of the key frame overtakes the first one.
	Receive(this->producer, "vp8_04.rtp", 9003u, 9003u);

	EXPECT_TRUE(this->consumerListener.sent.empty());

	Receive(this->producer, "vp8_03.rtp", 9002u, 9002u);
	Receive(this->producer, "vp8_05.rtp", 9004u, 9004u);

	// The held-back packet follows its key frame; the older delta frame is gone.
	EXPECT_EQ(SentOrigins(), (std::vector<uint32_t>{ 9002u, 9003u, 9004u }));
	EXPECT_TRUE(this->consumerListener.sent[0].keyFrame);
	EXPECT_TRUE(SentSeqsContinuous());
	EXPECT_EQ(CountUpstreamFeedback(206u, 1u), plis) << "one request per wait";
	EXPECT_EQ(this->consumerListener.keyFrameRequests.size(), 1u);
}

// The held-back packets and the sync packet that releases them, straight into the consumer:
// what goes out, in which order (by original sequence number).
TEST_F(ConsumerPacketPathTest, ReplaysHeldBackPackets)
{
	struct Case
	{
		const char* name;
		std::vector<uint16_t> heldBack;
		uint16_t sync;
		std::vector<uint32_t> sent;
	};

	std::vector<uint16_t> thirtyOne;
	std::vector<uint32_t> newestThirty{ 99u };

	for (uint16_t seq = 100u; seq <= 130u; ++seq)
	{
		thirtyOne.push_back(seq);

		if (seq > 100u)
		{
			newestThirty.push_back(seq);
		}
	}

	// 31 keys spanning more than half the sequence space, each step less than half: the oldest
	// goes, the newest stays.
	std::vector<uint16_t> wide{ 57274u };

	for (uint16_t seq = 2584u; seq <= 2611u; ++seq)
	{
		wide.push_back(seq);
	}

	wide.push_back(29607u);
	wide.push_back(38720u);

	const std::vector<Case> cases{
		{ "newer ones follow in order", { 23u, 21u, 22u }, 20u, { 20u, 21u, 22u, 23u } },
		{ "older ones are dropped", { 11u, 12u }, 13u, { 13u } },
		{ "older and newer", { 11u, 14u, 12u }, 13u, { 13u, 14u } },
		{ "newer ones across the wrap", { 0u, 1u, 2u }, 65535u, { 65535u, 0u, 1u, 2u } },
		{ "newer ones before the wrap", { 65534u, 65535u }, 65533u, { 65533u, 65534u, 65535u } },
		{ "the 30 newest are kept", thirtyOne, 99u, newestThirty },
		{ "keys wider than half the space", wide, 38719u, { 38719u, 38720u } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reset();

		VideoConsumer();

		for (const uint16_t seq : c.heldBack)
		{
			InjectVideo(seq, /*keyFrame*/ false);
		}

		EXPECT_TRUE(this->consumerListener.sent.empty());

		InjectVideo(c.sync, /*keyFrame*/ true);

		EXPECT_EQ(SentOrigins(), c.sent);

		// Released once: the map is empty afterwards.
		InjectVideo(c.sync, /*keyFrame*/ true);

		EXPECT_EQ(SentOrigins().size(), c.sent.size());
	}
}

// A held-back packet with a sequence number already held replaces the earlier one.
TEST_F(ConsumerPacketPathTest, HeldBackPacketOfEqualSequenceNumberReplacesTheEarlier)
{
	VideoConsumer();

	InjectVideo(21u, false);
	Inject(
	  "vp8_05.rtp",
	  21u,
	  101u,
	  VideoMappedSsrc,
	  "video/VP8",
	  [](RTC::RTP::Packet* packet) { packet->SetTimestamp(4242u); });
	InjectVideo(20u, true);

	EXPECT_EQ(SentOrigins(), (std::vector<uint32_t>{ 20u, 4242u }));
}

// Every consumer's replayed packet carries its own MID, not the MID of the consumer that made the
// shared copy.
TEST_F(ConsumerPacketPathTest, ReplayedPacketsCarryTheirConsumersMid)
{
	this->producer = MakeRoutedProducer(VideoSpec());

	Receive(this->producer, "vp8_00.rtp", 9000u, 9000u);

	auto first  = VideoConsumeSpec();
	auto second = VideoConsumeSpec();
	auto third  = VideoConsumeSpec();

	first.rtpParameters->mid  = "a";
	second.rtpParameters->mid = "longer";
	third.rtpParameters->mid  = "b";

	for (const auto& [spec, id] : std::vector<std::pair<ConsumeSpec, std::string>>{
	       { first, "first" }, { second, "second" }, { third, "third" } })
	{
		MakeConsumer(spec, this->producer, id)->TransportConnected();
	}

	InjectVideo(21u, false);
	InjectVideo(22u, false);
	InjectVideo(20u, true);

	const auto& sent = this->consumerListener.sent;

	ASSERT_EQ(sent.size(), 9u);

	for (size_t idx = 0u; idx < sent.size(); ++idx)
	{
		const auto& by = this->consumerListener.sentBy[idx];

		EXPECT_EQ(
		  sent[idx].mid,
		  by == "first"    ? "a"
		  : by == "second" ? "longer"
		                   : "b")
		  << "packet " << sent[idx].timestamp << " of " << by;
	}

	// The shared copy is the producer's packet again.
	ASSERT_TRUE(this->fanOut.holders.back().HasPacket());

	std::string mid;

	this->fanOut.holders.back().GetPacket()->ReadMid(mid);

	EXPECT_EQ(mid, "a");
}

// A send during the replay that disconnects and reconnects the transport empties the held-back
// packets: the replay stops there, and the next key frame starts afresh.
TEST_F(ConsumerPacketPathTest, ReplayStopsWhenASendClearsTheHeldBackPackets)
{
	auto* consumer = VideoConsumer();

	for (const uint16_t seq : { 11u, 12u, 13u })
	{
		InjectVideo(seq, false);
	}

	this->consumerListener.onSend = [consumer](RTC::Consumer* /*sender*/, RTC::RTP::Packet* packet)
	{
		if (packet->GetTimestamp() == 11u)
		{
			consumer->TransportDisconnected();
			consumer->TransportConnected();
		}
	};

	InjectVideo(10u, true);

	EXPECT_EQ(SentOrigins(), (std::vector<uint32_t>{ 10u, 11u }));

	this->consumerListener.onSend = nullptr;

	InjectVideo(14u, false);
	InjectVideo(13u, false);
	InjectVideo(20u, true);

	EXPECT_EQ(SentOrigins(), (std::vector<uint32_t>{ 10u, 11u, 20u }));
}

// A packet that is not sent leaves no gap in the output: paused consumers, disconnected
// transports, payload types the consumer does not take, empty payloads and DTX packets that the
// consumer ignores.
TEST_F(ConsumerPacketPathTest, NumberingStaysContinuousOverPacketsNotSent)
{
	struct Case
	{
		const char* name;
		bool ignoreDtx;
		std::function<void(RTC::Consumer*)> before;
		std::function<void(RTC::RTP::Packet*)> change;
		std::function<void(RTC::Consumer*)> after;
	};

	using Method = FBS::Request::RequestMethod;

	const std::vector<Case> cases{
		{ "consumer paused",
		  false,
		  [this](RTC::Consumer* consumer) { Request(consumer, Method::CONSUMER_PAUSE); },
		  nullptr,
		  [this](RTC::Consumer* consumer) { Request(consumer, Method::CONSUMER_RESUME); } },
		{ "transport disconnected",
		  false,
		  [](RTC::Consumer* consumer) { consumer->TransportDisconnected(); },
		  nullptr,
		  [](RTC::Consumer* consumer) { consumer->TransportConnected(); } },
		{ "payload type not supported",
		  false,
		  nullptr,
		  [](RTC::RTP::Packet* packet) { packet->SetPayloadType(99u); },
		  nullptr },
		{ "empty payload",
		  false,
		  nullptr,
		  [](RTC::RTP::Packet* packet) { packet->SetPayloadLength(0u); },
		  nullptr },
		{ "DTX ignored",
		  true,
		  nullptr,
		  [](RTC::RTP::Packet* packet) { packet->SetPayloadLength(1u); },
		  nullptr },
		{ "DTX forwarded",
		  false,
		  nullptr,
		  [](RTC::RTP::Packet* packet) { packet->SetPayloadLength(1u); },
		  nullptr },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reset();

		auto spec = AudioConsumeSpec();

		spec.ignoreDtx = c.ignoreDtx;

		auto* consumer  = AudioConsumer(spec);
		const auto send = [this](uint16_t seq, const std::function<void(RTC::RTP::Packet*)>& change)
		{
			Inject(
			  "opus_01.rtp",
			  seq,
			  100u,
			  AudioMappedSsrc,
			  "audio/opus",
			  [&](RTC::RTP::Packet* packet)
			  {
				  packet->SetTimestamp(seq);

				  if (change)
				  {
					  change(packet);
				  }
			  });
		};

		send(9001u, nullptr);
		send(9002u, nullptr);

		if (c.before)
		{
			c.before(consumer);
		}

		send(9003u, c.change);
		send(9004u, c.change);

		if (c.after)
		{
			c.after(consumer);
		}

		send(9005u, nullptr);

		const bool forwardsChanged = std::string(c.name) == "DTX forwarded";

		EXPECT_EQ(
		  SentOrigins(),
		  forwardsChanged ? (std::vector<uint32_t>{ 9001u, 9002u, 9003u, 9004u, 9005u })
		                  : (std::vector<uint32_t>{ 9001u, 9002u, 9005u }));
		EXPECT_TRUE(SentSeqsContinuous());
	}
}
