#include "test/RTC/MediaHostFixture.hpp"
#include <chrono>
#include <thread>

namespace
{
	using Road::ParsedRtp;

	// Fields of one captured fixture packet.
	struct Fixture
	{
		uint16_t seq;
		uint32_t timestamp;
		bool marker;
		std::vector<uint8_t> payload;
	};

	Fixture ReadFixture(const std::string& name)
	{
		const auto bytes = ReadRtpFixture(name);

		EXPECT_GT(bytes.size(), 12u) << name;

		return { Utils::Byte::Get2Bytes(bytes.data(), 2),
			       Utils::Byte::Get4Bytes(bytes.data(), 4),
			       (bytes[1] & 0x80u) != 0u,
			       Road::FixturePayload(name) };
	}

	class MediaRoadTest : public MediaHostFixture
	{
	 protected:
		// Router "r" with direct transports "t1", "t2" and "t3"; warnings of the media tags on.
		void StartRoad()
		{
			StartRouter({ "t1", "t2", "t3" });
		}

		// A VP8 packet of the fixtures as the producing endpoint sends it: its MID and an
		// abs-send-time under the endpoint's ids. `delta` turns a key frame's first packet into a
		// delta frame's (the payload header's P bit, RFC 6386 section 9.1).
		static std::vector<uint8_t>
		Video(const std::string& name, std::optional<uint16_t> seq = std::nullopt, bool delta = false)
		{
			const auto fixture = ReadFixture(name);
			Road::RtpSpec spec;

			spec.ssrc        = Road::VideoSsrc;
			spec.payloadType = Road::Vp8PayloadType;
			spec.seq         = seq.value_or(fixture.seq);
			spec.timestamp   = fixture.timestamp;
			spec.marker      = fixture.marker;
			spec.payload     = fixture.payload;
			spec.extensions  = { { Road::EndpointId::Mid, Road::Text("v") },
				                   { Road::EndpointId::AbsSendTime, { 0x01u, 0x02u, 0x03u } } };

			if (delta)
			{
				spec.payload[4] |= 0x01u;
			}

			return Road::BuildRtp(spec);
		}

		// An Opus packet of the fixtures with its MID and an audio level (RFC 6464).
		static std::vector<uint8_t>
		Audio(const std::string& name, std::optional<uint16_t> seq = std::nullopt)
		{
			const auto fixture = ReadFixture(name);
			Road::RtpSpec spec;

			spec.ssrc        = Road::AudioSsrc;
			spec.payloadType = Road::OpusPayloadType;
			spec.seq         = seq.value_or(fixture.seq);
			spec.timestamp   = fixture.timestamp;
			spec.marker      = fixture.marker;
			spec.payload     = fixture.payload;
			spec.extensions  = { { Road::EndpointId::Mid, Road::Text("a") },
				                   { Road::EndpointId::AudioLevel, { 0x80u | 42u } } };

			return Road::BuildRtp(spec);
		}

		// Audio packets of one stream, numbered from `seq`, 20 ms apart.
		static std::vector<uint8_t> AudioAt(uint16_t seq, bool padding = false)
		{
			const auto fixture = ReadFixture("opus_01.rtp");
			Road::RtpSpec spec;

			spec.ssrc        = Road::AudioSsrc;
			spec.payloadType = Road::OpusPayloadType;
			spec.seq         = seq;
			spec.timestamp   = 960u * seq;
			spec.extensions  = { { Road::EndpointId::Mid, Road::Text("a") } };

			if (padding)
			{
				spec.padding = 4u;
			}
			else
			{
				spec.payload = fixture.payload;
			}

			return Road::BuildRtp(spec);
		}

		std::vector<ParsedRtp>
		Forwarded(const std::vector<Message>& messages, const std::string& consumerId)
		{
			std::vector<ParsedRtp> packets;

			for (const auto& bytes : ConsumerRtp(messages, consumerId))
			{
				packets.emplace_back(bytes);
				EXPECT_TRUE(packets.back().Valid());
			}

			return packets;
		}

		// The key-frame requests in RTCP that a transport handed to the host: PLIs and FIRs for
		// the media SSRC.
		static size_t
		KeyFrameRequests(const std::vector<std::vector<uint8_t>>& rtcp, uint32_t mediaSsrc)
		{
			size_t count{ 0u };

			for (const auto& packet : rtcp)
			{
				for (size_t offset = 0u; offset + 12u <= packet.size();)
				{
					const uint8_t format = packet[offset] & 0x1Fu;
					const uint8_t type   = packet[offset + 1u];
					const size_t size    = (Utils::Byte::Get2Bytes(packet.data(), offset + 2u) + 1u) * 4u;

					if (
					  type == 206u && format == 1u &&
					  Utils::Byte::Get4Bytes(packet.data(), offset + 8u) == mediaSsrc)
					{
						++count;
					}
					else if (
					  type == 206u && format == 4u && offset + 16u <= packet.size() &&
					  Utils::Byte::Get4Bytes(packet.data(), offset + 12u) == mediaSsrc)
					{
						++count;
					}

					offset += size;
				}
			}

			return count;
		}
	};
} // namespace

