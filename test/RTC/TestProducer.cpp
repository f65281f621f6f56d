/*
 * Tests a producer through its control side: building it from a produce spec, sending it requests
 * and notifications as the host does, and reading back replies, registrations and logs. A test
 * takes a valid spec from the fixture, changes what it needs and builds the producer, feeding it
 * recorded packets where streams are involved. Outcomes show in three places: the reply to a
 * request, the shared registrator that maps ids to handlers, and the listener that records what
 * the producer reports or sends. The fixture owns the producers, so they stay registered until it
 * drops them, and producers made within one test need different ids.
 */
#include "RTC/Producer.hpp"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/ChannelRequestHelpers.hpp"
#include "test/RTC/ProducerFixture.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace TestBodies;
using Method    = FBS::Request::RequestMethod;
using Event     = FBS::Notification::NotificationEvent;
using Result    = RTC::Producer::ReceiveRtpPacketResult;
using TraceType = FBS::Producer::TraceEventType;

namespace
{
	class ProducerTest : public ProducerFixture
	{
	 protected:
		using BodyMaker = RequestBodyMaker;

		// Hands one request to the producer as the channel would; returns the reply.
		const FBS::Response::Response*
		Request(RTC::Producer* producer, Method method, const BodyMaker& makeBody = nullptr)
		{
			return HandleTestRequest(
			  *this->channel, producer, producer->GetId(), method, ++this->requestId, makeBody);
		}

		// Hands "producer.send" with these bytes to the producer.
		void Send(RTC::Producer* producer, const std::vector<uint8_t>& data)
		{
			flatbuffers::FlatBufferBuilder builder;
			// FlatBuffers builds children before parents, so the body is finished here before the
			// notification that refers to it is started. The packet bytes are copied into the
			// builder.
			const auto body = FBS::Producer::CreateSendNotificationDirect(builder, &data);

			builder.Finish(FBS::Notification::CreateNotificationDirect(
			  builder,
			  producer->GetId().c_str(),
			  Event::PRODUCER_SEND,
			  FBS::Notification::NotificationBody::Producer_SendNotification,
			  body.Union()));

			// GetRoot returns a pointer into the builder's buffer, so the builder has to outlive
			// the handling of the notification.
			Channel::ChannelNotification notification(
			  flatbuffers::GetRoot<FBS::Notification::Notification>(builder.GetBufferPointer()));

			producer->HandleNotification(&notification);
		}

		const FBS::Producer::DumpResponse* Dump(RTC::Producer* producer)
		{
			const auto* response = Request(producer, Method::PRODUCER_DUMP);

			// A fatal ASSERT is only possible in a function returning void, so a rejected dump is
			// recorded as a failure and the helper carries on.
			EXPECT_TRUE(response->accepted());

			// Gives null when the reply carries another kind of body, so a caller that wants a
			// clean failure checks the pointer first.
			return response->body_as_Producer_DumpResponse();
		}

		// Incremented before use, so the first request of a test has id 1. GoogleTest builds a new
		// fixture object for each test, which restarts the count.
		uint32_t requestId{ 0u };
	};
} // namespace

