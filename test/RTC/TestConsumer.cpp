/*
 * Drives a consumer through channel requests and direct calls, and checks the replies, the
 * notifications sent and what the consumer listener recorded. A typical test builds a consume spec
 * for video, audio or pipe, edits a field or two, has the fixture create the consumer, and then
 * sends requests whose bodies come from small maker functions run against a FlatBuffers builder.
 * The shared registrator, the channel, the producers and the listener belong to the fixture, and
 * consumers are found by id, so reusing an id within a test needs a Reset in between.
 * Notifications pile up during a test, so later expectations count on top of earlier ones and the
 * order of steps matters.
 */
#include "RTC/Consumer.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/ConsumerFixture.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace TestBodies;
using Method    = FBS::Request::RequestMethod;
using Event     = FBS::Notification::NotificationEvent;
using TraceType = FBS::Consumer::TraceEventType;
using Type      = RTC::RtpParameters::Type;

namespace
{
	class ConsumerTest : public ConsumerFixture
	{
	 protected:
		// Sends the dump request and returns the reply body as a view into the reply's buffer, not
		// as a copy. The union accessor gives null when the reply carries another body type, which
		// is what a rejected request would look like here.
		const FBS::Consumer::DumpResponse* Dump(RTC::Consumer* consumer)
		{
			return Request(consumer, Method::CONSUMER_DUMP)->body_as_Consumer_DumpResponse();
		}

		// Captures the list by value, so the returned maker does not depend on the caller's vector
		// still existing. An empty list is still written as a present, empty vector, which is how
		// a test turns tracing off.
		RequestBodyMaker TraceEvents(const std::vector<TraceType>& events)
		{
			return [events](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::make_pair(
				  FBS::Request::RequestBody::Consumer_EnableTraceEventRequest,
				  FBS::Consumer::CreateEnableTraceEventRequestDirect(builder, &events).Union());
			};
		}
	};
} // namespace