TEST_F(MediaRoadTest, VideoIsForwardedFieldByField)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	// A second consumer with its own MID, and one without MID, which sends the MID written for
	// the consumer before it.
	auto other = Road::VideoConsume("pv");

	other.rtpParameters->mid             = "x";
	(*other.rtpParameters->encodings)[0] = Road::OneEncoding(0xD0000001u, 0xD0000002u)[0];
	ExpectAccepted(Consume("t2", other, "cx"));

	auto noMid = other;

	noMid.rtpParameters->mid.reset();
	(*noMid.rtpParameters->encodings)[0] = Road::OneEncoding(0xE0000001u, 0xE0000002u)[0];
	ExpectAccepted(Consume("t3", noMid, "cn"));

	// Two frames, the sequence numbers wrapping from 65534 to 3.
	const std::vector<std::string> names = { "vp8_00.rtp", "vp8_01.rtp", "vp8_02.rtp",
		                                       "vp8_03.rtp", "vp8_04.rtp", "vp8_05.rtp" };

	for (const auto& name : names)
	{
		SendRtp("pv", Video(name));
	}

	const auto events = Sync();

	struct Expected
	{
		std::string consumerId;
		uint32_t ssrc;
		std::string mid;
	};

	for (const auto& expected : std::vector<Expected>{ { "cv", Road::VideoConsumerSsrc, "c" },
	                                                   { "cx", 0xD0000001u, "x" },
	                                                   { "cn", 0xE0000001u, "x" } })
	{
		SCOPED_TRACE(expected.consumerId);

		const auto packets = Forwarded(events, expected.consumerId);

		ASSERT_EQ(packets.size(), names.size());

		const uint16_t firstSeq = packets[0]->GetSequenceNumber();

		// A consumer's numbering starts at a random value of its own.
		EXPECT_GE(firstSeq, 1000u);
		EXPECT_LE(firstSeq, 32767u);

		for (size_t i = 0u; i < packets.size(); ++i)
		{
			SCOPED_TRACE(names[i]);

			const auto fixture = ReadFixture(names[i]);
			const auto& packet = packets[i];

			EXPECT_EQ(packet->GetSsrc(), expected.ssrc);
			EXPECT_EQ(packet->GetPayloadType(), Road::Vp8MappedPayloadType);
			EXPECT_EQ(packet->GetSequenceNumber(), static_cast<uint16_t>(firstSeq + i));
			EXPECT_EQ(packet->GetTimestamp(), fixture.timestamp);
			EXPECT_EQ(packet->HasMarker(), fixture.marker);
			EXPECT_EQ(packet.Mid(), expected.mid);
			// The VP8 payload, its 15-bit picture ids included, as it came.
			EXPECT_EQ(packet.Payload(), fixture.payload);

			// The send time is written at sending (3 bytes, RFC 5285 abs-send-time), not the
			// endpoint's.
			uint32_t absSendTime{ 0u };

			EXPECT_TRUE(packet->ReadAbsSendTime(absSendTime));
			EXPECT_NE(absSendTime, 0x010203u);
			// The RID, RRID and the endpoint's ids are not forwarded.
			EXPECT_FALSE(packet->HasExtension(Road::EndpointId::Mid));
		}
	}

	// The consumer's send stream counted them all; the producer's stream is the one forwarded.
	const auto stats = GetStats("cv", true);

	ASSERT_EQ(stats.size(), 2u);
	EXPECT_TRUE(stats[0].send);
	EXPECT_EQ(stats[0].ssrc, Road::VideoConsumerSsrc);
	EXPECT_EQ(stats[0].packetCount, names.size());
	EXPECT_FALSE(stats[1].send);
	EXPECT_EQ(stats[1].ssrc, Road::VideoSsrc);
	EXPECT_EQ(stats[1].packetCount, names.size());
}