// Each case breaks one thing in a valid video spec, and the constructor has to fail with exactly
// the text given. Some cases leave a second mismatch in place, so they also pin down the order of
// the checks.
TEST_F(ProducerTest, RejectsBrokenProduceRequests)
{
	struct Case
	{
		const char* name;
		std::function<void(ProduceSpec&)> edit;
		const char* error;
	};

	const Case cases[] = {
		{ "no RTP parameters", [](auto& s) { s.rtpParameters.reset(); }, "missing rtpParameters" },
		{ "an RTP parameters error passes through",
		  [](auto& s) { s.rtpParameters->codecs->clear(); },
		  "empty codecs" },
		{ "layers on an audio codec",
		  [](auto& s)
		  {
		    // Several layers within one encoding are refused for an audio codec, while the same
		    // field on video VP9 gives an SVC producer in AcceptedProduceRequests.
		    s.rtpParameters->codecs= { Codec("audio/opus", 111, 48000) };
		    (*s.rtpParameters->encodings)[0].scalabilityMode= "L1T3";
		  },
		  "invalid RTP parameters" },
		{ "simulcast VP9",
		  [](auto& s)
		  {
		    s.rtpParameters->codecs= { Codec("video/VP9", 98) };
		    // Two encodings make this simulcast, while the mapping still has the single entry of
		    // the video spec. Getting the codec error therefore also shows that the codec is
		    // checked before the two sizes are compared.
		    s.rtpParameters->encodings= { { 1u }, { 2u } };
		  },
		  "video/VP9 codec not supported for simulcast" },
		{ "simulcast of an audio VP8",
		  [](auto& s)
		  {
		    // VP8 is accepted for simulcast as video, so this shows that the check looks at the
		    // media kind and not just at the codec's subtype.
		    s.rtpParameters->codecs= { Codec("audio/VP8", 96) };
		    s.rtpParameters->encodings= { { 1u }, { 2u } };
		  },
		  "audio/VP8 codec not supported for simulcast" },
		{ "SVC on an audio VP9",
		  [](auto& s)
		  {
		    s.rtpParameters->codecs= { Codec("audio/VP9", 98) };
		    (*s.rtpParameters->encodings)[0].scalabilityMode= "L2T2";
		  },
		  "invalid RTP parameters" },
		{ "no mapping", [](auto& s) { s.hasRtpMapping= false; }, "missing rtpMapping" },
		{ "no codec mappings", [](auto& s) { s.codecMappings.reset(); }, "missing rtpMapping.codecs" },
		{ "no encoding mappings",
		  [](auto& s) { s.encodingMappings.reset(); },
		  "missing rtpMapping.encodings" },
		{ "two mappings, one without ssrc and rid",
		  [](auto& s)
		  {
		    s.rtpParameters->encodings= { { 1u }, { 2u } };
		    // Both lists have two entries, so the sizes agree and only the second mapping is at
		    // fault. With more than one mapping a mid could not tell the entries apart, and the
		    // error does not mention it.
		    s.encodingMappings= { { std::nullopt, 1u, 11u }, { std::nullopt, std::nullopt, 12u } };
		  },
		  "wrong entry in rtpMapping.encodings (missing ssrc or rid)" },
		{ "one mapping without ssrc, rid and mid",
		  [](auto& s) {
		    // A single mapping may do without ssrc and rid if the RTP parameters have a mid. The
		    // video spec has none, hence the longer message; the accepted counterpart sets mid to
		    // "0".
		    s.encodingMappings= { { std::nullopt, std::nullopt, 11u } };
		  },
		  "wrong entry in rtpMapping.encodings (missing ssrc or rid, or rtpParameters.mid)" },
		{ "mapped SSRC 0",
		  [](auto& s) {
		    // A mapped SSRC of 0 is treated like an absent one, unlike the ssrc that a mapping
		    // matches by, where an explicit 0 counts as given.
		    s.encodingMappings= { { std::nullopt, 1u, 0u } };
		  },
		  "wrong entry in rtpMapping.encodings (missing mappedSsrc)" },
		{ "no mapped SSRC",
		  [](auto& s) {
		    s.encodingMappings= { { std::nullopt, 1u, std::nullopt } };
		  },
		  "wrong entry in rtpMapping.encodings (missing mappedSsrc)" },
		{ "more mappings than encodings",
		  [](auto& s) {
		    // Both mappings are well formed, so only their number, two against one encoding, can
		    // be what is refused.
		    s.encodingMappings= { { std::nullopt, 1u, 11u }, { std::nullopt, 2u, 12u } };
		  },
		  "rtpParameters.encodings size does not match rtpMapping.encodings size" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A fresh spec for each case keeps one edit from leaking into the next.
		auto spec = VideoSpec();

		c.edit(spec);

		EXPECT_EQ(ConstructionError(spec), c.error);
		// Nothing stays registered.
		EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("producer"), nullptr);
	}
}