// Every rule of the consume request, with its error class and text; a consumer that fails
// leaves no handler behind.
TEST_F(ConsumerTest, ValidatesTheConsumeRequest)
{
	// One row breaks a valid video spec through edit; error is the exact text expected, and
	// typeError tells which of the two exception classes must carry it.
	struct Case
	{
		const char* name;
		std::function<void(ConsumeSpec&)> edit;
		const char* error;
		bool typeError;
	};

	// Gives three consumable encodings and three spatial layers (the 3 in S3), so the layer count
	// check passes and a later rule can be tested on its own.
	const auto simulcast = [](ConsumeSpec& s)
	{
		s.consumableEncodings                            = Encodings({ 1u, 2u, 3u });
		(*s.rtpParameters->encodings)[0].scalabilityMode = "S3T3";
	};
	// Both sides must name the layers. With L1T3 on the consumable encoding alone, the request
	// fails with "invalid number of layers", as a row below shows.
	const auto svc = [](ConsumeSpec& s)
	{
		(*s.consumableEncodings)[0].scalabilityMode      = "L1T3";
		(*s.rtpParameters->encodings)[0].scalabilityMode = "L1T3";
	};
	// Returns an edit that leaves a single codec in the list. The RTX SSRC goes too, since no RTX
	// codec remains for it. The inner lambda captures by value because it runs after this call's
	// parameters are gone.
	const auto codec = [](const char* mimeType, uint8_t payloadType = 101u)
	{
		return [=](ConsumeSpec& s)
		{
			s.rtpParameters->codecs = { Codec(mimeType, payloadType) };
			(*s.rtpParameters->encodings)[0].rtxSsrc.reset();
		};
	};

	const std::vector<Case> cases{
		{ "no RTP parameters",
		  [](auto& s) { s.rtpParameters.reset(); },
		  "missing rtpParameters",
		  true },
		{ "an RTP parameters error passes through",
		  [](auto& s) { s.rtpParameters->codecs->clear(); },
		  "empty codecs",
		  true },
		{ "encoding without SSRC",
		  [](auto& s) { (*s.rtpParameters->encodings)[0].ssrc.reset(); },
		  "invalid encoding in rtpParameters (missing ssrc)",
		  true },
		{ "RTX SSRC 0",
		  [](auto& s) { (*s.rtpParameters->encodings)[0].rtxSsrc = 0u; },
		  "invalid encoding in rtpParameters (missing rtx.ssrc)",
		  true },
		{ "no consumable encodings",
		  [](auto& s) { s.consumableEncodings.reset(); },
		  "empty consumableRtpEncodings",
		  true },
		{ "empty consumable encodings",
		  [](auto& s) { s.consumableEncodings->clear(); },
		  "empty consumableRtpEncodings",
		  true },
		{ "consumable encoding without SSRC",
		  [](auto& s) { (*s.consumableEncodings)[0].ssrc.reset(); },
		  "wrong encoding in consumableRtpEncodings (missing ssrc)",
		  true },
		{ "pipe with fewer consumable encodings",
		  [](auto& s)
		  {
		    // Two encodings face the single consumable encoding of the video spec. A pipe consumer
		    // needs one for one, so 2 against 1 is refused.
		    s.type                     = 3u;
		    s.rtpParameters->encodings = { { 1u }, { 2u } };
		  },
		  "number of rtpParameters.encodings and consumableRtpEncodings do not match",
		  true },
		{ "simulcast with fewer spatial layers",
		  [](auto& s)
		  {
		    // S3 asks for three spatial layers while only two consumable streams exist, so the
		    // counts differ.
		    s.consumableEncodings                            = Encodings({ 1u, 2u });
		    (*s.rtpParameters->encodings)[0].scalabilityMode = "S3T3";
		  },
		  "encoding.spatialLayers does not match number of consumableRtpEncodings",
		  true },
		{ "simulcast VP9",
		  [&](auto& s)
		  {
		    // The layers are made valid first, 3 against 3, so that only the codec is left to be
		    // refused.
		    simulcast(s);
		    codec("video/VP9")(s);
		    (*s.rtpParameters->encodings)[0].scalabilityMode = "S3T3";
		  },
		  "video/VP9 codec not supported for simulcast",
		  true },
		{ "SVC with one layer in the consumer's encoding",
		  [](auto& s) { (*s.consumableEncodings)[0].scalabilityMode = "L1T3"; },
		  "invalid number of layers",
		  true },
		{ "SVC of audio",
		  [&](auto& s)
		  {
		    // With L1T3 on both sides the layer check passes, and the swap to an audio codec and
		    // kind is what fails.
		    svc(s);
		    codec("audio/opus", 100u)(s);
		    s.kind = 0u;
		  },
		  "audio/opus codec not supported for svc",
		  true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A new spec for each row keeps one row's edit from leaking into the next.
		auto spec = VideoConsumeSpec();

		c.edit(spec);

		// Built outside the try, so an error while writing the body is not mistaken for one from
		// the consumer. It is a named local so that it outlives the pointer handed to the
		// constructor.
		const auto body = ConsumeRequestBody(spec, "failing");

		try
		{
			RTC::Consumer consumer(
			  this->shared.get(), "failing", "p", &this->consumerListener, body.Get());

			// Records a failure without leaving the test, so the remaining rows still run.
			ADD_FAILURE() << "accepted";
		}
		catch (const QuorvenalTypeError& error)
		{
			EXPECT_TRUE(c.typeError);
			EXPECT_STREQ(error.what(), c.error);
		}
		catch (const QuorvenalError& error)
		{
			EXPECT_FALSE(c.typeError);
			EXPECT_STREQ(error.what(), c.error);
		}

		// A destructor does not run for an object whose constructor threw, so the construction
		// itself must leave the id free, whether it fails before registering or undoes the
		// registration.
		EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("failing"), nullptr);
	}
}

