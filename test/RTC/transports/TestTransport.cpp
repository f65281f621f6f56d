/*
 * Sends transport requests to a worker through the fixture and checks the replies, dumps,
 * statistics and notifications of direct transports. Most tests begin with StartTransports, put
 * producers on "t1" and consumers on "t2", and feed in RTP or RTCP; Sync then collects the
 * messages the worker has sent, from which forwarded packets and events are picked by id. Replies
 * are FlatBuffers messages whose tables point into the message, so a reply has to outlive the
 * tables read from it. Cases in a table share one worker, so state left by one step is seen by the
 * next.
 */
#include "test/RTC/MediaHostFixture.hpp"
#include <chrono>
#include <map>
#include <thread>

namespace
{
	using Body = FBS::Request::RequestBody;

	class TransportTest : public MediaHostFixture
	{
	 protected:
		// Router "r" with direct transports "t1" (producers) and "t2" (consumers).
		void StartTransports()
		{
			StartRouter({ "t1", "t2" });
		}

		// Returns a function that builds the body once the request supplies its builder, so both
		// arguments are captured by value. The three requests are different table types, and
		// Union() turns them into the common untyped offset. Types other than the two named ones
		// build the minimum outgoing request.
		static WorkerHost::BodyMaker Bitrate(Body type, uint32_t value)
		{
			return [type, value](flatbuffers::FlatBufferBuilder& builder) -> flatbuffers::Offset<void>
			{
				switch (type)
				{
				case Body::Transport_SetMaxIncomingBitrateRequest:
					return FBS::Transport::CreateSetMaxIncomingBitrateRequest(builder, value).Union();
				case Body::Transport_SetMaxOutgoingBitrateRequest:
					return FBS::Transport::CreateSetMaxOutgoingBitrateRequest(builder, value).Union();
				default:
					return FBS::Transport::CreateSetMinOutgoingBitrateRequest(builder, value).Union();
				}
			};
		}

		std::optional<Message> SetBitrate(Method method, uint32_t value)
		{
			// Must agree with the switch in Bitrate: both treat whatever is not one of the two
			// maximum limits as the minimum one.
			const Body type = method == Method::TRANSPORT_SET_MAX_INCOMING_BITRATE
			                    ? Body::Transport_SetMaxIncomingBitrateRequest
			                  : method == Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE
			                    ? Body::Transport_SetMaxOutgoingBitrateRequest
			                    : Body::Transport_SetMinOutgoingBitrateRequest;

			return Request(method, "t1", type, Bitrate(type, value));
		}

		std::optional<Message> EnableTraceEvent(
		  const std::vector<FBS::Transport::TraceEventType>& events, const std::string& transportId = "t1")
		{
			return Request(
			  Method::TRANSPORT_ENABLE_TRACE_EVENT,
			  transportId,
			  Body::Transport_EnableTraceEventRequest,
			  [events](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::Transport::CreateEnableTraceEventRequestDirect(builder, &events).Union(); });
		}

		// Keeps the reply alive with the table.
		struct DumpReply
		{
			std::optional<Message> reply;
			const FBS::Transport::Dump* dump{ nullptr };
		};

		DumpReply Dump(const std::string& transportId)
		{
			DumpReply result;

			result.reply = Request(Method::TRANSPORT_DUMP, transportId);

			if (result.reply && result.reply->Response()->accepted())
			{
				// The direct transport's reply wraps the fields common to transports in base(),
				// and only those are handed out.
				result.dump = result.reply->Response()->body_as_DirectTransport_DumpResponse()->base();
			}

			// Records a failure but does not end the test: after a refused request the caller gets
			// a null `dump`.
			EXPECT_NE(result.dump, nullptr);

			return result;
		}

		struct StatsReply
		{
			std::optional<Message> reply;
			// Points into the buffer of `reply`, so it is valid only as long as this struct keeps
			// the message.
			const FBS::Transport::Stats* stats{ nullptr };
		};

		StatsReply Stats(const std::string& transportId)
		{
			StatsReply result;

			result.reply = Request(Method::TRANSPORT_GET_STATS, transportId);

			if (result.reply && result.reply->Response()->accepted())
			{
				result.stats = result.reply->Response()->body_as_DirectTransport_GetStatsResponse()->base();
			}

			EXPECT_NE(result.stats, nullptr);

			return result;
		}

		static std::map<uint32_t, std::string>
		SsrcTable(const flatbuffers::Vector<flatbuffers::Offset<FBS::Common::Uint32ToString>>* table)
		{
			// A map makes the comparison independent of the order in the reply, and comparing it
			// whole also catches entries that should not be there. A repeated key would keep its
			// last value.
			std::map<uint32_t, std::string> entries;

			for (const auto* entry : *table)
			{
				entries[entry->key()] = entry->value()->str();
			}

			return entries;
		}
	};
} // namespace