TEST_F(ProducerTest, AcceptedProduceRequests)
{
	struct Case
	{
		const char* name;
		std::function<void(ProduceSpec&)> edit;
		RTC::RtpParameters::Type type;
	};

	const Case cases[] = {
		{ "one encoding by SSRC", [](auto&) {}, RTC::RtpParameters::Type::SIMPLE },
		{ "one mapping without ssrc and rid, with mid",
		  [](auto& s)
		  {
		    s.rtpParameters->mid = "0";
		    s.encodingMappings   = { { std::nullopt, std::nullopt, 11u } };
      },
		  RTC::RtpParameters::Type::SIMPLE },
		{ "an explicit ssrc 0 counts as given",
		  [](auto& s) {
		    // The field is optional, so 0 differs from absent. The encoding has another SSRC,
		    // which shows that the mapping's ssrc need not equal the encoding's.
		    s.encodingMappings = { { std::nullopt, 0u, 11u } };
		  },
		  RTC::RtpParameters::Type::SIMPLE },
		{ "an empty rid counts as given",
		  [](auto& s) {
		    s.encodingMappings = { { "", std::nullopt, 11u } };
		  },
		  RTC::RtpParameters::Type::SIMPLE },
		{ "simulcast VP8 by RID",
		  [](auto& s) { s = SimulcastByRidSpec(); },
		  RTC::RtpParameters::Type::SIMULCAST },
		{ "SVC VP9",
		  [](auto& s)
		  {
		    s.rtpParameters->codecs                          = { Codec("video/VP9", 98) };
		    (*s.rtpParameters->encodings)[0].scalabilityMode = "L3T3_KEY";
		  },
		  RTC::RtpParameters::Type::SVC },
		{ "payload types of the mapping are not compared with the codecs",
		  [](auto& s) {
		    // A mapping that covers none of the codecs passes construction. The gap shows only
		    // when a packet arrives, which is then discarded for its unknown payload type.
		    s.codecMappings = { { 50, 60 } };
		  },
		  RTC::RtpParameters::Type::SIMPLE },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto spec = VideoSpec();

		c.edit(spec);

		// The case name doubles as the producer's id. Producers of earlier cases are still alive,
		// so a repeated name would make the registrator throw.
		auto* producer = MakeProducer(spec, c.name);

		EXPECT_EQ(producer->GetType(), c.type);
		EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler(c.name), producer);
		EXPECT_EQ(this->shared->registrator.GetChannelNotificationHandler(c.name), producer);
		// The score list has one entry for each encoding from the start, although no packet has
		// created a stream yet.
		EXPECT_EQ(producer->GetRtpStreamScores()->size(), spec.rtpParameters->encodings->size());
	}
}

TEST_F(ProducerTest, RegistersAndUnregistersItsId)
{
	auto* producer = MakeProducer(VideoSpec(), "p1");

	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("p1"), producer);

	// A taken id fails in the registrator and leaves the first producer registered.
	EXPECT_THROW(MakeProducer(VideoSpec(), "p1"), QuorvenalError);
	// The failed constructor must not remove the id on its way out, since the entry belongs to the
	// first producer.
	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("p1"), producer);

	// Destroying the producer takes its id out of both handler tables. The local pointer dangles
	// from here on.
	this->producers.clear();

	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("p1"), nullptr);
	EXPECT_EQ(this->shared->registrator.GetChannelNotificationHandler("p1"), nullptr);
}

// The first header extension of a kind gives its id; the producer keeps the endpoint's ids.
TEST_F(ProducerTest, HeaderExtensionIds)
{
	auto spec = VideoSpec();

	// Each entry is a kind and the endpoint's id for it. Kind 0 comes with 9 and then 4, so mid
	// becomes 9; kind 3 sets absSendTime to 2 and kind 11 sets packetId to 14.
	spec.rtpParameters->headerExtensions = { { 0u, 9u }, { 0u, 4u }, { 3u, 2u }, { 11u, 14u } };

	const auto& ids = MakeProducer(spec)->GetRtpHeaderExtensionIds();

	EXPECT_EQ(ids.mid, 9u);
	EXPECT_EQ(ids.absSendTime, 2u);
	EXPECT_EQ(ids.packetId, 14u);
	// Kinds that the endpoint did not list stay at 0, which cannot clash with a real id because
	// RTP reserves 0 for padding.
	EXPECT_EQ(ids.rid, 0u);
	EXPECT_EQ(ids.transportWideCc01, 0u);
}