// Simple for one stream without layers, simulcast for several consumable streams, SVC for one
// stream with layers (temporal layers alone are enough), pipe when asked.
TEST_F(ConsumerTest, AcceptedConsumeRequests)
{
	// Here streams counts the streams the consumer sends, not the ones it can consume from.
	struct Case
	{
		const char* name;
		std::function<void(ConsumeSpec&)> edit;
		Type type;
		size_t streams;
	};

	const auto svc = [](ConsumeSpec& s)
	{
		(*s.consumableEncodings)[0].scalabilityMode      = "L1T3";
		(*s.rtpParameters->encodings)[0].scalabilityMode = "L1T3";
	};

	const std::vector<Case> cases{
		{ "simulcast VP8",
		  [](auto& s)
		  {
		    // Three consumable streams are offered, but the consumer switches between them and
		    // sends one, hence the 1 below.
		    s.consumableEncodings                            = Encodings({ 1u, 2u, 3u });
		    (*s.rtpParameters->encodings)[0].scalabilityMode = "S3T3";
		  },
		  Type::SIMULCAST,
		  1u },
		{ "SVC VP8, temporal layers only", svc, Type::SVC, 1u },
		{ "SVC AV1",
		  [&](auto& s)
		  {
		    // Only the codec changes from the previous row, so SVC is seen to be chosen by the
		    // layers and not by VP8.
		    svc(s);
		    s.rtpParameters->codecs = { Codec("video/AV1", 101u) };
		    (*s.rtpParameters->encodings)[0].rtxSsrc.reset();
		  },
		  Type::SVC,
		  1u },
		{ "video", [](auto&) {}, Type::SIMPLE, 1u },
		{ "S1T1 is no layer",
		  [](auto& s) { (*s.consumableEncodings)[0].scalabilityMode = "S1T1"; },
		  Type::SIMPLE,
		  1u },
		{ "audio", [](auto& s) { s                   = AudioConsumeSpec(); }, Type::SIMPLE, 1u },
		{ "pipe", [](auto& s) { s                    = PipeConsumeSpec(); }, Type::PIPE, 3u },
		{ "pipe of one stream", [](auto& s) { s.type = 3u; }, Type::PIPE, 1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The rows share the id "c1", and a second consumer with an id still in use would throw.
		Reset();

		auto spec = VideoConsumeSpec();

		c.edit(spec);

		auto* consumer = MakeConsumer(spec, nullptr, "c1");

		EXPECT_EQ(consumer->GetType(), c.type);
		EXPECT_EQ(consumer->GetRtpStreams().size(), c.streams);
		EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("c1"), consumer);
		// The consumer is registered for requests only; notifications sent to its id find no
		// handler.
		EXPECT_EQ(this->shared->registrator.GetChannelNotificationHandler("c1"), nullptr);
	}

	// Destroying the last row's consumer must also drop its registration, which the lookup after
	// it proves.
	Reset();

	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("c1"), nullptr);
}

// An id that another object holds fails the construction, leaving that object registered.
TEST_F(ConsumerTest, DuplicateIdFails)
{
	// The holder is a producer, so the clash shows that producers and consumers share one id space
	// in the registrator.
	auto* holder = MakeRoutedProducer(VideoSpec(), "taken");

	EXPECT_THROW(MakeConsumer(VideoConsumeSpec(), nullptr, "taken"), QuorvenalError);
	// Comparing with the holder catches a failed consumer that removes the id on its way out
	// although the entry was never its own.
	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("taken"), holder);
}

// The SSRCs the transport indexes and the extension ids it sends with: the first of each kind,
// never KIND_9.
TEST_F(ConsumerTest, SsrcsAndHeaderExtensionIds)
{
	auto spec = PipeConsumeSpec();

	// Each pair is a kind and an id. Kind 0 comes with ids 1 and 2 and kind 4 with 7 and 5, so the
	// first of each wins: mid is 1 and transportWideCc01 is 7. The pair with id 9 sets none of the
	// ids checked below.
	spec.rtpParameters->headerExtensions = {
		{ 0u, 1u }, { 0u, 2u }, { 3u, 4u }, { 8u, 9u }, { 4u, 7u }, { 4u, 5u },
	};

	auto* consumer  = MakeConsumer(spec, nullptr);
	const auto& ids = consumer->GetRtpHeaderExtensionIds();

	EXPECT_EQ(ids.mid, 1u);
	EXPECT_EQ(ids.absSendTime, 4u);
	EXPECT_EQ(ids.transportWideCc01, 7u);
	EXPECT_EQ(ids.kind9, 0u);
	// This kind is absent from the list, so 0 is the value of an extension that is not negotiated.
	EXPECT_EQ(ids.ssrcAudioLevel, 0u);
	EXPECT_EQ(
	  consumer->GetMediaSsrcs(), (std::vector<uint32_t>{ PipeSsrcs[0], PipeSsrcs[1], PipeSsrcs[2] }));
	// Three media SSRCs go with a single RTX SSRC: a stream without RTX adds nothing, so the two
	// lists cannot be matched by index.
	EXPECT_EQ(consumer->GetRtxSsrcs(), std::vector<uint32_t>{ 0xC0000020u });
}