TEST_F(TransportTest, RequestErrors)
{
	StartTransports();
	// These two objects provide the taken ids: "pv" lives on t1 and "cv" on t2.
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	// Only the id varies; the parameters are valid, so the id or the kind of request is what gets
	// refused.
	auto produceBody = [](const std::string& producerId)
	{
		return [producerId](flatbuffers::FlatBufferBuilder& builder)
		{ return TestBodies::BuildProduceRequest(builder, Road::VideoProduce(), producerId).Union(); };
	};

	auto consumeBody = [](const std::string& consumerId)
	{
		return [consumerId](flatbuffers::FlatBufferBuilder& builder)
		{ return Road::BuildConsumeRequest(builder, Road::VideoConsume("pv"), consumerId).Union(); };
	};

	// Ids are looked up per transport: "pv" and "cv" both exist, yet closing each on the other
	// transport gives NotFoundError. Creating is stricter, since a producer named "cv" clashes
	// with the consumer of that name. A body of the wrong type is refused with the same text as no
	// body at all.
	const std::vector<ErrorCase> cases = {
		{ "producer id taken",
		  Method::TRANSPORT_PRODUCE,
		  "t1",
		  Body::Transport_ProduceRequest,
		  produceBody("pv"),
		  "Error",
		  "a Producer with same producerId already exists [method:transport.produce]" },
		// Taken on another transport: the registrator refuses it.
		{ "producer id of another object",
		  Method::TRANSPORT_PRODUCE,
		  "t2",
		  Body::Transport_ProduceRequest,
		  produceBody("cv"),
		  "Error",
		  "Channel request handler with ID cv already exists" },
		{ "consumer id taken",
		  Method::TRANSPORT_CONSUME,
		  "t2",
		  Body::Transport_ConsumeRequest,
		  consumeBody("cv"),
		  "Error",
		  "a Consumer with same consumerId already exists [method:transport.consume]" },
		{ "produce without body",
		  Method::TRANSPORT_PRODUCE,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:transport.produce]" },
		{ "consume with a produce body",
		  Method::TRANSPORT_CONSUME,
		  "t2",
		  Body::Transport_ProduceRequest,
		  produceBody("x"),
		  "TypeError",
		  "missing or wrong request body [method:transport.consume]" },
		{ "close unknown producer",
		  Method::TRANSPORT_CLOSE_PRODUCER,
		  "t2",
		  Body::Transport_CloseProducerRequest,
		  IdBody(Body::Transport_CloseProducerRequest, "pv"),
		  "NotFoundError",
		  "Producer not found [method:transport.closeProducer]" },
		{ "close unknown consumer",
		  Method::TRANSPORT_CLOSE_CONSUMER,
		  "t1",
		  Body::Transport_CloseConsumerRequest,
		  IdBody(Body::Transport_CloseConsumerRequest, "cv"),
		  "NotFoundError",
		  "Consumer not found [method:transport.closeConsumer]" },
		{ "produce data without body",
		  Method::TRANSPORT_PRODUCE_DATA,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:transport.produceData]" },
		{ "consume data without body",
		  Method::TRANSPORT_CONSUME_DATA,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:transport.consumeData]" },
		{ "close data producer",
		  Method::TRANSPORT_CLOSE_DATA_PRODUCER,
		  "t1",
		  Body::Transport_CloseDataProducerRequest,
		  IdBody(Body::Transport_CloseDataProducerRequest, "d"),
		  "NotFoundError",
		  "DataProducer not found [method:transport.closeDataProducer]" },
		{ "close data consumer",
		  Method::TRANSPORT_CLOSE_DATA_CONSUMER,
		  "t1",
		  Body::Transport_CloseDataConsumerRequest,
		  IdBody(Body::Transport_CloseDataConsumerRequest, "d"),
		  "NotFoundError",
		  "DataConsumer not found [method:transport.closeDataConsumer]" },
		{ "bitrate without body",
		  Method::TRANSPORT_SET_MAX_INCOMING_BITRATE,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:transport.setMaxIncomingBitrate]" },
		// Methods of other transport kinds.
		{ "connect",
		  Method::TRANSPORT_CONNECT,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "Error",
		  "unknown method 'transport.connect'" },
		{ "restart ICE",
		  Method::TRANSPORT_RESTART_ICE,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "Error",
		  "unknown method 'transport.restartIce'" },
		{ "plain connect",
		  Method::PLAINTRANSPORT_CONNECT,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "Error",
		  "unknown method 'plainTransport.connect'" },
		{ "WebRTC connect",
		  Method::WEBRTCTRANSPORT_CONNECT,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "Error",
		  "unknown method 'webRtcTransport.connect'" },
		{ "consumer method to a transport",
		  Method::CONSUMER_PAUSE,
		  "t2",
		  Body::NONE,
		  nullptr,
		  "Error",
		  "unknown method 'consumer.pause'" },
	};

	ExpectErrors(cases);

	// The failures changed nothing.
	const auto t1 = Dump("t1");
	const auto t2 = Dump("t2");

	ASSERT_NE(t1.dump, nullptr);
	ASSERT_NE(t2.dump, nullptr);
	EXPECT_EQ(t1.dump->producer_ids()->size(), 1u);
	// Would be 1 if the producer refused for the id "cv" had stayed in the transport's list.
	EXPECT_EQ(t2.dump->producer_ids()->size(), 0u);
	EXPECT_EQ(t2.dump->consumer_ids()->size(), 1u);
}