TEST_F(ProducerTest, DumpShowsParametersMappingStreamsAndTraces)
{
	auto spec = SimulcastByRidSpec();

	// A later entry of a payload type replaces the earlier one in place.
	spec.codecMappings = { { 96, 101 }, { 97, 102 }, { 96, 103 } };
	spec.paused        = true;

	auto* producer = MakeProducer(spec);

	// A stream for the second encoding only.
	auto packet = Fixture("vp8_00.rtp", { RidExtension("r1") }, 2000u);

	// The producer starts paused, yet the packet counts as media and creates its stream. The dump
	// and the statistics below depend on that stream.
	EXPECT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);

	Request(
	  producer,
	  Method::PRODUCER_ENABLE_TRACE_EVENT,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  {
		  const std::vector<TraceType> events{ TraceType::SR,       TraceType::FIR, TraceType::RTP,
			                                     TraceType::KEYFRAME, TraceType::PLI, TraceType::NACK };

		  return std::make_pair(
		    FBS::Request::RequestBody::Producer_EnableTraceEventRequest,
		    FBS::Producer::CreateEnableTraceEventRequestDirect(builder, &events).Union());
	  });

	const auto* dump = Dump(producer);

	ASSERT_NE(dump, nullptr);
	EXPECT_EQ(dump->id()->str(), "producer");
	EXPECT_EQ(dump->kind(), FBS::RtpParameters::MediaKind::VIDEO);
	EXPECT_EQ(dump->type(), FBS::RtpParameters::Type::SIMULCAST);
	EXPECT_TRUE(dump->paused());
	EXPECT_EQ(dump->rtp_parameters()->encodings()->size(), 3u);

	const auto* codecs = dump->rtp_mapping()->codecs();

	// Three entries with two distinct payload types leave two: 96 keeps its first place but now
	// maps to 103, and 97 follows.
	ASSERT_EQ(codecs->size(), 2u);
	EXPECT_EQ(codecs->Get(0)->payload_type(), 96u);
	EXPECT_EQ(codecs->Get(0)->mapped_payload_type(), 103u);
	EXPECT_EQ(codecs->Get(1)->payload_type(), 97u);

	// The request's rid is not kept: an empty string, ssrc absent, no scalability mode.
	const auto* encodings = dump->rtp_mapping()->encodings();

	ASSERT_EQ(encodings->size(), 3u);
	EXPECT_EQ(encodings->Get(1)->rid()->str(), "");
	EXPECT_FALSE(encodings->Get(1)->ssrc().has_value());
	EXPECT_EQ(encodings->Get(1)->scalability_mode(), nullptr);
	EXPECT_EQ(encodings->Get(1)->mapped_ssrc(), 0xAAAA0011u);

	// Only existing streams are listed, so position 0 here holds encoding 1. Use encoding_idx, not
	// the position, to tell which encoding a stream belongs to.
	ASSERT_EQ(dump->rtp_streams()->size(), 1u);
	EXPECT_EQ(dump->rtp_streams()->Get(0)->params()->ssrc(), 2000u);
	EXPECT_EQ(dump->rtp_streams()->Get(0)->params()->encoding_idx(), 1u);
	EXPECT_EQ(dump->rtp_streams()->Get(0)->params()->rid()->str(), "r1");

	// In a fixed order, whatever the request's.
	const std::vector<TraceType> expectedTraces{ TraceType::RTP, TraceType::KEYFRAME, TraceType::NACK,
		                                           TraceType::PLI, TraceType::FIR,      TraceType::SR };

	ASSERT_EQ(dump->trace_event_types()->size(), expectedTraces.size());

	for (size_t i = 0; i < expectedTraces.size(); ++i)
	{
		EXPECT_EQ(dump->trace_event_types()->Get(i), expectedTraces[i]);
	}

	// Statistics: one entry per existing stream, in encoding order.
	const auto* stats =
	  Request(producer, Method::PRODUCER_GET_STATS)->body_as_Producer_GetStatsResponse();

	ASSERT_NE(stats, nullptr);
	ASSERT_EQ(stats->stats()->size(), 1u);
	ASSERT_EQ(stats->stats()->Get(0)->data_type(), FBS::RtpStream::RtpStreamStatsData::RecvStats);

	const auto* recvStats = stats->stats()->Get(0)->data_as_RecvStats();

	EXPECT_EQ(recvStats->packet_count(), 1u);
	EXPECT_EQ(recvStats->base()->data_as_BaseStats()->ssrc(), 2000u);
}