TEST_F(ConsumerTest, DumpShowsParametersStreamsAndLayers)
{
	auto spec = VideoConsumeSpec();

	// Comfort noise is not a media codec.
	spec.rtpParameters->codecs->push_back(Codec("video/CN", 13));

	auto* consumer = VideoConsumer(false, spec);

	// The types are given out of order on purpose; the dump must list them as RTP, KEYFRAME, FIR
	// whatever order the request used.
	Request(
	  consumer,
	  Method::CONSUMER_ENABLE_TRACE_EVENT,
	  TraceEvents({ TraceType::FIR, TraceType::RTP, TraceType::KEYFRAME }));

	const auto* dump = Dump(consumer);

	ASSERT_NE(dump, nullptr);

	const auto* base = dump->base();

	EXPECT_EQ(base->id()->str(), "consumer");
	EXPECT_EQ(base->producer_id()->str(), "producer");
	EXPECT_EQ(base->type(), FBS::RtpParameters::Type::SIMPLE);
	EXPECT_EQ(base->kind(), FBS::RtpParameters::MediaKind::VIDEO);
	EXPECT_EQ(base->rtp_parameters()->mid()->str(), "c1");
	ASSERT_EQ(base->consumable_rtp_encodings()->size(), 1u);
	EXPECT_EQ(base->consumable_rtp_encodings()->Get(0)->ssrc(), VideoMappedSsrc);
	// Only 101 is listed, so payload type 13 of the codec added above was left out.
	EXPECT_EQ(
	  std::vector<uint8_t>(
	    base->supported_codec_payload_types()->begin(), base->supported_codec_payload_types()->end()),
	  std::vector<uint8_t>{ 101u });
	EXPECT_EQ(
	  std::vector<TraceType>(base->trace_event_types()->begin(), base->trace_event_types()->end()),
	  (std::vector<TraceType>{ TraceType::RTP, TraceType::KEYFRAME, TraceType::FIR }));
	EXPECT_FALSE(base->paused());
	EXPECT_FALSE(base->producer_paused());
	EXPECT_EQ(base->priority(), 1u);
	ASSERT_EQ(dump->rtp_streams()->size(), 1u);
	EXPECT_EQ(dump->rtp_streams()->Get(0)->params()->ssrc(), ConsumerSsrc);
	EXPECT_EQ(dump->rtp_streams()->Get(0)->params()->rtx_ssrc(), ConsumerRtxSsrc);
	EXPECT_EQ(dump->rtp_streams()->Get(0)->params()->cname()->str(), "consumer-cname");
	// For layers, -1 means none. A simple consumer has no preferred or target layer, yet reports 0
	// as its current one.
	EXPECT_EQ(dump->preferred_spatial_layer(), -1);
	EXPECT_EQ(dump->preferred_temporal_layer(), -1);
	EXPECT_EQ(dump->target_spatial_layer(), -1);
	EXPECT_EQ(dump->target_temporal_layer(), -1);
	EXPECT_EQ(dump->current_spatial_layer(), 0);
	EXPECT_EQ(dump->current_temporal_layer(), 0);

	// The layers are always written, 0 too.
	for (const auto field : { FBS::Consumer::DumpResponse::VT_PREFERRED_SPATIAL_LAYER,
	                          FBS::Consumer::DumpResponse::VT_CURRENT_SPATIAL_LAYER,
	                          FBS::Consumer::DumpResponse::VT_CURRENT_TEMPORAL_LAYER })
	{
		// FlatBuffers may omit a field that equals its default, and the reader then returns that
		// default, so comparing values cannot tell whether the field was written. Looking for the
		// field itself can.
		EXPECT_TRUE(HasField(dump, field)) << field;
	}

	// A pipe consumer forwards every stream and has no current layer.
	auto* pipe           = MakeConsumer(PipeConsumeSpec(), nullptr, "pipe");
	const auto* pipeDump = Dump(pipe);

	EXPECT_EQ(pipeDump->base()->type(), FBS::RtpParameters::Type::PIPE);
	EXPECT_EQ(pipeDump->rtp_streams()->size(), 3u);
	EXPECT_EQ(pipeDump->current_spatial_layer(), -1);
	EXPECT_EQ(pipeDump->current_temporal_layer(), -1);
}

// Send statistics of every stream, then the producer stream being forwarded once there is one.
TEST_F(ConsumerTest, StatsOfSendStreamsAndTheProducerStream)
{
	// Collects the kind of each entry in reply order, so the comparisons below also fix the order:
	// send streams first, then the producer's.
	const auto statsTypes = [this](RTC::Consumer* consumer)
	{
		std::vector<FBS::RtpStream::RtpStreamStatsData> types;

		for (const auto* stats : *Request(consumer, Method::CONSUMER_GET_STATS)
		                            ->body_as_Consumer_GetStatsResponse()
		                            ->stats())
		{
			types.push_back(stats->data_type());
		}

		return types;
	};

	// The producer has received nothing yet and so has no stream to report, which leaves the send
	// entry alone.
	auto* before = MakeConsumer(VideoConsumeSpec(), MakeRoutedProducer(VideoSpec()), "before");

	EXPECT_EQ(
	  statsTypes(before),
	  std::vector<FBS::RtpStream::RtpStreamStatsData>{
	    FBS::RtpStream::RtpStreamStatsData::SendStats });

	// The first packet gives the producer its stream, and the same consumer then reports a receive
	// entry as well.
	Receive(this->producers.back().get(), "vp8_00.rtp");

	EXPECT_EQ(
	  statsTypes(before),
	  (std::vector<FBS::RtpStream::RtpStreamStatsData>{
	    FBS::RtpStream::RtpStreamStatsData::SendStats,
	    FBS::RtpStream::RtpStreamStatsData::RecvStats }));
	EXPECT_EQ(
	  statsTypes(MakeConsumer(PipeConsumeSpec(), nullptr, "pipe")),
	  std::vector<FBS::RtpStream::RtpStreamStatsData>(
	    3u, FBS::RtpStream::RtpStreamStatsData::SendStats));
}