TEST_F(MediaRoadTest, AudioIsForwardedFieldByField)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::AudioProduce(), "pa"));
	ExpectAccepted(Consume("t2", Road::AudioConsume("pa"), "ca"));

	const std::vector<std::string> names = { "opus_00.rtp", "opus_01.rtp", "opus_02.rtp" };

	for (const auto& name : names)
	{
		SendRtp("pa", Audio(name));
	}

	const auto events  = Sync();
	const auto packets = Forwarded(events, "ca");

	ASSERT_EQ(packets.size(), names.size());

	const uint16_t firstSeq = packets[0]->GetSequenceNumber();

	for (size_t i = 0u; i < packets.size(); ++i)
	{
		SCOPED_TRACE(names[i]);

		const auto fixture = ReadFixture(names[i]);
		const auto& packet = packets[i];

		EXPECT_EQ(packet->GetSsrc(), Road::AudioConsumerSsrc);
		EXPECT_EQ(packet->GetPayloadType(), Road::OpusMappedPayloadType);
		EXPECT_EQ(packet->GetSequenceNumber(), static_cast<uint16_t>(firstSeq + i));
		EXPECT_EQ(packet->GetTimestamp(), fixture.timestamp);
		EXPECT_EQ(packet->HasMarker(), fixture.marker);
		EXPECT_EQ(packet.Mid(), "ca");
		EXPECT_EQ(packet.Payload(), fixture.payload);

		// The audio level moves to its consumable id; audio carries no abs-send-time room.
		uint8_t len{ 0u };
		const uint8_t* level = packet->GetExtensionValue(Road::ConsumableId::AudioLevel, len);

		ASSERT_NE(level, nullptr);
		ASSERT_EQ(len, 1u);
		EXPECT_EQ(level[0], 0x80u | 42u);
		EXPECT_FALSE(packet->HasExtension(Road::ConsumableId::AbsSendTime));
	}

	// Audio asks for no key frames.
	EXPECT_EQ(TransportRtcp(events, "t1").size(), 0u);
}

TEST_F(MediaRoadTest, SequenceNumbersStayContinuousAcrossPausesAndDrops)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::AudioProduce(), "pa"));
	ExpectAccepted(Consume("t2", Road::AudioConsume("pa"), "ca"));

	// Each step sends some packets and names the input sequence numbers that must come out.
	struct Step
	{
		const char* name;
		std::optional<Method> request;
		std::string handlerId;
		std::vector<uint16_t> sent;
		std::vector<uint16_t> forwarded;
		// Event and count sent by the step, when one is expected.
		std::optional<Event> event;
	};

	const std::vector<Step> steps = {
		{ "flowing", std::nullopt, "", { 100u, 101u, 102u }, { 100u, 101u, 102u }, std::nullopt },
		{ "consumer paused", Method::CONSUMER_PAUSE, "ca", { 103u, 104u }, {}, std::nullopt },
		// Pausing again changes nothing.
		{ "consumer paused twice", Method::CONSUMER_PAUSE, "ca", { 105u }, {}, std::nullopt },
		{ "consumer resumed",
		  Method::CONSUMER_RESUME,
		  "ca",
		  { 106u, 107u },
		  { 106u, 107u },
		  std::nullopt },
		{ "producer paused",
		  Method::PRODUCER_PAUSE,
		  "pa",
		  { 108u, 109u },
		  {},
		  Event::CONSUMER_PRODUCER_PAUSE },
		{ "producer paused twice", Method::PRODUCER_PAUSE, "pa", { 110u }, {}, std::nullopt },
		{ "producer resumed",
		  Method::PRODUCER_RESUME,
		  "pa",
		  { 111u },
		  { 111u },
		  Event::CONSUMER_PRODUCER_RESUME },
		{ "producer resumed twice", Method::PRODUCER_RESUME, "pa", { 112u }, { 112u }, std::nullopt },
		// A real loss upstream stays a gap.
		{ "upstream loss", std::nullopt, "", { 114u }, { 114u }, std::nullopt },
	};

	std::vector<uint16_t> expectedInputs;
	std::vector<ParsedRtp> packets;

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.name);

		if (step.request)
		{
			ExpectAccepted(Request(*step.request, step.handlerId));
		}

		for (const uint16_t seq : step.sent)
		{
			SendRtp("pa", AudioAt(seq));
		}

		const auto events = Sync();
		auto forwarded    = Forwarded(events, "ca");

		ASSERT_EQ(forwarded.size(), step.forwarded.size());

		for (size_t i = 0u; i < forwarded.size(); ++i)
		{
			EXPECT_EQ(forwarded[i]->GetTimestamp(), 960u * step.forwarded[i]);
			packets.push_back(std::move(forwarded[i]));
			expectedInputs.push_back(step.forwarded[i]);
		}

		// The consumer's own pause and resume are the host's doing: no events for them.
		const size_t pauseEvents  = Notifications(events, Event::CONSUMER_PRODUCER_PAUSE, "ca").size();
		const size_t resumeEvents = Notifications(events, Event::CONSUMER_PRODUCER_RESUME, "ca").size();

		EXPECT_EQ(pauseEvents, step.event == Event::CONSUMER_PRODUCER_PAUSE ? 1u : 0u);
		EXPECT_EQ(resumeEvents, step.event == Event::CONSUMER_PRODUCER_RESUME ? 1u : 0u);
	}

	// Output numbers follow each other but for the loss, whatever was held back meanwhile.
	ASSERT_EQ(packets.size(), 8u);

	const uint16_t base = packets[0]->GetSequenceNumber();

	for (size_t i = 0u; i < 7u; ++i)
	{
		EXPECT_EQ(packets[i]->GetSequenceNumber(), static_cast<uint16_t>(base + i)) << i;
	}

	EXPECT_EQ(packets[7]->GetSequenceNumber(), static_cast<uint16_t>(base + 8u));

	// A packet without payload (padding only) is dropped without a gap.
	SendRtp("pa", AudioAt(115u, /*padding*/ true));
	SendRtp("pa", AudioAt(116u));

	const auto last = Forwarded(Sync(), "ca");

	ASSERT_EQ(last.size(), 1u);
	EXPECT_EQ(last[0]->GetTimestamp(), 960u * 116u);
	EXPECT_EQ(last[0]->GetSequenceNumber(), static_cast<uint16_t>(base + 9u));

	// The consumer dump says who paused.
	ExpectAccepted(Request(Method::CONSUMER_PAUSE, "ca"));
	ExpectAccepted(Request(Method::PRODUCER_PAUSE, "pa"));

	const auto dump      = Request(Method::CONSUMER_DUMP, "ca");
	const auto* consumer = dump->Response()->body_as_Consumer_DumpResponse()->base();

	EXPECT_TRUE(consumer->paused());
	EXPECT_TRUE(consumer->producer_paused());
}