TEST_F(TransportTest, BitrateLimits)
{
	StartTransports();

	using M = Method;

	struct Step
	{
		Method method;
		uint32_t value;
		// The expected error text, or empty when the step must be accepted.
		std::optional<std::string> reason;
	};

	// The order matters, as each accepted step is the state the next one is judged by. With the
	// minimum at 5000000, a maximum of 4999999 is refused and 5000000 is accepted, so equal limits
	// are fine; then a minimum of 5000001 is refused against that maximum. Setting 0 clears a
	// limit.
	const std::vector<Step> steps = {
		{ M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, 29999u, "bitrate must be >= 30000 or 0 (unlimited)" },
		{ M::TRANSPORT_SET_MIN_OUTGOING_BITRATE, 29999u, "bitrate must be >= 30000 or 0 (unlimited)" },
		{ M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, 30000u, std::nullopt },
		{ M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, 0u, std::nullopt },
		// Without a maximum any minimum of at least 30000 goes.
		{ M::TRANSPORT_SET_MIN_OUTGOING_BITRATE, 5000000u, std::nullopt },
		{ M::TRANSPORT_SET_MAX_OUTGOING_BITRATE,
		  4999999u,
		  "bitrate must be >= current min outgoing bitrate (5000000) or 0 (unlimited)" },
		{ M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, 5000000u, std::nullopt },
		{ M::TRANSPORT_SET_MIN_OUTGOING_BITRATE,
		  5000001u,
		  "bitrate must be <= current max outgoing bitrate (5000000) or 0 (unlimited)" },
		{ M::TRANSPORT_SET_MIN_OUTGOING_BITRATE, 0u, std::nullopt },
		{ M::TRANSPORT_SET_MIN_OUTGOING_BITRATE, 1000000u, std::nullopt },
		// The incoming limit takes any value.
		{ M::TRANSPORT_SET_MAX_INCOMING_BITRATE, 1u, std::nullopt },
		{ M::TRANSPORT_SET_MAX_INCOMING_BITRATE, 750000u, std::nullopt },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(std::to_string(static_cast<int>(step.method)) + " " + std::to_string(step.value));

		const auto reply = SetBitrate(step.method, step.value);

		if (step.reason)
		{
			ExpectError(reply, "TypeError", *step.reason);
		}
		else
		{
			ExpectAccepted(reply);
		}
	}

	const auto t1 = Stats("t1");

	ASSERT_NE(t1.stats, nullptr);
	// The last accepted values: the refused steps in between must not have changed them.
	EXPECT_EQ(t1.stats->max_incoming_bitrate(), flatbuffers::Optional<uint32_t>(750000u));
	EXPECT_EQ(t1.stats->max_outgoing_bitrate(), flatbuffers::Optional<uint32_t>(5000000u));
	EXPECT_EQ(t1.stats->min_outgoing_bitrate(), flatbuffers::Optional<uint32_t>(1000000u));
	// No congestion-control client or server: nothing is estimated.
	EXPECT_FALSE(t1.stats->available_outgoing_bitrate().has_value());
	EXPECT_FALSE(t1.stats->available_incoming_bitrate().has_value());
	EXPECT_FALSE(t1.stats->rtp_packet_loss_received().has_value());
	EXPECT_FALSE(t1.stats->rtp_packet_loss_sent().has_value());

	// Unlimited limits are left out.
	const auto t2 = Stats("t2");

	ASSERT_NE(t2.stats, nullptr);
	// No limit was ever set on t2, and it shows as absent rather than as 0.
	EXPECT_FALSE(t2.stats->max_incoming_bitrate().has_value());
	EXPECT_FALSE(t2.stats->max_outgoing_bitrate().has_value());
	EXPECT_FALSE(t2.stats->min_outgoing_bitrate().has_value());
}