// Pausing twice pauses once and resuming what is not paused does nothing; pausing an active
// consumer pauses its streams; neither emits anything; the dump shows the flag.
TEST_F(ConsumerTest, PauseAndResume)
{
	auto* consumer = VideoConsumer();

	// A consumer is not active until its transport is connected, so this has to come before the
	// IsActive checks.
	consumer->TransportConnected();

	EXPECT_TRUE(consumer->IsActive());
	EXPECT_TRUE(Request(consumer, Method::CONSUMER_RESUME)->accepted());
	EXPECT_TRUE(Request(consumer, Method::CONSUMER_PAUSE)->accepted());
	EXPECT_TRUE(Request(consumer, Method::CONSUMER_PAUSE)->accepted());
	EXPECT_FALSE(consumer->IsActive());
	EXPECT_TRUE(consumer->IsPaused());
	EXPECT_TRUE(Dump(consumer)->base()->paused());

	// Creating and connecting may already have asked for key frames, so the test measures the
	// increase and not the total.
	const size_t requestsBefore = this->consumerListener.keyFrameRequests.size();

	EXPECT_TRUE(Request(consumer, Method::CONSUMER_RESUME)->accepted());
	EXPECT_TRUE(consumer->IsActive());
	// Resuming re-synchronises on a key frame.
	EXPECT_EQ(this->consumerListener.keyFrameRequests.size(), requestsBefore + 1u);
	EXPECT_TRUE(NotificationsOf("consumer", Event::CONSUMER_PRODUCER_PAUSE).empty());

	// Created paused: its stream is paused and it never becomes active.
	auto spec   = VideoConsumeSpec();
	spec.paused = true;

	auto* paused = MakeConsumer(spec, this->producer, "paused");

	// Connecting does not override the paused flag: both conditions must hold for the consumer to
	// be active.
	paused->TransportConnected();

	EXPECT_TRUE(paused->IsPaused());
	EXPECT_FALSE(paused->IsActive());
}

// The producer's pause, resume and close reach the host as events 17, 18 and 19, each once; a
// consumer of a paused producer starts paused with event 17; event 19 is out before the
// transport deletes the consumer.
TEST_F(ConsumerTest, ProducerPauseResumeAndClose)
{
	auto* consumer = VideoConsumer();

	consumer->TransportConnected();
	// The second call changes nothing and must stay silent, so two calls yield one event. The two
	// resumes below follow the same rule.
	consumer->ProducerPaused();
	consumer->ProducerPaused();

	EXPECT_FALSE(consumer->IsActive());
	EXPECT_TRUE(consumer->IsProducerPaused());
	EXPECT_TRUE(Dump(consumer)->base()->producer_paused());
	EXPECT_EQ(NotificationsOf("consumer", Event::CONSUMER_PRODUCER_PAUSE).size(), 1u);

	consumer->ProducerResumed();
	consumer->ProducerResumed();

	EXPECT_TRUE(consumer->IsActive());
	EXPECT_EQ(NotificationsOf("consumer", Event::CONSUMER_PRODUCER_RESUME).size(), 1u);

	// A consumer of a paused producer.
	HandleTestRequest(*this->channel, this->producer, "producer", Method::PRODUCER_PAUSE, 1000u);

	// Created after the producer was paused, so it has to pick up that state itself; no
	// ProducerPaused call is made on it here.
	auto* late = MakeConsumer(VideoConsumeSpec(), this->producer, "late");

	EXPECT_EQ(NotificationsOf("late", Event::CONSUMER_PRODUCER_PAUSE).size(), 1u);
	EXPECT_TRUE(late->IsProducerPaused());

	bool closedEventFirst{ false };

	// Stands in for the transport, which deletes the consumer from within this callback.
	// ProducerClosed must therefore send its event first and must not touch the consumer once the
	// listener has been called.
	this->consumerListener.onProducerClosed = [&](RTC::Consumer* closed)
	{
		closedEventFirst =
		  NotificationsOf(closed->GetId(), Event::CONSUMER_PRODUCER_CLOSE).size() == 1u;

		DeleteConsumer(closed);
	};

	// The consumer is gone when this returns, so the checks below use its id and the listener's
	// record, not the pointer.
	consumer->ProducerClosed();

	EXPECT_TRUE(closedEventFirst);
	EXPECT_EQ(this->consumerListener.producerClosed, std::vector<std::string>{ "consumer" });
	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("consumer"), nullptr);
}