TEST_F(MediaRoadTest, VideoWaitsForAKeyFrameAfterResumeAndAsksForIt)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	// A key frame starts the consumer's stream.
	for (const char* name : { "vp8_00.rtp", "vp8_01.rtp", "vp8_02.rtp" })
	{
		SendRtp("pv", Video(name));
	}

	auto events = Sync();

	ASSERT_EQ(ConsumerRtp(events, "cv").size(), 3u);

	const uint16_t lastSeq = Forwarded(events, "cv").back()->GetSequenceNumber();

	ExpectAccepted(Request(Method::CONSUMER_PAUSE, "cv"));
	SendRtp("pv", Video("vp8_03.rtp"));
	ExpectAccepted(Request(Method::CONSUMER_RESUME, "cv"));

	// Resumed, the consumer asks the producer's endpoint for a key frame.
	events = Sync();

	EXPECT_EQ(ConsumerRtp(events, "cv").size(), 0u);
	EXPECT_EQ(KeyFrameRequests(TransportRtcp(events, "t1"), Road::VideoSsrc), 1u);

	// Delta frames are held back, not sent, until the key frame comes.
	SendRtp("pv", Video("vp8_03.rtp", 10u, /*delta*/ true));
	SendRtp("pv", Video("vp8_04.rtp", 11u));

	EXPECT_EQ(ConsumerRtp(Sync(), "cv").size(), 0u);

	SendRtp("pv", Video("vp8_03.rtp", 20u));
	SendRtp("pv", Video("vp8_04.rtp", 21u));

	const auto packets = Forwarded(Sync(), "cv");

	ASSERT_EQ(packets.size(), 2u);
	// The key frame continues the numbering where it stopped.
	EXPECT_EQ(packets[0]->GetSequenceNumber(), static_cast<uint16_t>(lastSeq + 1u));
	EXPECT_EQ(packets[1]->GetSequenceNumber(), static_cast<uint16_t>(lastSeq + 2u));
}