TEST_F(TransportTest, ProduceAndConsumeValidation)
{
	StartTransports();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));

	struct ProduceCase
	{
		const char* name;
		TestBodies::ProduceSpec spec;
		std::string reason;
	};

	// Each block below starts from valid parameters and spoils one thing, so the expected text can
	// be traced to that change. The specs are copied into the list, which keeps the cases
	// independent.
	std::vector<ProduceCase> produceCases;

	{
		auto spec = Road::VideoProduce();

		// A list that is present but empty, which is a different case from no list.
		spec.rtpParameters->codecs = std::vector<TestBodies::CodecSpec>{};
		produceCases.push_back({ "no codecs", spec, "empty codecs" });
	}
	{
		auto spec = Road::VideoProduce();

		// Adds a mapping without adding an encoding, so the two lists no longer have the same
		// length.
		spec.encodingMappings->push_back({ std::nullopt, 7u, 8u });
		produceCases.push_back(
		  { "mapping count",
		    spec,
		    "rtpParameters.encodings size does not match rtpMapping.encodings size" });
	}
	{
		auto spec = Road::VideoProduce();

		(*spec.encodingMappings)[0].mappedSsrc.reset();
		produceCases.push_back(
		  { "no mapped SSRC", spec, "wrong entry in rtpMapping.encodings (missing mappedSsrc)" });
	}
	{
		auto spec = Road::VideoProduce();

		spec.rtpParameters->headerExtensions->push_back({ Road::Uri::TransportWideCc, 0u });
		produceCases.push_back({ "extension id 0", spec, "invalid id 0" });
	}
	{
		auto spec = Road::VideoProduce();

		(*spec.rtpParameters->encodings)[0].codecPayloadType = 99u;
		produceCases.push_back({ "unknown payload type", spec, "unknown codecPayloadType" });
	}

	for (const auto& c : produceCases)
	{
		SCOPED_TRACE(c.name);

		// A fresh SSRC and MID, so that only the parameters can fail.
		auto spec                                   = c.spec;
		(*spec.rtpParameters->encodings)[0].ssrc    = 0x7000u;
		(*spec.rtpParameters->encodings)[0].rtxSsrc = 0x7001u;
		// "pv" already uses the default SSRCs on this transport, so without new ones a case could
		// be refused for a duplicate. The mapping's ssrc is changed along with the encoding's to
		// keep the pair consistent.
		spec.rtpParameters->mid                     = "x";
		(*spec.encodingMappings)[0].ssrc            = 0x7000u;

		// The same id "px" serves every case. If a refused producer stayed registered, the next
		// case would fail with the text for a taken id instead of its own.
		ExpectError(Produce("t1", spec, "px"), "TypeError", c.reason);
	}

	struct ConsumeCase
	{
		const char* name;
		Road::ConsumeSpec spec;
		const char* error;
		std::string reason;
	};

	std::vector<ConsumeCase> consumeCases;

	{
		auto spec = Road::VideoConsume("pv");

		spec.rtpParameters->encodings = std::vector<TestBodies::EncodingSpec>{};
		consumeCases.push_back({ "no encodings", spec, "TypeError", "empty encodings" });
	}
	{
		auto spec = Road::VideoConsume("pv");

		(*spec.rtpParameters->encodings)[0].ssrc.reset();
		consumeCases.push_back({ "encoding without SSRC",
		                         spec,
		                         "TypeError",
		                         "invalid encoding in rtpParameters (missing ssrc)" });
	}
	{
		auto spec = Road::VideoConsume("pv");

		spec.consumableEncodings->clear();
		consumeCases.push_back(
		  { "no consumable encodings", spec, "TypeError", "empty consumableRtpEncodings" });
	}
	{
		auto spec = Road::VideoConsume("pv");

		// Duplicates the first entry, so there is one consumable encoding more than before while
		// rtpParameters stays as it was.
		spec.consumableEncodings->push_back((*spec.consumableEncodings)[0]);
		spec.type = 3u;
		consumeCases.push_back(
		  { "pipe encoding counts",
		    spec,
		    "TypeError",
		    "number of rtpParameters.encodings and consumableRtpEncodings do not match" });
	}
	{
		auto spec = Road::VideoConsume("pv");

		// The copy adds a consumable encoding, and L3T1 announces three spatial layers with one
		// temporal layer each. The number of spatial layers has to equal the number of consumable
		// encodings.
		spec.consumableEncodings->push_back((*spec.consumableEncodings)[0]);
		(*spec.rtpParameters->encodings)[0].scalabilityMode = "L3T1";
		consumeCases.push_back(
		  { "simulcast layer count",
		    spec,
		    "TypeError",
		    "encoding.spatialLayers does not match number of consumableRtpEncodings" });
	}
	{
		// L1T3 means one spatial and three temporal layers, set on the consumable side and not on
		// the consumer's own encoding.
		auto spec = Road::VideoConsume("pv");

		(*spec.consumableEncodings)[0].scalabilityMode = "L1T3";
		consumeCases.push_back({ "svc layer count", spec, "TypeError", "invalid number of layers" });
	}

	for (const auto& c : consumeCases)
	{
		SCOPED_TRACE(c.name);

		// As with "px", reusing "cx" shows between cases that a refused consumer gives up its id.
		ExpectError(Consume("t2", c.spec, "cx"), c.error, c.reason);
	}

	// Nothing of the refused objects is left: ids, SSRC tables, relations.
	ExpectAccepted(Produce("t2", Road::AudioProduce(), "px"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cx"));

	const auto t1 = Dump("t1");
	const auto t2 = Dump("t2");

	ASSERT_NE(t1.dump, nullptr);
	ASSERT_NE(t2.dump, nullptr);
	// The whole table is compared: an SSRC of 0x7000 or 0x7001 left behind by a refused producer
	// would appear here as an extra entry.
	EXPECT_EQ(
	  SsrcTable(t1.dump->rtp_listener()->ssrc_table()),
	  (std::map<uint32_t, std::string>{ { Road::VideoSsrc, "pv" }, { Road::VideoRtxSsrc, "pv" } }));
	EXPECT_EQ(
	  SsrcTable(t2.dump->map_ssrc_consumer_id()),
	  (std::map<uint32_t, std::string>{ { Road::VideoConsumerSsrc, "cx" } }));
	EXPECT_EQ(
	  SsrcTable(t2.dump->map_rtx_ssrc_consumer_id()),
	  (std::map<uint32_t, std::string>{ { Road::VideoConsumerRtxSsrc, "cx" } }));
}

TEST_F(TransportTest, ProduceAndConsumeReplies)
{
	StartTransports();

	auto produceReply = Produce("t1", Road::VideoProduce(), "pv");

	ExpectAccepted(produceReply);
	ASSERT_NE(produceReply->Response()->body_as_Transport_ProduceResponse(), nullptr);
	EXPECT_EQ(
	  produceReply->Response()->body_as_Transport_ProduceResponse()->type(),
	  FBS::RtpParameters::Type::SIMPLE);

	// Paused before the consumer exists, so the consume reply has to report it. The consumer's own
	// pause is set separately below, and the reply carries the two as separate flags.
	ExpectAccepted(Request(Method::PRODUCER_PAUSE, "pv"));

	auto spec   = Road::VideoConsume("pv");
	spec.paused = true;

	const auto consumeReply = Consume("t2", spec, "cv");

	ExpectAccepted(consumeReply);

	// A pointer into `consumeReply`, which stays in scope for the checks that follow.
	const auto* consumed = consumeReply->Response()->body_as_Transport_ConsumeResponse();

	ASSERT_NE(consumed, nullptr);
	EXPECT_TRUE(consumed->paused());
	EXPECT_TRUE(consumed->producer_paused());
	// A simple consumer has no layers to prefer.
	EXPECT_EQ(consumed->preferred_layers(), nullptr);
	ASSERT_NE(consumed->score(), nullptr);
	EXPECT_EQ(consumed->score()->producer_scores()->size(), 1u);

	// A consumer of a paused producer hears of it at once, and only once.
	const auto events = Sync();

	EXPECT_EQ(Notifications(events, Event::CONSUMER_PRODUCER_PAUSE, "cv").size(), 1u);
}

TEST_F(TransportTest, DumpAndStats)
{
	StartTransports();

	Road::TransportOptionsSpec options;

	// Two different sizes, so that a dump which mixed up sending and receiving would be noticed.
	options.maxSendMessageSize    = 1000u;
	options.maxReceiveMessageSize = 2000u;
	ExpectAccepted(CreateDirectTransport("r", "t3", options));

	{
		const auto t3 = Dump("t3");

		ASSERT_NE(t3.dump, nullptr);
		EXPECT_EQ(t3.dump->id()->str(), "t3");
		EXPECT_TRUE(t3.dump->direct());
		EXPECT_EQ(t3.dump->max_send_message_size(), 1000u);
		EXPECT_EQ(t3.dump->max_receive_message_size(), 2000u);
		EXPECT_EQ(t3.dump->data_producer_ids()->size(), 0u);
		EXPECT_EQ(t3.dump->data_consumer_ids()->size(), 0u);
		EXPECT_EQ(t3.dump->trace_event_types()->size(), 0u);
		// No extension negotiated yet, and no SCTP.
		EXPECT_FALSE(t3.dump->recv_rtp_header_extensions()->mid().has_value());
		EXPECT_FALSE(t3.dump->recv_rtp_header_extensions()->abs_send_time().has_value());
		EXPECT_EQ(t3.dump->sctp_parameters(), nullptr);
		EXPECT_FALSE(t3.dump->sctp_state().has_value());
		EXPECT_EQ(t3.dump->sctp_streams(), nullptr);
		EXPECT_EQ(t3.dump->sctp_listener(), nullptr);
	}

	// The receive ids come from the producers; a producer without a kind keeps what an
	// earlier one brought.
	auto withTransportCc = Road::AudioProduce();

	// Only the audio producer carries this extension, and it is created before the video one. The
	// id 13 seen later in the dump can therefore come from "pa" alone.
	withTransportCc.rtpParameters->headerExtensions->push_back({ Road::Uri::TransportWideCc, 13u });
	ExpectAccepted(Produce("t1", withTransportCc, "pa"));
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));

	ExpectAccepted(EnableTraceEvent(
	  { FBS::Transport::TraceEventType::BWE, FBS::Transport::TraceEventType::PROBATION }));

	{
		const auto t1 = Dump("t1");

		ASSERT_NE(t1.dump, nullptr);

		const auto* ids = t1.dump->recv_rtp_header_extensions();

		EXPECT_EQ(ids->mid(), flatbuffers::Optional<uint8_t>(Road::EndpointId::Mid));
		EXPECT_EQ(ids->abs_send_time(), flatbuffers::Optional<uint8_t>(Road::EndpointId::AbsSendTime));
		// Still 13 after "pv" was added without the extension: a later producer must not clear an
		// id it does not mention.
		EXPECT_EQ(ids->transport_wide_cc01(), flatbuffers::Optional<uint8_t>(13u));
		EXPECT_FALSE(ids->rid().has_value());
		EXPECT_FALSE(ids->rrid().has_value());
		EXPECT_EQ(t1.dump->producer_ids()->size(), 2u);

		// Probation first, whatever order the request gave.
		ASSERT_EQ(t1.dump->trace_event_types()->size(), 2u);
		EXPECT_EQ(t1.dump->trace_event_types()->Get(0), FBS::Transport::TraceEventType::PROBATION);
		EXPECT_EQ(t1.dump->trace_event_types()->Get(1), FBS::Transport::TraceEventType::BWE);
	}

	// An empty list turns both off.
	ExpectAccepted(EnableTraceEvent({}));
	// The temporary reply lives until the end of the full expression, long enough for the size to
	// be read from it.
	EXPECT_EQ(Dump("t1").dump->trace_event_types()->size(), 0u);

	// Traffic: every byte the host hands in is received, every byte handed back is sent.
	std::vector<size_t> sentLengths;

	for (const char* name : { "vp8_00.rtp", "vp8_01.rtp", "vp8_02.rtp" })
	{
		const auto bytes = ReadRtpFixture(name);

		// The sizes are kept because the received byte count is later compared with their exact
		// sum.
		sentLengths.push_back(bytes.size());
		SendRtp("pv", bytes);
	}

	// A receiver report on the stream of "cv". It is the only thing the host hands to t2, so its
	// size alone makes up that transport's received bytes.
	const auto rr = Road::Rtcp::Rr(0x1u, { { Road::VideoConsumerSsrc } });

	SendRtcp("t2", rr);

	const auto events    = Sync();
	const auto forwarded = ConsumerRtp(events, "cv");
	const auto upstream  = TransportRtcp(events, "t1");

	// One packet out for each packet in, which also makes the byte total below meaningful.
	ASSERT_EQ(forwarded.size(), 3u);

	uint64_t forwardedBytes{ 0u };

	for (const auto& packet : forwarded)
	{
		forwardedBytes += packet.size();
	}

	uint64_t upstreamBytes{ 0u };

	for (const auto& packet : upstream)
	{
		upstreamBytes += packet.size();
	}

	const auto t1 = Stats("t1");
	const auto t2 = Stats("t2");

	ASSERT_NE(t1.stats, nullptr);
	ASSERT_NE(t2.stats, nullptr);
	EXPECT_EQ(t1.stats->transport_id()->str(), "t1");
	EXPECT_GT(t1.stats->timestamp(), 0u);
	EXPECT_EQ(t1.stats->bytes_received(), sentLengths[0] + sentLengths[1] + sentLengths[2]);
	// The producer's RTCP (its key-frame requests) goes back to the host.
	EXPECT_EQ(t1.stats->bytes_sent(), upstreamBytes);
	EXPECT_GT(t1.stats->rtp_bytes_received(), 0u);
	EXPECT_GT(t1.stats->recv_bitrate(), 0u);
	// t1 has producers and no consumers, so no RTP leaves through it; what it sends is RTCP.
	EXPECT_EQ(t1.stats->rtp_bytes_sent(), 0u);
	EXPECT_EQ(t2.stats->bytes_received(), rr.size());
	EXPECT_EQ(t2.stats->bytes_sent(), forwardedBytes);
	// Equal to bytes_sent above, because t2 sends nothing but forwarded RTP here: the counters for
	// retransmission and probation below are both 0.
	EXPECT_EQ(t2.stats->rtp_bytes_sent(), forwardedBytes);
	EXPECT_GT(t2.stats->rtp_send_bitrate(), 0u);
	EXPECT_EQ(t2.stats->rtx_bytes_sent(), 0u);
	EXPECT_EQ(t2.stats->probation_bytes_sent(), 0u);
	EXPECT_FALSE(t2.stats->sctp_state().has_value());
}

