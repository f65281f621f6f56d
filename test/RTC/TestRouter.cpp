/*
 * Sends requests to a worker over its channel and checks how routers are created, listed and
 * closed, and how they relate producers to consumers. Three of the four tests start from the same
 * small setup and add to it, then compare replies with expected errors or dumps. State is read in
 * two ways: the router's dump shows its transports and relations, and the worker's list of channel
 * request handlers shows which ids are in use. Requests within a test depend on the objects made
 * before them, so their order matters.
 */
#include "test/RTC/MediaHostFixture.hpp"
#include <algorithm>
#include <map>
#include <set>

namespace
{
	using Body = FBS::Request::RequestBody;

	// Holds the shared setup and the two dump readers. A test that wants a worker without routers
	// calls StartWorker() itself instead of StartRoad().
	class RouterTest : public MediaHostFixture
	{
	 protected:
		// A router "r1" with direct transports "t1" and "t2", video producer "pv" on "t1" and its
		// consumer "cv" on "t2".
		void StartRoad()
		{
			// Each step names ids made by an earlier one: the transports need "r1", and "cv" needs
			// "pv" to exist already.
			StartWorker();
			ExpectAccepted(CreateRouter("r1"));
			ExpectAccepted(CreateDirectTransport("r1", "t1"));
			ExpectAccepted(CreateDirectTransport("r1", "t2"));
			ExpectAccepted(Produce("t1", Road::VideoProduce(), "pv"));
			ExpectAccepted(Consume("t2", Road::VideoConsume("pv"), "cv"));
		}

		// The result points into the response, so the message is handed out through the caller's
		// optional, which must outlive the pointer. It is null when there is no reply or when the
		// body is not a router dump, so callers assert on it before reading.
		const FBS::Router::DumpResponse* Dump(std::optional<Message>& reply)
		{
			reply = Request(Method::ROUTER_DUMP, "r1");

			EXPECT_TRUE(reply.has_value());

			// EXPECT_TRUE records a failure but does not leave the function, so a missing reply
			// still has to be handled here.
			return reply ? reply->Response()->body_as_Router_DumpResponse() : nullptr;
		}

		// Returns the ids of the worker's channel request handlers, sorted so that a test can
		// compare them with a literal list whatever order the worker reports. A vector is used
		// rather than a set, so a duplicate id would show.
		std::vector<std::string> Handlers()
		{
			const auto reply = Request(Method::WORKER_DUMP);
			std::vector<std::string> ids;

			for (const auto* id : *reply->Response()
			                         ->body_as_Worker_WorkerDumpResponse()
			                         ->channel_message_handlers()
			                         ->channel_request_handlers())
			{
				// The text is copied, because the reply ends with this function.
				ids.push_back(id->str());
			}

			std::sort(ids.begin(), ids.end());

			return ids;
		}
	};
} // namespace