TEST_F(MediaRoadTest, KeyFrameRequestsReachTheProducerOncePerWait)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	SendRtp("pv", Video("vp8_00.rtp"));
	Sync();

	using namespace Road::Rtcp;

	struct Step
	{
		const char* name;
		std::vector<uint8_t> rtcp;
		// Key-frame requests that must reach the producer's endpoint.
		size_t upstream;
	};

	// While a request waits for its key frame, more requests are merged into it. The producer
	// asks with PLI, which its endpoint supports, whatever the consumer's endpoint sent.
	const std::vector<Step> waiting = {
		{ "PLI", Pli(0x99u, Road::VideoConsumerSsrc), 1u },
		{ "PLI while waiting", Pli(0x99u, Road::VideoConsumerSsrc), 0u },
		{ "FIR while waiting", Fir(0x99u, Road::VideoConsumerSsrc, 1u), 0u },
		// A PLI for the RTX SSRC names no media stream.
		{ "PLI for the RTX SSRC", Pli(0x99u, Road::VideoConsumerRtxSsrc), 0u },
	};

	const auto start = std::chrono::steady_clock::now();
	size_t upstream{ 0u };

	for (const auto& step : waiting)
	{
		SCOPED_TRACE(step.name);

		SendRtcp("t2", step.rtcp);

		const size_t requests = KeyFrameRequests(TransportRtcp(Sync(), "t1"), Road::VideoSsrc);

		upstream += requests;

		// The request is tried once more after a second without key frame.
		if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900))
		{
			EXPECT_EQ(requests, step.upstream);
		}
	}

	EXPECT_LE(upstream, 2u);

	// The key frame ends the wait; the next request goes out again.
	SendRtp("pv", Video("vp8_03.rtp"));
	Sync();
	SendRtcp("t2", Fir(0x99u, Road::VideoConsumerSsrc, 2u));
	EXPECT_EQ(KeyFrameRequests(TransportRtcp(Sync(), "t1"), Road::VideoSsrc), 1u);

	// The consumer's stream counted what its endpoint asked for.
	const auto stats = GetStats("cv", true);

	ASSERT_FALSE(stats.empty());
	EXPECT_EQ(stats[0].pliCount, 2u);
	EXPECT_EQ(stats[0].firCount, 2u);

	// The host may ask too.
	SendRtp("pv", Video("vp8_03.rtp", 5u));
	Sync();
	ExpectAccepted(Request(Method::CONSUMER_REQUEST_KEY_FRAME, "cv"));
	EXPECT_EQ(KeyFrameRequests(TransportRtcp(Sync(), "t1"), Road::VideoSsrc), 1u);
}

TEST_F(MediaRoadTest, NackIsAnsweredOverRtx)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	const std::vector<std::string> names = { "vp8_00.rtp", "vp8_01.rtp", "vp8_02.rtp" };

	for (const auto& name : names)
	{
		SendRtp("pv", Video(name));
	}

	const auto sent = Forwarded(Sync(), "cv");

	ASSERT_EQ(sent.size(), 3u);

	const uint16_t first = sent[0]->GetSequenceNumber();

	// The second and third packets are asked for again, then one never sent.
	SendRtcp("t2", Road::Rtcp::Nack(0x99u, Road::VideoConsumerSsrc, first + 1u, 0x0001u));
	SendRtcp("t2", Road::Rtcp::Nack(0x99u, Road::VideoConsumerSsrc, first + 40u, 0x0000u));

	const auto events = Sync();
	const auto rtx    = Forwarded(events, "cv");

	ASSERT_EQ(rtx.size(), 2u);

	for (size_t i = 0u; i < rtx.size(); ++i)
	{
		SCOPED_TRACE(i);

		const auto& original = sent[i + 1u];
		const auto& packet   = rtx[i];

		// RFC 4588 section 4: the RTX stream's SSRC and payload type, its own numbering, the
		// original sequence number in front of the original payload.
		EXPECT_EQ(packet->GetSsrc(), Road::VideoConsumerRtxSsrc);
		EXPECT_EQ(packet->GetPayloadType(), Road::VideoRtxMappedPayloadType);
		EXPECT_EQ(packet->GetTimestamp(), original->GetTimestamp());
		EXPECT_EQ(packet->HasMarker(), original->HasMarker());
		EXPECT_EQ(packet.Mid(), "c");

		const auto payload = packet.Payload();

		ASSERT_GE(payload.size(), 2u);
		EXPECT_EQ(Utils::Byte::Get2Bytes(payload.data(), 0), original->GetSequenceNumber());
		EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 2, payload.end()), original.Payload());
	}

	EXPECT_EQ(static_cast<uint16_t>(rtx[1]->GetSequenceNumber() - rtx[0]->GetSequenceNumber()), 1u);

	const auto stats = GetStats("cv", true);

	ASSERT_FALSE(stats.empty());
	EXPECT_EQ(stats[0].nackCount, 2u);
	EXPECT_EQ(stats[0].packetsRetransmitted, 2u);

	const auto transportStats = Request(Method::TRANSPORT_GET_STATS, "t2");

	EXPECT_GT(
	  transportStats->Response()
	    ->body_as_DirectTransport_GetStatsResponse()
	    ->base()
	    ->rtx_bytes_sent(),
	  0u);
}