TEST_F(ProducerTest, TraceEventRequestReplacesTheEnabledSet)
{
	auto* producer = MakeProducer(VideoSpec());

	// Takes raw numbers instead of enum values so that a request can carry a value outside the
	// known types, then returns the enabled set as the dump shows it.
	const auto enable = [this, producer](std::vector<uint8_t> events)
	{
		Request(
		  producer,
		  Method::PRODUCER_ENABLE_TRACE_EVENT,
		  [&events](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // The cast from bytes works because the enum is one byte wide in the schema.
			  return std::make_pair(
			    FBS::Request::RequestBody::Producer_EnableTraceEventRequest,
			    FBS::Producer::CreateEnableTraceEventRequest(
			      builder,
			      builder.CreateVector(
			        reinterpret_cast<const FBS::Producer::TraceEventType*>(events.data()), events.size()))
			      .Union());
		  });

		std::vector<uint8_t> enabled;

		for (const auto type : *Dump(producer)->trace_event_types())
		{
			enabled.push_back(static_cast<uint8_t>(type));
		}

		return enabled;
	};

	// Of 5 and 9 only 5 is taken up. The next request for 1 and 0 drops 5 and reads back as 0, 1,
	// and an empty list switches everything off.
	EXPECT_EQ(enable({ 5, 9 }), std::vector<uint8_t>({ 5 }));
	EXPECT_EQ(enable({ 1, 0 }), std::vector<uint8_t>({ 0, 1 }));
	EXPECT_EQ(enable({}), std::vector<uint8_t>());
}

TEST_F(ProducerTest, PauseAndResume)
{
	auto* producer = MakeProducer(VideoSpec());
	auto packet    = Fixture("vp8_00.rtp");

	ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
	ASSERT_EQ(this->listener.forwarded.size(), 1u);

	// The second pause is accepted as well but changes nothing, so the listener hears of one pause
	// only. The resume loop below works the same way.
	for (int i = 0; i < 2; ++i)
	{
		EXPECT_TRUE(Request(producer, Method::PRODUCER_PAUSE)->accepted());
	}

	EXPECT_EQ(this->listener.paused, 1u);
	EXPECT_TRUE(producer->IsPaused());

	// Counted by the stream, not forwarded.
	auto next = Fixture("vp8_01.rtp");

	EXPECT_EQ(producer->ReceiveRtpPacket(next.get()), Result::MEDIA);
	EXPECT_EQ(this->listener.forwarded.size(), 1u);

	// Taken before resuming, so that the check below counts only what the resume sends.
	const size_t rtcpBefore = this->listener.sentRtcp.size();

	for (int i = 0; i < 2; ++i)
	{
		EXPECT_TRUE(Request(producer, Method::PRODUCER_RESUME)->accepted());
	}

	EXPECT_EQ(this->listener.resumed, 1u);
	EXPECT_FALSE(producer->IsPaused());

	// The resume forces one key-frame request per stream: a PLI for the stream.
	ASSERT_EQ(this->listener.sentRtcp.size(), rtcpBefore + 1u);

	const auto& pli = this->listener.sentRtcp.back();

	// Both SSRC fields hold the media stream's own SSRC. The second resume finds the producer
	// running and adds no further request.
	EXPECT_EQ(
	  pli,
	  std::vector<uint8_t>(
	    { 0x81, 206, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44 }));

	auto last = Fixture("vp8_02.rtp");

	EXPECT_EQ(producer->ReceiveRtpPacket(last.get()), Result::MEDIA);
	EXPECT_EQ(this->listener.forwarded.size(), 2u);
}

// An audio producer has no key-frame request manager: resuming requests nothing.
TEST_F(ProducerTest, ResumingAnAudioProducerRequestsNoKeyFrame)
{
	auto spec   = AudioSpec();
	spec.paused = true;

	auto* producer = MakeProducer(spec);
	auto packet    = Fixture("opus_00.rtp");

	EXPECT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
	// Nothing was forwarded while paused, but the stream now exists, so the missing key-frame
	// request is not merely due to there being no stream.
	EXPECT_TRUE(this->listener.forwarded.empty());

	Request(producer, Method::PRODUCER_RESUME);

	EXPECT_EQ(this->listener.resumed, 1u);
	EXPECT_TRUE(this->listener.sentRtcp.empty());
}