TEST_F(RouterTest, RequestErrors)
{
	// Afterwards "r1", "t1", "t2", "pv" and "cv" are taken, while "r2", "t3", "w1" and "x1" are
	// free. The cases below rely on this to choose between an id error and a later one.
	StartRoad();

	// Returns a body builder that runs only when a request is made, after the parameters here are
	// gone, so it captures them by value.
	auto directBody = [](const std::string& transportId, bool enableSctp)
	{
		return [transportId, enableSctp](flatbuffers::FlatBufferBuilder& builder)
		{
			FBS::Transport::OptionsBuilder b(builder);

			b.add_direct(true);
			b.add_enable_sctp(enableSctp);

			// FlatBuffers cannot nest the building of tables, so the base is finished before the
			// options that refer to it are started.
			const auto base    = b.Finish();
			const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, base);

			// Union() drops the table's type from the offset; the Body value beside it in each
			// case tells the reader which table it is.
			return FBS::Router::CreateCreateDirectTransportRequestDirect(
			         builder, transportId.c_str(), options)
			  .Union();
		};
	};

	// A case holds a label, the method, the id of the handler addressed, the body type and
	// builder, then the error's name and text. The handler id is empty for the worker's own
	// method. Cases without options also show the order of checks: for a WebRTC transport the free
	// "w1" gives "missing options", while the taken "t1" gives the id error. Some texts end with
	// the method in brackets and others do not, so a new case must spell out which form applies.
	const std::vector<ErrorCase> cases = {
		{ "router id taken",
		  Method::WORKER_CREATE_ROUTER,
		  "",
		  Body::Worker_CreateRouterRequest,
		  IdBody(Body::Worker_CreateRouterRequest, "r1"),
		  "Error",
		  "a Router with same routerId already exists [method:worker.createRouter]" },
		{ "transport id taken",
		  Method::ROUTER_CREATE_DIRECT_TRANSPORT,
		  "r1",
		  Body::Router_CreateDirectTransportRequest,
		  directBody("t1", false),
		  "Error",
		  "a Transport with same id already exists [method:router.createDirectTransport]" },
		// The id check comes first, then the options.
		{ "transport id taken, SCTP asked",
		  Method::ROUTER_CREATE_DIRECT_TRANSPORT,
		  "r1",
		  Body::Router_CreateDirectTransportRequest,
		  directBody("t1", true),
		  "Error",
		  "a Transport with same id already exists [method:router.createDirectTransport]" },
		{ "SCTP on a direct transport",
		  Method::ROUTER_CREATE_DIRECT_TRANSPORT,
		  "r1",
		  Body::Router_CreateDirectTransportRequest,
		  directBody("t3", true),
		  "TypeError",
		  "cannot enable SCTP in a direct Transport" },
		// Every handler id is unique in the worker, whatever the kind of its object.
		{ "transport under a producer's id",
		  Method::ROUTER_CREATE_DIRECT_TRANSPORT,
		  "r1",
		  Body::Router_CreateDirectTransportRequest,
		  directBody("pv", false),
		  "Error",
		  "Channel request handler with ID pv already exists" },
		{ "WebRTC transport without options",
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
		  "r1",
		  Body::Router_CreateWebRtcTransportRequest,
		  IdBody(Body::Router_CreateWebRtcTransportRequest, "w1"),
		  "TypeError",
		  "missing options [method:router.createWebRtcTransport]" },
		{ "WebRTC transport, id taken",
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
		  "r1",
		  Body::Router_CreateWebRtcTransportRequest,
		  IdBody(Body::Router_CreateWebRtcTransportRequest, "t1"),
		  "Error",
		  "a Transport with same id already exists [method:router.createWebRtcTransport]" },
		{ "WebRTC transport on a server without options",
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER,
		  "r1",
		  Body::Router_CreateWebRtcTransportRequest,
		  IdBody(Body::Router_CreateWebRtcTransportRequest, "w1"),
		  "TypeError",
		  "wrong listen (not a listen on a WebRtcServer) [method:router.createWebRtcTransportWithServer]" },
		{ "WebRTC transport on a server, id taken",
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER,
		  "r1",
		  Body::Router_CreateWebRtcTransportRequest,
		  IdBody(Body::Router_CreateWebRtcTransportRequest, "t2"),
		  "Error",
		  "a Transport with same id already exists [method:router.createWebRtcTransportWithServer]" },
		{ "plain transport without options",
		  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
		  "r1",
		  Body::Router_CreatePlainTransportRequest,
		  IdBody(Body::Router_CreatePlainTransportRequest, "x1"),
		  "TypeError",
		  "missing options [method:router.createPlainTransport]" },
		{ "plain transport, id taken",
		  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
		  "r1",
		  Body::Router_CreatePlainTransportRequest,
		  IdBody(Body::Router_CreatePlainTransportRequest, "t1"),
		  "Error",
		  "a Transport with same id already exists [method:router.createPlainTransport]" },
		{ "pipe transport without options",
		  Method::ROUTER_CREATE_PIPE_TRANSPORT,
		  "r1",
		  Body::Router_CreatePipeTransportRequest,
		  IdBody(Body::Router_CreatePipeTransportRequest, "x1"),
		  "TypeError",
		  "missing options [method:router.createPipeTransport]" },
		{ "pipe transport, id taken",
		  Method::ROUTER_CREATE_PIPE_TRANSPORT,
		  "r1",
		  Body::Router_CreatePipeTransportRequest,
		  IdBody(Body::Router_CreatePipeTransportRequest, "t2"),
		  "Error",
		  "a Transport with same id already exists [method:router.createPipeTransport]" },
		{ "close unknown transport",
		  Method::ROUTER_CLOSE_TRANSPORT,
		  "r1",
		  Body::Router_CloseTransportRequest,
		  IdBody(Body::Router_CloseTransportRequest, "nope"),
		  "NotFoundError",
		  "Transport not found [method:router.closeTransport]" },
		{ "close without body",
		  Method::ROUTER_CLOSE_TRANSPORT,
		  "r1",
		  Body::NONE,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:router.closeTransport]" },
		{ "close with another body",
		  Method::ROUTER_CLOSE_TRANSPORT,
		  "r1",
		  Body::Worker_CreateRouterRequest,
		  IdBody(Body::Worker_CreateRouterRequest, "t1"),
		  "TypeError",
		  "missing or wrong request body [method:router.closeTransport]" },
		{ "active speaker observer without body",
		  Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER,
		  "r1",
		  Body::NONE,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:router.createActiveSpeakerObserver]" },
		{ "audio level observer without body",
		  Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER,
		  "r1",
		  Body::NONE,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:router.createAudioLevelObserver]" },
		{ "close observer without body",
		  Method::ROUTER_CLOSE_RTP_OBSERVER,
		  "r1",
		  Body::NONE,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:router.closeRtpObserver]" },
		// Another object's method sent to a router.
		{ "transport method to a router",
		  Method::TRANSPORT_DUMP,
		  "r1",
		  Body::NONE,
		  nullptr,
		  "Error",
		  "unknown method 'transport.dump'" },
		{ "router method to a transport",
		  Method::ROUTER_DUMP,
		  "t1",
		  Body::NONE,
		  nullptr,
		  "Error",
		  "unknown method 'router.dump'" },
		{ "router method to a producer",
		  Method::ROUTER_CLOSE_TRANSPORT,
		  "pv",
		  Body::Router_CloseTransportRequest,
		  IdBody(Body::Router_CloseTransportRequest, "t1"),
		  "Error",
		  "unknown method 'router.closeTransport'" },
		{ "no such router",
		  Method::ROUTER_DUMP,
		  "r2",
		  Body::NONE,
		  nullptr,
		  "NotFoundError",
		  "Channel request handler with ID r2 not found [method:router.dump]" },
	};

	// The cases share one worker, so a request accepted by mistake could change what the later
	// ones meet.
	ExpectErrors(cases);

	// Nothing was created or lost by the failures.
	std::optional<Message> reply;
	const auto* dump = Dump(reply);

	// Asserts rather than expects, because the lines below dereference the dump.
	ASSERT_NE(dump, nullptr);

	std::set<std::string> transportIds;

	for (const auto* id : *dump->transport_ids())
	{
		transportIds.insert(id->str());
	}

	// Two refused close requests named "t1", one with the wrong body type and one sent to "pv".
	// Its presence here shows that neither took effect.
	EXPECT_EQ(transportIds, (std::set<std::string>{ "t1", "t2" }));
	// Catches a handler left registered by a failed creation even if the router does not list the
	// object.
	EXPECT_EQ(Handlers(), (std::vector<std::string>{ "cv", "pv", "r1", "t1", "t2" }));
}