TEST_F(MediaRoadTest, ReportsUpdateStreamsAndScores)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	// Sender Reports are traced by the producer.
	const std::vector<FBS::Producer::TraceEventType> traces{ FBS::Producer::TraceEventType::SR };

	ExpectAccepted(Request(
	  Method::PRODUCER_ENABLE_TRACE_EVENT,
	  "pv",
	  FBS::Request::RequestBody::Producer_EnableTraceEventRequest,
	  [&traces](flatbuffers::FlatBufferBuilder& builder)
	  { return FBS::Producer::CreateEnableTraceEventRequestDirect(builder, &traces).Union(); }));

	const std::vector<std::string> names = { "vp8_00.rtp", "vp8_01.rtp", "vp8_02.rtp",
		                                       "vp8_03.rtp", "vp8_04.rtp", "vp8_05.rtp" };

	for (const auto& name : names)
	{
		SendRtp("pv", Video(name));
	}

	auto events     = Sync();
	const auto sent = Forwarded(events, "cv");

	ASSERT_EQ(sent.size(), names.size());

	// The stream's first payload makes it score 10; the consumer hears the producer's score.
	auto producerScores = Notifications(events, Event::PRODUCER_SCORE, "pv");
	auto consumerScores = Notifications(events, Event::CONSUMER_SCORE, "cv");

	ASSERT_EQ(producerScores.size(), 1u);
	ASSERT_EQ(producerScores[0]->body_as_Producer_ScoreNotification()->scores()->size(), 1u);
	EXPECT_EQ(
	  producerScores[0]->body_as_Producer_ScoreNotification()->scores()->Get(0)->ssrc(),
	  Road::VideoSsrc);
	EXPECT_EQ(
	  producerScores[0]->body_as_Producer_ScoreNotification()->scores()->Get(0)->score(), 10u);
	ASSERT_FALSE(consumerScores.empty());
	EXPECT_EQ(
	  consumerScores.back()->body_as_Consumer_ScoreNotification()->score()->producer_score(), 10u);

	// The producer's endpoint reports what it sent; nothing was lost, so no score changes.
	SendRtcp("t1", Road::Rtcp::Sr(Road::VideoSsrc, 0xE0000000u, 0x80000000u, 3999u, 6u, 900u));
	events = Sync();

	const auto srTraces = Notifications(events, Event::PRODUCER_TRACE, "pv");

	ASSERT_EQ(srTraces.size(), 1u);

	const auto* srInfo = srTraces[0]->body_as_Producer_TraceNotification()->info_as_SrTraceInfo();

	ASSERT_NE(srInfo, nullptr);
	EXPECT_EQ(srInfo->ssrc(), Road::VideoSsrc);
	EXPECT_EQ(srInfo->ntp_sec(), 0xE0000000u);
	EXPECT_EQ(srInfo->rtp_ts(), 3999u);
	EXPECT_EQ(srInfo->packet_count(), 6u);
	EXPECT_EQ(Notifications(events, Event::PRODUCER_SCORE, "pv").size(), 0u);

	// Ten packets lost upstream: the producer asks for them again (NACK), and the next report
	// scores the stream lower, which the consumer hears too.
	SendRtp("pv", Video("vp8_04.rtp", 14u));

	// The request may wait for the stream's NACK timer.
	bool nacked{ false };

	for (int attempt = 0; attempt < 40 && !nacked; ++attempt)
	{
		for (const auto& rtcp : TransportRtcp(Sync(), "t1"))
		{
			nacked = nacked || (rtcp.size() >= 12u && rtcp[1] == 205u && (rtcp[0] & 0x1Fu) == 1u &&
			                    Utils::Byte::Get4Bytes(rtcp.data(), 8) == Road::VideoSsrc);
		}

		if (!nacked)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(25));
		}
	}

	EXPECT_TRUE(nacked);

	SendRtcp("t1", Road::Rtcp::Sr(Road::VideoSsrc, 0xE0000001u, 0x80000000u, 93999u, 7u, 1000u));
	events         = Sync();
	producerScores = Notifications(events, Event::PRODUCER_SCORE, "pv");
	consumerScores = Notifications(events, Event::CONSUMER_SCORE, "cv");

	ASSERT_EQ(producerScores.size(), 1u);

	const uint8_t lowered =
	  producerScores[0]->body_as_Producer_ScoreNotification()->scores()->Get(0)->score();

	EXPECT_LT(lowered, 10u);
	ASSERT_EQ(consumerScores.size(), 1u);
	EXPECT_EQ(
	  consumerScores[0]->body_as_Consumer_ScoreNotification()->score()->producer_score(), lowered);

	// The consumer's endpoint reports half of its packets lost: the send stream takes the
	// report and its score falls.
	Road::Rtcp::ReportBlock block;

	block.ssrc         = Road::VideoConsumerSsrc;
	block.fractionLost = 128u;
	block.totalLost    = 3u;
	block.highestSeq   = sent.back()->GetSequenceNumber() + 1u;
	SendRtcp("t2", Road::Rtcp::Rr(0x99u, { block }));

	events         = Sync();
	consumerScores = Notifications(events, Event::CONSUMER_SCORE, "cv");

	ASSERT_EQ(consumerScores.size(), 1u);

	const auto* score = consumerScores[0]->body_as_Consumer_ScoreNotification()->score();

	EXPECT_LT(score->score(), 10u);
	EXPECT_EQ(score->producer_score(), lowered);
	ASSERT_EQ(score->producer_scores()->size(), 1u);
	EXPECT_EQ(score->producer_scores()->Get(0), lowered);

	const auto stats = GetStats("cv", true);

	ASSERT_FALSE(stats.empty());
	EXPECT_EQ(stats[0].fractionLost, 128u);
	EXPECT_EQ(stats[0].packetsLost, 3);
	EXPECT_EQ(stats[0].score, score->score());
}