// The first producer that negotiated transport-wide feedback (with its extension) gives the
// transport its congestion-control server, the first such video consumer its client; the
// statistics then carry their figures, the bwe trace the client's bitrates, and the consumers,
// now taking their layers from the distribution, still forward.
TEST_F(TransportTest, NegotiatedCongestionControlFeedbackCreatesServerAndClient)
{
	StartTransports();

	// Gets both parts of the negotiation, the codec feedback and the header extension. The audio
	// producer below gets the feedback alone.
	auto transportCc = Road::VideoProduce();

	(*transportCc.rtpParameters->codecs)[0].rtcpFeedback.push_back({ "transport-cc", std::nullopt });
	transportCc.rtpParameters->headerExtensions->push_back(
	  { Road::Uri::TransportWideCc, Road::EndpointId::TransportWideCc });

	// The feedback without its extension is no use.
	auto feedbackOnly = Road::AudioProduce();

	feedbackOnly.rtpParameters->codecs->at(0).rtcpFeedback.push_back(
	  { "transport-cc", std::nullopt });
	ExpectAccepted(Produce("t1", feedbackOnly, "pa"));

	{
		const auto t1 = Stats("t1");

		ASSERT_NE(t1.stats, nullptr);
		// Absent, not 0: a missing value means that no congestion-control server exists yet, which
		// is how the test tells the two states apart.
		EXPECT_FALSE(t1.stats->available_incoming_bitrate().has_value());
		EXPECT_FALSE(t1.stats->rtp_packet_loss_received().has_value());
	}

	ExpectAccepted(Produce("t1", transportCc, "pv"));

	{
		const auto t1 = Stats("t1");

		ASSERT_NE(t1.stats, nullptr);
		// transport-cc: no receive-side estimate of its own.
		EXPECT_EQ(t1.stats->available_incoming_bitrate(), 0u);
		// Present although nothing has been lost or even received, which shows that the server now
		// exists.
		EXPECT_EQ(t1.stats->rtp_packet_loss_received(), 0.0);
		EXPECT_FALSE(t1.stats->available_outgoing_bitrate().has_value());
	}

	// An audio consumer makes no client.
	ExpectAccepted(Consume("t2", Road::AudioConsume("pa"), "ca"));
	EXPECT_FALSE(Stats("t2").stats->available_outgoing_bitrate().has_value());

	// Enabled before the video consumer is created, so that the client's first bitrate event is
	// not missed.
	ExpectAccepted(EnableTraceEvent({ FBS::Transport::TraceEventType::BWE }, "t2"));

	auto remb = Road::VideoConsume("pv");

	(*remb.rtpParameters->codecs)[0].rtcpFeedback.push_back({ "goog-remb", std::nullopt });
	ExpectAccepted(Consume("t2", remb, "cv"));

	// The client's first available-bitrate event comes with its first ticks.
	std::vector<Message> events;
	// Points into `events`, so the loop refills both together and `events` is declared out here to
	// outlive the loop. Replacing one without the other would leave dangling pointers.
	std::vector<const FBS::Notification::Notification*> traces;

	// Polls for at most 100 * 20 ms, about two seconds of sleep, and stops at the first trace.
	for (int i = 0; i < 100 && traces.empty(); ++i)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(20));

		events = Sync();
		traces = Notifications(events, Event::TRANSPORT_TRACE, "t2");
	}

	ASSERT_FALSE(traces.empty());

	const auto* trace = traces.front()->body_as_Transport_TraceNotification();

	ASSERT_NE(trace, nullptr);
	EXPECT_EQ(trace->type(), FBS::Transport::TraceEventType::BWE);
	EXPECT_EQ(trace->direction(), FBS::Producer::TraceDirection::DIRECTION_OUT);
	ASSERT_NE(trace->info_as_BweTraceInfo(), nullptr);
	// Follows from the goog-remb feedback added to the consumer's codec, not from the transport-cc
	// that the producer negotiated.
	EXPECT_EQ(trace->info_as_BweTraceInfo()->bwe_type(), FBS::Transport::BweType::REMB);
	EXPECT_EQ(trace->info_as_BweTraceInfo()->available_bitrate(), 600000u);
	// Reported although this test sets no minimum outgoing bitrate on t2.
	EXPECT_EQ(trace->info_as_BweTraceInfo()->min_bitrate(), 30000u);

	{
		const auto t2 = Stats("t2");

		ASSERT_NE(t2.stats, nullptr);
		EXPECT_EQ(t2.stats->available_outgoing_bitrate(), 600000u);
		EXPECT_EQ(t2.stats->rtp_packet_loss_sent(), 0.0);
		// t2 has no producer and so no server: the incoming side stays absent while the outgoing
		// side has figures.
		EXPECT_FALSE(t2.stats->available_incoming_bitrate().has_value());
	}

	SendRtp("pv", ReadRtpFixture("vp8_00.rtp"));
	EXPECT_EQ(ConsumerRtp(Sync(), "cv").size(), 1u);

	const std::string err = host->Stderr();

	EXPECT_EQ(Count(err, "not available yet"), 0u) << err;
}