// Reads the relation in both directions, from producer to consumers and from consumer to producer,
// then again after closing one of each.
TEST_F(RouterTest, DumpRelatesProducersAndConsumers)
{
	StartRoad();

	// Gives "pa" two consumers on different transports, one of them the transport it is produced
	// on.
	ExpectAccepted(Produce("t2", Road::AudioProduce(), "pa"));
	ExpectAccepted(Consume("t1", Road::AudioConsume("pa"), "ca1"));
	ExpectAccepted(Consume("t2", Road::AudioConsume("pa"), "ca2"));

	// A producer without consumers keeps its entry.
	auto idle = Road::VideoProduce();

	// "pidle" comes from the same template as "pv" and sits on the same transport, so it gets its
	// own mid and SSRC. The value 0x0BAD appears both in the encoding and in its mapping.
	idle.rtpParameters->mid       = "idle";
	idle.rtpParameters->encodings = Road::OneEncoding(0x0BADu);
	idle.encodingMappings         = { { std::nullopt, 0x0BADu, 0xAAAA0BADu } };
	ExpectAccepted(Produce("t1", idle, "pidle"));

	std::optional<Message> reply;
	const auto* dump = Dump(reply);

	ASSERT_NE(dump, nullptr);
	EXPECT_EQ(dump->id()->str(), "r1");
	// Nothing here creates observers or data producers, yet the dump carries these vectors as
	// empty ones, not as null.
	EXPECT_EQ(dump->rtp_observer_ids()->size(), 0u);
	EXPECT_EQ(dump->data_producer_id_data_consumer_ids()->size(), 0u);
	EXPECT_EQ(dump->data_consumer_id_data_producer_id()->size(), 0u);

	std::map<std::string, std::set<std::string>> producerConsumers;

	for (const auto* entry : *dump->producer_id_consumer_ids())
	{
		// operator[] makes the map entry even when there are no values, so the comparison can tell
		// "pidle" with no consumers from a producer that is not listed.
		auto& consumers = producerConsumers[entry->key()->str()];

		for (const auto* id : *entry->values())
		{
			consumers.insert(id->str());
		}
	}

	EXPECT_EQ(
	  producerConsumers,
	  (std::map<std::string, std::set<std::string>>{
	    { "pv", { "cv" } }, { "pa", { "ca1", "ca2" } }, { "pidle", {} } }));

	// The inverse direction maps each consumer to a single producer, so plain strings are enough.
	std::map<std::string, std::string> consumerProducer;

	for (const auto* entry : *dump->consumer_id_producer_id())
	{
		consumerProducer[entry->key()->str()] = entry->value()->str();
	}

	EXPECT_EQ(
	  consumerProducer,
	  (std::map<std::string, std::string>{ { "cv", "pv" }, { "ca1", "pa" }, { "ca2", "pa" } }));

	// Every producer is listed among the observed ones, without observers.
	ASSERT_EQ(dump->producer_id_rtp_observer_ids()->size(), 3u);

	for (const auto* entry : *dump->producer_id_rtp_observer_ids())
	{
		EXPECT_EQ(entry->values()->size(), 0u);
	}

	// Closing a consumer and a producer dissolves their relations.
	ExpectAccepted(CloseConsumer("t1", "ca1"));
	ExpectAccepted(CloseProducer("t1", "pidle"));

	// Reusing the optional replaces the first message, so pointers taken from the earlier dump
	// must not be used after this. The maps above hold copies.
	dump = Dump(reply);

	ASSERT_NE(dump, nullptr);
	// "pv" and "pa" remain: "pa" lost "ca1" but still has "ca2".
	EXPECT_EQ(dump->producer_id_consumer_ids()->size(), 2u);
	// Of the three consumers, "cv" and "ca2" are left.
	EXPECT_EQ(dump->consumer_id_producer_id()->size(), 2u);
	EXPECT_EQ(dump->producer_id_rtp_observer_ids()->size(), 2u);
}