// Simple and pipe consumers have no layers to prefer: the reply carries none.
TEST_F(ConsumerTest, SetPreferredLayersWithoutLayers)
{
	const RequestBodyMaker layers = [](flatbuffers::FlatBufferBuilder& builder)
	{
		// FlatBuffers cannot build one table inside another, so the layers are finished before the
		// request table starts.
		const auto preferred = BuildLayers(builder, { 2u, 1u });

		return std::make_pair(
		  FBS::Request::RequestBody::Consumer_SetPreferredLayersRequest,
		  FBS::Consumer::CreateSetPreferredLayersRequest(builder, preferred).Union());
	};

	// Both consumers are created before the loop body first runs, so they exist together and need
	// different ids.
	for (auto* consumer : { MakeConsumer(VideoConsumeSpec(), nullptr, "simple"),
	                        MakeConsumer(PipeConsumeSpec(), nullptr, "pipe") })
	{
		const auto* response = Request(consumer, Method::CONSUMER_SET_PREFERRED_LAYERS, layers);

		ASSERT_TRUE(response->accepted());
		ASSERT_NE(response->body_as_Consumer_SetPreferredLayersResponse(), nullptr);
		// The body is present but its layers are null: asking for layers is accepted and ignored,
		// not refused.
		EXPECT_EQ(response->body_as_Consumer_SetPreferredLayersResponse()->preferred_layers(), nullptr);
		EXPECT_EQ(Dump(consumer)->preferred_spatial_layer(), -1);
	}
}

TEST_F(ConsumerTest, SetPriority)
{
	// The field stored is the priority expected after the request, for refused requests too.
	struct Case
	{
		const char* name;
		std::optional<uint8_t> priority;
		bool accepted;
		uint8_t stored;
	};

	const std::vector<Case> cases{
		{ "no body", std::nullopt, false, 1u },
		{ "0", 0u, false, 1u },
		{ "3", 3u, true, 3u },
		{ "255", 255u, true, 255u },
	};

	// One consumer serves all rows, so the priority carries over. The refused rows expect the
	// initial 1 and must stay ahead of the row that sets 3.
	auto* consumer = MakeConsumer(VideoConsumeSpec(), nullptr);

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Stays empty for the row without a priority, so that request goes out with no body.
		RequestBodyMaker body;

		if (c.priority)
		{
			body = [&c](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::make_pair(
				  FBS::Request::RequestBody::Consumer_SetPriorityRequest,
				  FBS::Consumer::CreateSetPriorityRequest(builder, *c.priority).Union());
			};
		}

		const auto* response = Request(consumer, Method::CONSUMER_SET_PRIORITY, body);

		EXPECT_EQ(response->accepted(), c.accepted);

		if (c.accepted)
		{
			EXPECT_EQ(response->body_as_Consumer_SetPriorityResponse()->priority(), c.stored);
		}
		else
		{
			EXPECT_EQ(response->error()->str(), "TypeError");
			// A missing body and a priority of 0 give the same error, so a caller cannot tell them
			// apart.
			EXPECT_EQ(response->reason()->str(), "wrong priority (must be higher than 0)");
		}

		EXPECT_EQ(consumer->GetPriority(), c.stored);
		EXPECT_EQ(Dump(consumer)->base()->priority(), c.stored);
	}
}