// The estimation code takes the start rate in signed 32 bits.
TEST_F(TransportTest, InitialAvailableOutgoingBitrateMustFitTheEstimator)
{
	// Starts only the worker and a router, because creating the transport is itself the step under
	// test.
	StartWorker();
	ExpectAccepted(CreateRouter("r"));

	Road::TransportOptionsSpec spec;

	// 2 to the power of 31, one more than the largest signed 32-bit value; the accepted value
	// below is exactly that largest one.
	spec.initialAvailableOutgoingBitrate = 2147483648u;
	ExpectError(
	  CreateDirectTransport("r", "t", spec),
	  "TypeError",
	  "initialAvailableOutgoingBitrate must be <= 2147483647");

	// The same id "t" is used again, so this also needs the refused transport to have left nothing
	// registered.
	spec.initialAvailableOutgoingBitrate = 2147483647u;
	ExpectAccepted(CreateDirectTransport("r", "t", spec));
}

// Two consumers with one SSRC on a transport: the later one owns its RTCP. Closing the earlier
// one must not take the later one's entry along.
TEST_F(TransportTest, ClosingAConsumerLeavesTheEntryOfALaterOneWithTheSameSsrc)
{
	StartTransports();
	ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
	// Both consumers are made from the same spec and so share their SSRC and RTX SSRC. The tables
	// hold one owner per SSRC, and creating c2 replaces c1 there, so closing c1 may remove an
	// entry only if it is still its own.
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "c1"));
	ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "c2"));
	ExpectAccepted(CloseConsumer("t2", "c1"));

	const auto t2 = Dump("t2");

	ASSERT_NE(t2.dump, nullptr);
	// An empty table here would mean that closing c1 erased by SSRC without looking at the owner.
	EXPECT_EQ(
	  SsrcTable(t2.dump->map_ssrc_consumer_id()),
	  (std::map<uint32_t, std::string>{ { Road::VideoConsumerSsrc, "c2" } }));
	EXPECT_EQ(
	  SsrcTable(t2.dump->map_rtx_ssrc_consumer_id()),
	  (std::map<uint32_t, std::string>{ { Road::VideoConsumerRtxSsrc, "c2" } }));

	// Its reports still reach it.
	SendRtp("pv", ReadRtpFixture("vp8_00.rtp"));
	// The packet goes through first, so the report that follows is about a stream the consumer has
	// already sent.
	Sync();

	Road::Rtcp::ReportBlock block;

	// The block names the shared SSRC, and that is what leads the report to its consumer. The
	// value 77 is distinctive, so finding it in the statistics of c2 proves where the report
	// arrived.
	block.ssrc         = Road::VideoConsumerSsrc;
	block.fractionLost = 77u;
	SendRtcp("t2", Road::Rtcp::Rr(0x99u, { block }));
	Sync();

	const auto stats = GetStats("c2", true);

	ASSERT_FALSE(stats.empty());
	EXPECT_EQ(stats[0].fractionLost, 77u);
}