TEST_F(MediaRoadTest, PipeConsumersForwardEveryStream)
{
	StartRoad();

	// A producer with two streams, each with RTX.
	auto produce = Road::VideoProduce();

	produce.rtpParameters->mid.reset();
	produce.rtpParameters->encodings = Road::OneEncoding(Road::VideoSsrc, Road::VideoRtxSsrc);
	produce.rtpParameters->encodings->push_back(Road::OneEncoding(0x22000000u, 0x22000001u)[0]);
	produce.encodingMappings = { { std::nullopt, Road::VideoSsrc, Road::VideoMappedSsrc },
		                           { std::nullopt, 0x22000000u, 0xAAAA0003u } };
	ExpectAccepted(Produce("t1", produce, "pv"));

	// Router to router: the consumable SSRCs and payload types go on unchanged.
	Road::ConsumeSpec pipe = Road::VideoConsume("pv");

	pipe.type = 3u;
	pipe.rtpParameters->mid.reset();
	pipe.rtpParameters->encodings = Road::OneEncoding(Road::VideoMappedSsrc, 0xBBBB0001u);
	pipe.rtpParameters->encodings->push_back(Road::OneEncoding(0xAAAA0003u, 0xBBBB0003u)[0]);
	pipe.consumableEncodings = Road::OneEncoding(Road::VideoMappedSsrc);
	pipe.consumableEncodings->push_back(Road::OneEncoding(0xAAAA0003u)[0]);
	ExpectAccepted(Consume("t2", pipe, "cp"));

	// Each stream waits for its own key frame.
	auto onSecond = [](const std::string& name, uint16_t seq, bool delta = false)
	{
		auto bytes = Video(name, seq, delta);

		Utils::Byte::Set4Bytes(bytes.data(), 8, 0x22000000u);

		return bytes;
	};

	SendRtp("pv", Video("vp8_00.rtp"));
	SendRtp("pv", onSecond("vp8_03.rtp", 500u, /*delta*/ true));
	SendRtp("pv", Video("vp8_01.rtp"));
	SendRtp("pv", onSecond("vp8_03.rtp", 501u));
	SendRtp("pv", Video("vp8_02.rtp"));
	SendRtp("pv", onSecond("vp8_04.rtp", 502u));

	const auto events  = Sync();
	const auto packets = Forwarded(events, "cp");

	ASSERT_EQ(packets.size(), 5u);

	std::vector<uint16_t> first;
	std::vector<uint16_t> second;

	for (const auto& packet : packets)
	{
		EXPECT_EQ(packet->GetPayloadType(), Road::Vp8MappedPayloadType);

		if (packet->GetSsrc() == Road::VideoMappedSsrc)
		{
			first.push_back(packet->GetSequenceNumber());
		}
		else
		{
			EXPECT_EQ(packet->GetSsrc(), 0xAAAA0003u);
			second.push_back(packet->GetSequenceNumber());
		}
	}

	ASSERT_EQ(first.size(), 3u);
	ASSERT_EQ(second.size(), 2u);
	EXPECT_EQ(static_cast<uint16_t>(first[2] - first[0]), 2u);
	EXPECT_EQ(static_cast<uint16_t>(second[1] - second[0]), 1u);

	// The marker passes through as it came.
	EXPECT_TRUE(packets[3]->HasMarker());

	// A pipe consumer asks for key frames of every stream, and never sends scores.
	ExpectAccepted(Request(Method::CONSUMER_REQUEST_KEY_FRAME, "cp"));

	const auto requested = Sync();
	const auto rtcp      = TransportRtcp(requested, "t1");

	EXPECT_EQ(KeyFrameRequests(rtcp, Road::VideoSsrc), 1u);
	EXPECT_EQ(KeyFrameRequests(rtcp, 0x22000000u), 1u);
	EXPECT_EQ(Notifications(events, Event::CONSUMER_SCORE, "cp").size(), 0u);
	EXPECT_EQ(Notifications(requested, Event::CONSUMER_SCORE, "cp").size(), 0u);
}