// "consumer.requestKeyFrame": only active video consumers ask, a pipe consumer for every stream.
TEST_F(ConsumerTest, RequestKeyFrame)
{
	// The expected SSRCs are the mapped ones on the producer's side, not those the consumer sends
	// with, because that is where the key frame has to come from.
	struct Case
	{
		const char* name;
		std::function<RTC::Consumer*()> make;
		bool connect;
		std::vector<uint32_t> requested;
	};

	const std::vector<Case> cases{
		{ "video", [this]() { return VideoConsumer(false); }, true, { VideoMappedSsrc } },
		{ "not connected", [this]() { return VideoConsumer(false); }, false, {} },
		{ "audio",
		  [this]()
		  {
		    // The producer gets a real stream first, so the empty result comes from the audio kind
		    // and not from a missing stream.
		    auto* audioProducer = MakeRoutedProducer(AudioSpec());

		    Receive(audioProducer, "opus_00.rtp");

		    return MakeConsumer(AudioConsumeSpec(), audioProducer);
		  },
		  true,
		  {} },
		{ "pipe",
		  [this]() { return MakeConsumer(PipeConsumeSpec(), nullptr); },
		  true,
		  { PipeMappedSsrcs[0], PipeMappedSsrcs[1], PipeMappedSsrcs[2] } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// The list is compared as a whole below, so it must hold no earlier requests when
		// FreshConsumer returns.
		auto* consumer = FreshConsumer(c.make, c.connect);

		// The request is accepted even when the consumer has nothing to ask for; only the
		// listener's list shows the difference.
		EXPECT_TRUE(Request(consumer, Method::CONSUMER_REQUEST_KEY_FRAME)->accepted());
		EXPECT_EQ(this->consumerListener.keyFrameRequests, c.requested);
	}
}

TEST_F(ConsumerTest, UnknownMethod)
{
	auto* consumer       = MakeConsumer(VideoConsumeSpec(), nullptr);
	// A valid method of another object, sent to the consumer's id. It is answered with a plain
	// Error, not a TypeError.
	const auto* response = Request(consumer, Method::PRODUCER_DUMP);

	EXPECT_FALSE(response->accepted());
	EXPECT_EQ(response->error()->str(), "Error");
	EXPECT_EQ(response->reason()->str(), "unknown method 'producer.dump'");
}

// Trace events: the enabled set is replaced by each request; sent packets trace out, key-frame
// requests and NACKs trace in.
TEST_F(ConsumerTest, TraceEvents)
{
	auto* consumer = VideoConsumer();

	consumer->TransportConnected();

	// Returns the traces since the start of the test, so the indexes below keep growing: 0 and 1
	// here, 2 to 4 after the second request, 5 after the third.
	const auto traces = [this]() { return NotificationsOf("consumer", Event::CONSUMER_TRACE); };

	Request(
	  consumer, Method::CONSUMER_ENABLE_TRACE_EVENT, TraceEvents({ TraceType::RTP, TraceType::PLI }));

	// A key frame with only the rtp flag set traces as RTP.
	Receive(this->producer, "vp8_03.rtp", 9001u);
	consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, ConsumerSsrc);
	consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR, ConsumerSsrc);

	auto all = traces();

	// Three things happened but two are traced, because FIR is not in the enabled set.
	ASSERT_EQ(all.size(), 2u);

	const auto* rtp = all[0]->body_as_Consumer_TraceNotification();

	EXPECT_EQ(rtp->type(), TraceType::RTP);
	EXPECT_EQ(rtp->direction(), FBS::Producer::TraceDirection::DIRECTION_OUT);
	EXPECT_EQ(rtp->timestamp(), this->shared->GetTimeMs());
	ASSERT_EQ(rtp->info_type(), FBS::Consumer::TraceInfo::RtpTraceInfo);
	// The traced packet carries the consumer's own SSRC, so the trace shows it as sent, after
	// rewriting.
	EXPECT_EQ(rtp->info_as_RtpTraceInfo()->rtp_packet()->ssrc(), ConsumerSsrc);
	EXPECT_FALSE(rtp->info_as_RtpTraceInfo()->is_rtx());

	const auto* pli = all[1]->body_as_Consumer_TraceNotification();

	EXPECT_EQ(pli->type(), TraceType::PLI);
	EXPECT_EQ(pli->direction(), FBS::Producer::TraceDirection::DIRECTION_IN);
	EXPECT_EQ(pli->info_as_PliTraceInfo()->ssrc(), ConsumerSsrc);

	// This set replaces the first one, so RTP and PLI are off from here on.
	Request(
	  consumer,
	  Method::CONSUMER_ENABLE_TRACE_EVENT,
	  TraceEvents({ TraceType::KEYFRAME, TraceType::FIR, TraceType::NACK }));

	Receive(this->producer, "vp8_03.rtp", 9002u);
	Receive(this->producer, "vp8_04.rtp", 9003u);
	consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR, ConsumerSsrc);

	RTC::RTCP::FeedbackRtpNackPacket nack(0u, ConsumerSsrc);

	// The NACK names a packet by the sequence number the consumer sent it with, which can differ
	// from the producer's. The 0 means that no further packets are reported lost.
	nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(this->consumerListener.sent.back().seq, 0u));
	consumer->ReceiveNack(&nack);

	all = traces();

	// Two earlier traces plus the key frame, the FIR and the NACK make 5. The packet after the key
	// frame adds none, as RTP is off, and neither does the resent one.
	ASSERT_EQ(all.size(), 5u);
	EXPECT_EQ(all[2]->body_as_Consumer_TraceNotification()->type(), TraceType::KEYFRAME);
	EXPECT_EQ(all[3]->body_as_Consumer_TraceNotification()->type(), TraceType::FIR);
	EXPECT_EQ(
	  all[3]->body_as_Consumer_TraceNotification()->info_as_FirTraceInfo()->ssrc(), ConsumerSsrc);
	EXPECT_EQ(all[4]->body_as_Consumer_TraceNotification()->type(), TraceType::NACK);
	EXPECT_EQ(
	  all[4]->body_as_Consumer_TraceNotification()->info_type(), FBS::Consumer::TraceInfo::NONE);

	// A retransmission traces out as RTX; an empty list turns everything off.
	Request(consumer, Method::CONSUMER_ENABLE_TRACE_EVENT, TraceEvents({ TraceType::RTP }));
	// Past the round trip within which a packet is not resent again.
	this->shared->AdvanceTimeMs(150u);
	consumer->ReceiveNack(&nack);

	all = traces();

	// Only one trace is added: the resent packet counts as RTP, while the NACK that caused it is
	// no longer enabled.
	ASSERT_EQ(all.size(), 6u);
	EXPECT_TRUE(all[5]->body_as_Consumer_TraceNotification()->info_as_RtpTraceInfo()->is_rtx());

	Request(consumer, Method::CONSUMER_ENABLE_TRACE_EVENT, TraceEvents({}));
	Receive(this->producer, "vp8_05.rtp", 9004u);

	// Still 6 after another packet was received, so the empty list really switched RTP off.
	EXPECT_EQ(traces().size(), 6u);
	EXPECT_EQ(Dump(consumer)->base()->trace_event_types()->size(), 0u);
}