// A producer is looked up in the router of the consuming transport, so one that lives elsewhere in
// the same worker is reported as not found.
TEST_F(RouterTest, ConsumingTakesAProducerOfTheSameRouter)
{
	StartRoad();

	ExpectAccepted(CreateRouter("r2"));
	ExpectAccepted(CreateDirectTransport("r2", "u1"));

	// A producer id of another router, and one that never existed.
	ExpectError(
	  Consume("u1", Road::VideoConsume("pv"), "x1"),
	  "NotFoundError",
	  "Producer not found [producerId:pv]");
	ExpectError(
	  Consume("t2", Road::VideoConsume("nope"), "x2"),
	  "NotFoundError",
	  "Producer not found [producerId:nope]");

	// The refused consumers left no handler behind, so their ids are free.
	ExpectAccepted(Produce("u1", Road::VideoProduce(), "x1"));

	// "x1" is now a producer on "u1", and "x2", refused and not used again, is absent.
	EXPECT_EQ(
	  Handlers(), (std::vector<std::string>{ "cv", "pv", "r1", "r2", "t1", "t2", "u1", "x1" }));
}

// Follows routers from creation to closing, with attention to when an id is taken and when it is
// free.
TEST_F(RouterTest, WorkerCreatesAndClosesRouters)
{
	StartWorker();

	ExpectAccepted(CreateRouter("r1"));
	ExpectAccepted(CreateRouter("r2"));
	ExpectError(
	  CreateRouter("r2"),
	  "Error",
	  "a Router with same routerId already exists [method:worker.createRouter]");

	const auto workerDump = Request(Method::WORKER_DUMP);
	std::set<std::string> routerIds;

	for (const auto* id : *workerDump->Response()->body_as_Worker_WorkerDumpResponse()->router_ids())
	{
		routerIds.insert(id->str());
	}

	// The refused second "r2" did not remove the first.
	EXPECT_EQ(routerIds, (std::set<std::string>{ "r1", "r2" }));

	// A router's id may not be taken by any other object, nor the other way round.
	ExpectAccepted(CreateDirectTransport("r1", "t1"));
	// A clash with another router gives the worker's own text, as above; a clash with a transport
	// gives the text about handler ids.
	ExpectError(CreateRouter("t1"), "Error", "Channel request handler with ID t1 already exists");

	ExpectAccepted(CloseRouter("r1"));
	// Closing is not idempotent: a second close of the same id is an error.
	ExpectError(CloseRouter("r1"), "NotFoundError", "Router not found [method:worker.closeRouter]");
	ExpectError(
	  Request(Method::ROUTER_DUMP, "r1"),
	  "NotFoundError",
	  "Channel request handler with ID r1 not found [method:router.dump]");
	// "t1" was not closed by itself; closing its router "r1" took its handler away too.
	ExpectError(
	  Request(Method::TRANSPORT_DUMP, "t1"),
	  "NotFoundError",
	  "Channel request handler with ID t1 not found [method:transport.dump]");

	// The ids are free again.
	ExpectAccepted(CreateRouter("t1"));
	// "t1" now names a router, although it was a transport's id before.
	EXPECT_EQ(Handlers(), (std::vector<std::string>{ "r2", "t1" }));
}