TEST_F(ProducerTest, UnknownMethodsAndEvents)
{
	auto* producer = MakeProducer(VideoSpec());

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(FBS::Request::CreateRequestDirect(builder, 1u, Method::CONSUMER_DUMP, "producer"));

	Channel::ChannelRequest request(
	  &this->channel->channel,
	  flatbuffers::GetRoot<FBS::Request::Request>(builder.GetBufferPointer()));

	// EXPECT_THROW would check only the type of the exception. The catch block compares the text
	// too, and ADD_FAILURE covers the path where nothing is thrown.
	try
	{
		producer->HandleRequest(&request);
		ADD_FAILURE() << "no error";
	}
	catch (const QuorvenalError& error)
	{
		EXPECT_STREQ(error.what(), "unknown method 'consumer.dump'");
	}

	flatbuffers::FlatBufferBuilder notificationBuilder;

	notificationBuilder.Finish(FBS::Notification::CreateNotificationDirect(
	  notificationBuilder, "producer", Event::DATAPRODUCER_SEND));

	Channel::ChannelNotification notification(
	  flatbuffers::GetRoot<FBS::Notification::Notification>(notificationBuilder.GetBufferPointer()));

	// A notification has no reply that could carry an error, so an unknown event is logged and
	// does not throw. An exception here would fail the test.
	const std::string log = CaptureLog([&] { producer->HandleNotification(&notification); });

	EXPECT_NE(log.find("unknown event 'dataProducer.send'"), std::string::npos) << log;
}

// "producer.send" packets are counted, limited to 2048 bytes, parsed, and handed to the
// transport, which feeds them back as received media.
TEST_F(ProducerTest, ProducerSendNotification)
{
	auto* producer = MakeProducer(VideoSpec());
	auto bytes     = ReceivedPacket::ReadFixture("vp8_00.rtp");

	Send(producer, bytes);

	ASSERT_EQ(this->listener.receivedData, std::vector<size_t>({ bytes.size() }));
	ASSERT_EQ(this->listener.sentPacketResults, std::vector<Result>({ Result::MEDIA }));
	ASSERT_EQ(this->listener.forwarded.size(), 1u);

	// The rewrite grows the packet in the producer's own buffer.
	EXPECT_GT(this->listener.forwarded[0].bytes.size(), bytes.size());

	struct Case
	{
		const char* name;
		// Zero is a marker, not a size: the loop then sends three bytes that do not parse as RTP.
		size_t length;
		// Null means that the log is not checked.
		const char* warning;
		bool handedOver;
	};

	const Case cases[] = {
		{ "the largest packet", 2048u, nullptr, true },
		{ "one byte more",
		  2049u,
		  "ignoring RTP packet exceeding maximum size [len:2049, max len:2048]",
		  false },
		{ "not RTP", 0u, "received data is not a valid RTP packet", false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto data = ReceivedPacket::ReadFixture("vp8_03.rtp");

		// Resizing keeps the recorded header and fills the tail, so the cases of 2048 and 2049
		// bytes differ only in length.
		data.resize(c.length, 0x42);

		if (c.length == 0u)
		{
			data = { 0x00, 0x01, 0x02 };
		}

		const size_t handed   = this->listener.sentPacketResults.size();
		const std::string log = CaptureLog([&] { Send(producer, data); });

		// The bytes are counted before the size check and the parsing, so refused data shows up
		// here too.
		EXPECT_EQ(this->listener.receivedData.back(), data.size());
		// Handed over does not mean forwarded. The rewrite adds header extensions, and a packet
		// that would grow beyond the maximum is discarded later, so only the number of results is
		// compared.
		EXPECT_EQ(this->listener.sentPacketResults.size(), handed + (c.handedOver ? 1u : 0u));

		if (c.warning)
		{
			EXPECT_NE(log.find(c.warning), std::string::npos) << log;
		}
	}
}