// Score events: the send stream's score, the forwarded producer stream's and every producer
// stream's; a pipe consumer has none.
TEST_F(ConsumerTest, ScoreEvents)
{
	auto* consumer = VideoConsumer();
	auto* pipe     = MakeConsumer(PipeConsumeSpec(), nullptr, "pipe");
	auto* stream   = this->producer->GetRtpStreams().begin()->first;

	// The call announces a change. The event is expected to carry the score the stream itself
	// reports, not the number passed here.
	consumer->ProducerRtpStreamScore(stream, 7u, 10u);
	pipe->ProducerRtpStreamScore(stream, 7u, 10u);

	const auto scores = NotificationsOf("consumer", Event::CONSUMER_SCORE);

	ASSERT_EQ(scores.size(), 1u);

	const auto* score = scores[0]->body_as_Consumer_ScoreNotification()->score();

	EXPECT_EQ(score->score(), 10u);
	EXPECT_EQ(score->producer_score(), stream->GetScore());
	EXPECT_EQ(
	  std::vector<uint8_t>(score->producer_scores()->begin(), score->producer_scores()->end()),
	  *this->producer->GetRtpStreamScores());
	EXPECT_TRUE(NotificationsOf("pipe", Event::CONSUMER_SCORE).empty());

	// What the transport puts into its "transport.consume" reply.
	flatbuffers::FlatBufferBuilder builder;

	// The table must be finished as the buffer's root before GetRoot can read it back.
	builder.Finish(pipe->FillBufferScore(builder));

	const auto* pipeScore =
	  flatbuffers::GetRoot<FBS::Consumer::ConsumerScore>(builder.GetBufferPointer());

	// With no producer attached, the pipe consumer still fills in both scores, as 10.
	EXPECT_EQ(pipeScore->score(), 10u);
	EXPECT_EQ(pipeScore->producer_score(), 10u);

	// A consumer created before its producer's stream learns of it with a score event.
	Reset();

	auto* early = MakeConsumer(VideoConsumeSpec(), MakeRoutedProducer(VideoSpec()), "early");

	// The producer has no stream yet, so creating the consumer sends no score. The event comes
	// only once the first packet below creates one.
	EXPECT_TRUE(NotificationsOf("early", Event::CONSUMER_SCORE).empty());

	Receive(this->producers.back().get(), "vp8_00.rtp");

	// Checks for at least one event and not an exact number, since the score may be reported more
	// than once.
	EXPECT_FALSE(NotificationsOf("early", Event::CONSUMER_SCORE).empty());
	EXPECT_NE(early->GetRtpStreams().size(), 0u);
}