TEST_F(MediaRoadTest, ClosingDuringTrafficSendsEveryEventOnce)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	auto second = Road::VideoConsume("pv");

	(*second.rtpParameters->encodings)[0] = Road::OneEncoding(0xD0000001u, 0xD0000002u)[0];
	ExpectAccepted(Consume("t3", second, "cw"));
	ExpectAccepted(Produce("t2", Road::AudioProduce(), "pa"));
	ExpectAccepted(Consume("t1", Road::AudioConsume("pa"), "ca"));
	ExpectAccepted(Consume("t3", Road::AudioConsume("pa"), "ca3"));

	std::vector<Message> all;
	auto traffic = [&](uint16_t audioSeq)
	{
		SendRtp("pv", Video("vp8_00.rtp", static_cast<uint16_t>(audioSeq)));
		SendRtp("pa", AudioAt(audioSeq));

		auto events = Sync();

		all.insert(all.end(), events.begin(), events.end());

		return events;
	};

	auto events = traffic(1u);

	EXPECT_EQ(ConsumerRtp(events, "cv").size(), 1u);
	EXPECT_EQ(ConsumerRtp(events, "cw").size(), 1u);
	EXPECT_EQ(ConsumerRtp(events, "ca").size(), 1u);

	// A closed consumer gets nothing more, and hears nothing of its closing.
	ExpectAccepted(CloseConsumer("t2", "cv"));
	events = traffic(2u);
	EXPECT_EQ(ConsumerRtp(events, "cv").size(), 0u);
	EXPECT_EQ(ConsumerRtp(events, "cw").size(), 1u);

	// A closed producer's consumers each hear it once and are gone.
	ExpectAccepted(CloseProducer("t1", "pv"));
	events = traffic(3u);
	EXPECT_EQ(ConsumerRtp(events, "cw").size(), 0u);
	ExpectError(
	  Request(Method::CONSUMER_DUMP, "cw"),
	  "NotFoundError",
	  "Channel request handler with ID cw not found [method:consumer.dump]");

	// Closing the audio producer's transport closes the consumers on the other transports.
	ExpectAccepted(CloseTransport("r", "t2"));
	events = traffic(4u);
	EXPECT_EQ(ConsumerRtp(events, "ca").size(), 0u);

	// Closing the router tells nobody.
	ExpectAccepted(CloseRouter("r"));
	events = traffic(5u);
	EXPECT_TRUE(events.empty());

	for (const auto& consumerId : { "cv", "cw", "ca", "ca3" })
	{
		SCOPED_TRACE(consumerId);

		const size_t closes = Notifications(all, Event::CONSUMER_PRODUCER_CLOSE, consumerId).size();

		EXPECT_EQ(closes, std::string(consumerId) == "cv" ? 0u : 1u);
	}

	// Everything is unregistered; packets for the old ids are refused.
	const auto dump = Request(Method::WORKER_DUMP);
	const auto* handlers =
	  dump->Response()->body_as_Worker_WorkerDumpResponse()->channel_message_handlers();

	EXPECT_EQ(handlers->channel_request_handlers()->size(), 0u);
	EXPECT_EQ(handlers->channel_notification_handlers()->size(), 0u);
	EXPECT_TRUE(Contains(
	  host->Stderr(), "notification failed: Channel notification handler with ID pv not found\n"));
}

TEST_F(MediaRoadTest, HostilePacketsAreDropped)
{
	StartRoad();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	auto unknownPayloadType = Video("vp8_00.rtp");

	unknownPayloadType[1] = 0x80u | 55u;

	// An extension block announcing more words than the packet has.
	auto longExtension = Video("vp8_00.rtp");

	longExtension[15] = 0xFFu;

	const std::vector<std::vector<uint8_t>> packets = {
		{},
		{ 0x80u, 0x60u, 0x00u },
		std::vector<uint8_t>(2049u, 0x80u),
		unknownPayloadType,
		longExtension,
		// Version 1.
		std::vector<uint8_t>(40u, 0x40u),
	};

	for (const auto& bytes : packets)
	{
		SendRtp("pv", bytes);
	}

	// The stream still flows afterwards.
	SendRtp("pv", Video("vp8_00.rtp"));

	const auto forwarded = Forwarded(Sync(), "cv");

	ASSERT_EQ(forwarded.size(), 1u);
	EXPECT_EQ(forwarded[0]->GetTimestamp(), ReadFixture("vp8_00.rtp").timestamp);
}
