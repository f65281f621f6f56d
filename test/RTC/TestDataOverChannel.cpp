/*
 * Exercises a worker's data producers and data consumers on direct transports: who receives a
 * message, which sizes are refused, and what pausing, closing and bad requests do. The fixture
 * builds one router with two transports and a fixed set of consumers, and each test starts from
 * that layout. Requests are checked through their replies, while messages and events are read from
 * what Sync() returns after a send. Worker state carries over from one table row to the next
 * within a test, so counters and pause states build up in the order of the steps. Response tables
 * are views into the reply held by the caller and must be read before that reply is reused.
 */
#include "test/RTC/ObserverDataHostFixture.hpp"
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
	using Spec        = TestBodies::DataChannelSpec;
	using Subchannels = std::vector<uint16_t>;
	using Received    = std::map<std::string, std::vector<std::vector<uint8_t>>>;

	// GoogleTest makes a new fixture object for each test, so every test calls StartData() itself
	// before using any of the ids.
	class DataOverChannelTest : public ObserverDataHostFixture
	{
	 protected:
		// Router "r1"; direct transports "t1" (messages up to 16 bytes in, 20 out) and "t2" (20 in,
		// 8 out); data producer "dp" on "t1"; its data consumers "all" (no subscriptions) and
		// "one-two" ({1, 2}) on "t1" and "two-three" ({2, 3}) on "t2".
		void StartData()
		{
			// Two tests count lines in the worker's stderr, so its logging has to be on for them.
			StartWorker({ "--logLevel=warn", "--logTags=message" });
			ExpectAccepted(CreateRouter("r1"));
			// The sizes differ per direction and per transport, so a limit read from the wrong
			// side or the wrong transport changes a result in MessageSizeLimits.
			ExpectAccepted(CreateDirectTransport("r1", "t1", Sizes(20u, 16u)));
			ExpectAccepted(CreateDirectTransport("r1", "t2", Sizes(8u, 20u)));
			ExpectAccepted(ProduceData("t1", "dp", { Direct, std::nullopt, "chat", "json" }));
			ExpectAccepted(ConsumeData("t1", "all", "dp", { Direct }));
			// Subchannel 1 belongs to this consumer alone, 3 only to "two-three", and 2 to both,
			// so the set of receivers shows which subscription matched.
			ExpectAccepted(ConsumeData(
			  "t1", "one-two", "dp", { Direct, std::nullopt, {}, {}, false, Subchannels{ 1u, 2u } }));
			ExpectAccepted(ConsumeData(
			  "t2", "two-three", "dp", { Direct, std::nullopt, {}, {}, false, Subchannels{ 2u, 3u } }));
		}

		// The send size comes first. Directions are seen from the transport: the receive size
		// bounds what a producer on it accepts, the send size what its consumers pass on.
		// Sizes(8u, 20u) therefore takes 20 bytes in and lets 8 out.
		static Road::TransportOptionsSpec
		Sizes(uint32_t maxSendMessageSize, uint32_t maxReceiveMessageSize)
		{
			Road::TransportOptionsSpec spec;

			spec.maxSendMessageSize    = maxSendMessageSize;
			spec.maxReceiveMessageSize = maxReceiveMessageSize;

			return spec;
		}

		// The payloads each data consumer got (ppid checked against `ppid`).
		static Received Payloads(const std::vector<Message>& messages, uint32_t ppid = 51u)
		{
			// A consumer gets a key only with its first message, so one that received nothing is
			// missing from the map, and comparing whole maps also checks who was left out.
			Received received;

			for (const auto& [dataConsumerId, list] : DataMessages(messages))
			{
				for (const auto& message : list)
				{
					// EXPECT_EQ does not stop the function, so a payload with a wrong ppid is
					// still recorded and the caller's comparison stays meaningful.
					EXPECT_EQ(message.ppid, ppid) << dataConsumerId;

					received[dataConsumerId].push_back(message.data);
				}
			}

			return received;
		}

		// Sends a request without a body and returns the accepted response's body as `Table`, or
		// records a failure and returns nullptr. The table is a view into the message stored in
		// `reply`, which is why the caller supplies it: the pointer is good only until `reply` is
		// assigned again or destroyed.
		template <class Table>
		const Table* Body(std::optional<Message>& reply, Method method, const std::string& handlerId)
		{
			reply = Request(method, handlerId);

			if (!reply || !reply->Response() || !reply->Response()->accepted())
			{
				ADD_FAILURE() << ChannelRequestName(method) << " " << handlerId;

				return nullptr;
			}

			return reply->Response()->template body_as<Table>();
		}

		static std::string ChannelRequestName(Method method)
		{
			return FBS::Request::EnumNameRequestMethod(method);
		}

		// Asks the transport itself, so it shows what the transport still holds independently of
		// the router's tables that Relations() reads.
		std::vector<std::string> DataConsumerIds(const std::string& transportId)
		{
			std::optional<Message> reply;
			const auto* dump =
			  Body<FBS::DirectTransport::DumpResponse>(reply, Method::TRANSPORT_DUMP, transportId);
			std::vector<std::string> ids;

			for (const auto* id : *dump->base()->data_consumer_ids())
			{
				// Copied into a std::string because the dump's strings live in `reply`, which ends
				// with this function.
				ids.push_back(id->str());
			}

			return ids;
		}

		// The router dump's data consumers of each data producer.
		std::map<std::string, std::set<std::string>> Relations()
		{
			std::optional<Message> reply;
			const auto* dump = Body<FBS::Router::DumpResponse>(reply, Method::ROUTER_DUMP, "r1");
			std::map<std::string, std::set<std::string>> relations;

			for (const auto* entry : *dump->data_producer_id_data_consumer_ids())
			{
				// Taking the entry by operator[] keeps a producer with no consumers in the result,
				// with an empty set. An empty map therefore means that the dump lists no producer
				// either.
				auto& ids = relations[entry->key()->str()];

				for (const auto* id : *entry->values())
				{
					ids.insert(id->str());
				}
			}

			// Cross-checks the router's reverse table: each consumer listed there must already be
			// in the set of the producer it names, or its count is 0 and the check fails.
			for (const auto* entry : *dump->data_consumer_id_data_producer_id())
			{
				EXPECT_EQ(relations[entry->value()->str()].count(entry->key()->str()), 1u)
				  << entry->key()->str();
			}

			return relations;
		}
	};
} // namespace

// A message goes to every active data consumer of its data producer whose subscriptions take it,
// on any transport of the router.
TEST_F(DataOverChannelTest, MessagesAndSubchannels)
{
	StartData();

	struct Case
	{
		const char* name;
		DataSend send;
		std::set<std::string> receivers;
	};

	const std::vector<uint8_t> text = Road::Text("hello");

	// The fields after the payload are the ppid, the subchannels, the required one and the ignored
	// one. "all" has no subscriptions, so it misses any row that names or requires a subchannel,
	// but gets the row that only ignores one. With subchannel 2 named and 3 required, both
	// subscribers match 2 but only "two-three" also has 3. Requiring subchannel 0 must reach
	// nobody: if 0 were taken for "not set", all three would get the message.
	const Case cases[] = {
		{ "for everybody", { text }, { "all", "one-two", "two-three" } },
		{ "for subchannel 1", { text, 51u, Subchannels{ 1u } }, { "one-two" } },
		{ "for subchannel 2", { text, 51u, Subchannels{ 2u } }, { "one-two", "two-three" } },
		{ "for subchannels 3 and 9", { text, 51u, Subchannels{ 3u, 9u } }, { "two-three" } },
		{ "for an unsubscribed subchannel", { text, 51u, Subchannels{ 7u } }, {} },
		{ "subchannel 1 required", { text, 51u, std::nullopt, 1u }, { "one-two" } },
		{ "subchannel 0 required", { text, 51u, std::nullopt, 0u }, {} },
		{ "subchannel 3 required, for subchannel 2",
		  { text, 51u, Subchannels{ 2u }, 3u },
		  { "two-three" } },
		{ "subchannel 2 ignored", { text, 51u, std::nullopt, std::nullopt, 2u }, { "all" } },
		{ "subchannel 1 ignored, for subchannel 2",
		  { text, 51u, Subchannels{ 2u }, std::nullopt, 1u },
		  { "two-three" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A notification has no response, so the outcome can only be seen in the messages
		// collected afterwards.
		SendData("dp", c.send);

		std::set<std::string> receivers;

		for (const auto& [dataConsumerId, payloads] : Payloads(Sync()))
		{
			// Comparing the whole list also catches a message delivered twice, which the set of
			// receivers would hide.
			EXPECT_EQ(payloads, std::vector<std::vector<uint8_t>>{ text }) << dataConsumerId;

			receivers.insert(dataConsumerId);
		}

		EXPECT_EQ(receivers, c.receivers);
	}

	// New subscriptions take effect at once.
	ExpectAccepted(Request(
	  Method::DATACONSUMER_SET_SUBCHANNELS,
	  "two-three",
	  Body::DataConsumer_SetSubchannelsRequest,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  {
		  const Subchannels subchannels{ 7u };

		  // The Direct helper copies the vector into the builder, so the local may end with the
		  // lambda.
		  return FBS::DataConsumer::CreateSetSubchannelsRequestDirect(builder, &subchannels).Union();
	  }));

	// Subchannel 7 reached nobody in the table above, so a delivery now proves the change. The
	// ppid 53 differs from the usual 51, which shows that the sent value is passed through.
	SendData("dp", { text, 53u, Subchannels{ 7u } });
	EXPECT_EQ(Payloads(Sync(), 53u), (Received{ { "two-three", { text } } }));
}

// "dataProducer.send" takes at most the receive size of the producer's transport; each data
// consumer sends at most the send size of its own. Without sizes a transport refuses every
// message.
TEST_F(DataOverChannelTest, MessageSizeLimits)
{
	StartData();
	ExpectAccepted(CreateDirectTransport("r1", "t3"));
	ExpectAccepted(ProduceData("t3", "unsized", { Direct }));
	// The consumer sits on "t1", which may send 20 bytes, so a 1-byte message can only be stopped
	// by the receive side of "t3".
	ExpectAccepted(ConsumeData("t1", "of-unsized", "unsized", { Direct }));

	struct Case
	{
		const char* name;
		std::string dataProducerId;
		size_t length;
		std::set<std::string> receivers;
		// Lines the worker logs.
		std::string log;
	};

	// Each length sits at or just past a limit. Nine bytes pass the 16 that "t1" receives and the
	// 20 it sends, but not the 8 that "t2" sends, so only "two-three" misses the message.
	// Seventeen bytes fail on the way in and reach nobody. A row with an empty log skips the log
	// check.
	const Case cases[] = {
		{ "8 bytes: everybody", "dp", 8u, { "all", "one-two", "two-three" }, "" },
		{ "9 bytes: over t2's send size",
		  "dp",
		  9u,
		  { "all", "one-two" },
		  "message exceeds maxMessageSize value [maxMessageSize:8, len:9]" },
		{ "16 bytes: at t1's receive size", "dp", 16u, { "all", "one-two" }, "" },
		{ "17 bytes: over t1's receive size",
		  "dp",
		  17u,
		  {},
		  "notification failed: given message exceeds maxMessageSize value [maxMessageSize:16, "
		  "len:17]" },
		{ "1 byte into a transport without sizes",
		  "unsized",
		  1u,
		  {},
		  "notification failed: given message exceeds maxMessageSize value [maxMessageSize:0, len:1]" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Stderr keeps growing during the test, so the count is taken before the send and compared
		// with the one after it.
		const size_t logged = c.log.empty() ? 0u : Count(this->host->Stderr(), c.log);

		SendData(c.dataProducerId, { std::vector<uint8_t>(c.length, 0x5Au) });

		std::set<std::string> receivers;

		for (const auto& [dataConsumerId, payloads] : Payloads(Sync()))
		{
			EXPECT_EQ(
			  payloads, std::vector<std::vector<uint8_t>>{ std::vector<uint8_t>(c.length, 0x5Au) });

			receivers.insert(dataConsumerId);
		}

		EXPECT_EQ(receivers, c.receivers);

		if (!c.log.empty())
		{
			EXPECT_EQ(Count(this->host->Stderr(), c.log), logged + 1u) << this->host->Stderr();
		}
	}

	// The producer counts only what it took.
	std::optional<Message> reply;
	const auto* stats =
	  Body<FBS::DataProducer::GetStatsResponse>(reply, Method::DATAPRODUCER_GET_STATS, "dp");

	// The 8, 9 and 16 byte messages make 33 bytes. The 9 and 16 byte ones count in full although
	// "two-three" did not get them, and the refused 17 byte one does not count at all.
	EXPECT_EQ(stats->messages_received(), 3u);
	EXPECT_EQ(stats->bytes_received(), 8u + 9u + 16u);
}

// Pausing a data producer stops its messages and tells each data consumer once; pausing a data
// consumer stops only its own, silently.
TEST_F(DataOverChannelTest, PauseAndResume)
{
	StartData();

	const DataSend hello{ Road::Text("hello") };
	const Received everybody{ { "all", { hello.data } },
		                        { "one-two", { hello.data } },
		                        { "two-three", { hello.data } } };

	struct Step
	{
		const char* name;
		Method method;
		std::string handlerId;
		std::vector<std::pair<Event, std::string>> events;
		Received received;
	};

	// The steps build on each other and must stay in this order. Repeating a pause or resume is
	// accepted but brings no second event. The expected events are listed in sorted order, since
	// the collected ones are sorted before the comparison.
	const Step steps[] = {
		{ "producer paused",
		  Method::DATAPRODUCER_PAUSE,
		  "dp",
		  { { Event::DATACONSUMER_DATAPRODUCER_PAUSE, "all" },
		    { Event::DATACONSUMER_DATAPRODUCER_PAUSE, "one-two" },
		    { Event::DATACONSUMER_DATAPRODUCER_PAUSE, "two-three" } },
		  {} },
		{ "producer paused again", Method::DATAPRODUCER_PAUSE, "dp", {}, {} },
		{ "producer resumed",
		  Method::DATAPRODUCER_RESUME,
		  "dp",
		  { { Event::DATACONSUMER_DATAPRODUCER_RESUME, "all" },
		    { Event::DATACONSUMER_DATAPRODUCER_RESUME, "one-two" },
		    { Event::DATACONSUMER_DATAPRODUCER_RESUME, "two-three" } },
		  everybody },
		{ "producer resumed again", Method::DATAPRODUCER_RESUME, "dp", {}, everybody },
		{ "consumer paused",
		  Method::DATACONSUMER_PAUSE,
		  "one-two",
		  {},
		  { { "all", { hello.data } }, { "two-three", { hello.data } } } },
		{ "consumer resumed", Method::DATACONSUMER_RESUME, "one-two", {}, everybody },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.name);

		ExpectAccepted(Request(step.method, step.handlerId));
		// One message follows each step, so its receivers show the state the step left behind.
		SendData("dp", hello);

		const auto messages = Sync();
		std::vector<std::pair<Event, std::string>> events;

		for (const auto& message : messages)
		{
			const auto* notification = message.Notification();

			// Messages are left out here because Payloads() checks them separately.
			if (notification && notification->event() != Event::DATACONSUMER_MESSAGE)
			{
				events.emplace_back(notification->event(), notification->handler_id()->str());
			}
		}

		// The order in which the consumers are told is not part of the check.
		std::sort(events.begin(), events.end());

		EXPECT_EQ(events, step.events);
		EXPECT_EQ(Payloads(messages), step.received);
	}

	// A data consumer made while its producer is paused learns it at once.
	ExpectAccepted(Request(Method::DATAPRODUCER_PAUSE, "dp"));
	// Takes the pause events of the three existing consumers out of the way, so that the check
	// below finds only the one for "late".
	Sync();

	const auto reply = ConsumeData("t2", "late", "dp", { Direct });

	ExpectAccepted(reply);
	EXPECT_TRUE(reply->Response()->body_as_DataConsumer_DumpResponse()->data_producer_paused());
	EXPECT_EQ(
	  Emitters(this->host->pending, Event::DATACONSUMER_DATAPRODUCER_PAUSE),
	  std::vector<std::string>{ "late" });

	// Paused, the producer still counts what it gets, and so does its transport.
	std::optional<Message> statsReply;
	const auto* before =
	  Body<FBS::DirectTransport::GetStatsResponse>(statsReply, Method::TRANSPORT_GET_STATS, "t1");
	// Copied now because the next Body() call replaces `statsReply`, and `before` points into it.
	const uint64_t bytesBefore = before->base()->bytes_received();

	SendData("dp", hello);
	Sync();

	const auto* after =
	  Body<FBS::DirectTransport::GetStatsResponse>(statsReply, Method::TRANSPORT_GET_STATS, "t1");

	// Compared as a difference, since the transport has already counted the messages of the steps
	// above.
	EXPECT_EQ(after->base()->bytes_received(), bytesBefore + hello.data.size());

	// The loop sent six messages, two of them while the producer was paused, and the send just
	// above adds the seventh.
	const auto* stats =
	  Body<FBS::DataProducer::GetStatsResponse>(statsReply, Method::DATAPRODUCER_GET_STATS, "dp");

	// Six steps, the one after the late data consumer and this one.
	EXPECT_EQ(stats->messages_received(), 7u);
}

// Closing a data producer while messages flow: its data consumers get what was sent before,
// then their close event, and are gone; later messages to it find no handler.
TEST_F(DataOverChannelTest, ClosingADataProducerDuringTraffic)
{
	StartData();

	// Each payload is its own sequence number, so a lost, repeated or reordered message shows up
	// in the lists below.
	for (uint8_t i = 0u; i < 5u; ++i)
	{
		SendData("dp", { { i } });
	}

	// Sent after five messages and before five more, the close splits the traffic at a known
	// point: 0 to 4 must be delivered and 5 to 9 must not.
	ExpectAccepted(CloseDataProducer("t1", "dp"));

	for (uint8_t i = 5u; i < 10u; ++i)
	{
		SendData("dp", { { i } });
	}

	const auto messages = Sync();

	for (const auto* dataConsumerId : { "all", "one-two", "two-three" })
	{
		SCOPED_TRACE(dataConsumerId);

		// Messages and events go into one list, as numbers and event names, so that their order
		// relative to each other is checked: the close event has to come after "4".
		std::vector<std::string> seen;

		for (const auto& message : messages)
		{
			const auto* notification = message.Notification();

			if (notification && notification->handler_id()->str() == dataConsumerId)
			{
				seen.push_back(
				  notification->event() == Event::DATACONSUMER_MESSAGE
				    ? std::to_string(
				        notification->body_as_DirectTransport_MessageNotification()->data()->Get(0))
				    : std::string(FBS::Notification::EnumNameNotificationEvent(notification->event())));
			}
		}

		EXPECT_EQ(
		  seen,
		  (std::vector<std::string>{ "0", "1", "2", "3", "4", "DATACONSUMER_DATAPRODUCER_CLOSE" }));
		// The consumer's id must also be gone from the channel, so a request to it finds no
		// handler.
		ExpectError(
		  Request(Method::DATACONSUMER_DUMP, dataConsumerId),
		  "NotFoundError",
		  std::string("Channel request handler with ID ") + dataConsumerId +
		    " not found [method:dataConsumer.dump]");
	}

	EXPECT_TRUE(DataConsumerIds("t1").empty());
	// "two-three" lived on "t2", so the close has to reach beyond the producer's own transport.
	EXPECT_TRUE(DataConsumerIds("t2").empty());
	EXPECT_TRUE(Relations().empty());
	// One line for each of the five messages sent after the close.
	EXPECT_EQ(
	  Count(
	    this->host->Stderr(),
	    "notification failed: Channel notification handler with ID dp not found"),
	  5u)
	  << this->host->Stderr();
}

// Closing data consumers and transports dissolves the relations; a data producer's closed
// transport closes its data consumers on other transports.
TEST_F(DataOverChannelTest, ClosingConsumersAndTransports)
{
	StartData();

	EXPECT_EQ(
	  Relations(),
	  (std::map<std::string, std::set<std::string>>{ { "dp", { "all", "one-two", "two-three" } } }));

	ExpectAccepted(CloseDataConsumer("t1", "all"));
	EXPECT_EQ(
	  Relations(),
	  (std::map<std::string, std::set<std::string>>{ { "dp", { "one-two", "two-three" } } }));
	// The event reports the end of the producer, so closing a consumer by request must not raise
	// it.
	EXPECT_TRUE(Emitters(Sync(), Event::DATACONSUMER_DATAPRODUCER_CLOSE).empty());

	// Its own data consumer too, before the transport reports it closed.
	ExpectAccepted(CloseTransport("r1", "t1"));

	const auto closed = Emitters(Sync(), Event::DATACONSUMER_DATAPRODUCER_CLOSE);

	// Compared as a set because the order of the events does not matter; the size check after it
	// catches duplicates that the set would swallow.
	EXPECT_EQ(
	  std::set<std::string>(closed.begin(), closed.end()),
	  (std::set<std::string>{ "one-two", "two-three" }));
	EXPECT_EQ(closed.size(), 2u);
	// The router and "t2" are still open and answer their dumps, so empty results mean the entries
	// were removed.
	EXPECT_TRUE(Relations().empty());
	EXPECT_TRUE(DataConsumerIds("t2").empty());
}

// Statistics of a data producer, its data consumers and their transports.
TEST_F(DataOverChannelTest, Stats)
{
	StartData();

	// "abc" names no subchannel and goes to all three consumers; "defgh" is for subchannel 3 and
	// goes to "two-three" alone. The producer thus takes 2 messages and 3 + 5 = 8 bytes.
	SendData("dp", { Road::Text("abc") });
	SendData("dp", { Road::Text("defgh"), 51u, Subchannels{ 3u } });
	Sync();

	std::optional<Message> reply;

	const auto* producer =
	  Body<FBS::DataProducer::GetStatsResponse>(reply, Method::DATAPRODUCER_GET_STATS, "dp");

	EXPECT_GT(producer->timestamp(), 0u);
	EXPECT_EQ(producer->label()->str(), "chat");
	EXPECT_EQ(producer->protocol()->str(), "json");
	EXPECT_EQ(producer->messages_received(), 2u);
	EXPECT_EQ(producer->bytes_received(), 8u);

	struct Case
	{
		std::string dataConsumerId;
		uint64_t messagesSent;
		uint64_t bytesSent;
	};

	// "two-three" gets both messages, 3 + 5 = 8 bytes, and the other two only the first. The 8
	// byte send size of "t2" applies to each message, not to their sum.
	const Case cases[] = { { "all", 1u, 3u }, { "one-two", 1u, 3u }, { "two-three", 2u, 8u } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.dataConsumerId);

		const auto* stats = Body<FBS::DataConsumer::GetStatsResponse>(
		  reply, Method::DATACONSUMER_GET_STATS, c.dataConsumerId);

		EXPECT_EQ(stats->messages_sent(), c.messagesSent);
		EXPECT_EQ(stats->bytes_sent(), c.bytesSent);
		EXPECT_EQ(stats->buffered_amount(), 0u);
		EXPECT_EQ(stats->label()->str(), "");
	}

	// Data in on t1, out on both.
	const auto* t1 =
	  Body<FBS::DirectTransport::GetStatsResponse>(reply, Method::TRANSPORT_GET_STATS, "t1");

	// Incoming bytes count once however many consumers there are, while outgoing bytes count per
	// consumer: "all" and "one-two" send 3 each, which makes 6.
	EXPECT_EQ(t1->base()->bytes_received(), 8u);
	EXPECT_EQ(t1->base()->bytes_sent(), 6u);

	const auto* t2 =
	  Body<FBS::DirectTransport::GetStatsResponse>(reply, Method::TRANSPORT_GET_STATS, "t2");

	EXPECT_EQ(t2->base()->bytes_received(), 0u);
	EXPECT_EQ(t2->base()->bytes_sent(), 8u);
}

// Sends requests that must be refused, checks the error type and text of each, and then checks
// that the router's relations are as they were before.
TEST_F(DataOverChannelTest, RequestErrors)
{
	StartData();
	// "t3" holds no producer or consumer, so ids that exist on "t1" are unknown to it. It has
	// sizes, so they play no part in the refusals.
	ExpectAccepted(CreateDirectTransport("r1", "t3", Sizes(10u, 10u)));

	auto produceData = [](const std::string& id, const Spec& spec)
	{
		// Captures by value, so the returned function owns its id and spec and does not depend on
		// the arguments of this call living on.
		return [id, spec](flatbuffers::FlatBufferBuilder& builder)
		{ return TestBodies::BuildProduceDataRequest(builder, id, spec).Union(); };
	};
	auto consumeData = [](const std::string& id, const std::string& dataProducerId, const Spec& spec)
	{
		return [id, dataProducerId, spec](flatbuffers::FlatBufferBuilder& builder)
		{ return TestBodies::BuildConsumeDataRequest(builder, id, dataProducerId, spec).Union(); };
	};
	// The body is well formed, so the refusal comes from the consumer's type and not from the
	// data.
	auto send = [](flatbuffers::FlatBufferBuilder& builder)
	{
		const std::vector<uint8_t> data{ 1u };

		return FBS::DataConsumer::CreateSendRequestDirect(builder, 51u, &data).Union();
	};
	// With stream parameters present, the request gets past the "missing sctpStreamParameters"
	// check and fails because the transport has no SCTP.
	const Spec sctp{ Sctp, TestBodies::SctpStreamSpec{ 1u } };

	// A taken producer id fails in two places: on "t1" the transport knows "dp" itself, while on
	// "t3" the clash appears only with the channel's handler ids, hence the different texts.
	// Closing "dp" or "all" through "t3" fails although both exist, because a transport closes
	// only what it owns. In the last row the id is found, but its handler does not know the
	// method.
	ExpectErrors({
	  { "an SCTP data producer",
	    Method::TRANSPORT_PRODUCE_DATA,
	    "t3",
	    Body::Transport_ProduceDataRequest,
	    produceData("x", sctp),
	    "TypeError",
	    "cannot create a DataProducer of type 'sctp', SCTP not enabled in this Transport" },
	  { "an SCTP data producer without stream parameters",
	    Method::TRANSPORT_PRODUCE_DATA,
	    "t3",
	    Body::Transport_ProduceDataRequest,
	    produceData("x", { Sctp }),
	    "TypeError",
	    "missing sctpStreamParameters" },
	  { "a data producer id taken",
	    Method::TRANSPORT_PRODUCE_DATA,
	    "t1",
	    Body::Transport_ProduceDataRequest,
	    produceData("dp", { Direct }),
	    "Error",
	    "a DataProducer with same dataProducerId already exists [method:transport.produceData]" },
	  { "a data producer id taken on another transport",
	    Method::TRANSPORT_PRODUCE_DATA,
	    "t3",
	    Body::Transport_ProduceDataRequest,
	    produceData("dp", { Direct }),
	    "Error",
	    "Channel request handler with ID dp already exists" },
	  { "an SCTP data consumer",
	    Method::TRANSPORT_CONSUME_DATA,
	    "t3",
	    Body::Transport_ConsumeDataRequest,
	    consumeData("x", "dp", sctp),
	    "TypeError",
	    "cannot create a DataConsumer of type 'sctp', SCTP not enabled in this Transport" },
	  { "an unknown data producer",
	    Method::TRANSPORT_CONSUME_DATA,
	    "t3",
	    Body::Transport_ConsumeDataRequest,
	    consumeData("x", "nobody", { Direct }),
	    "NotFoundError",
	    "DataProducer not found [dataProducerId:nobody]" },
	  { "a data consumer id taken",
	    Method::TRANSPORT_CONSUME_DATA,
	    "t1",
	    Body::Transport_ConsumeDataRequest,
	    consumeData("all", "dp", { Direct }),
	    "Error",
	    "a DataConsumer with same dataConsumerId already exists [method:transport.consumeData]" },
	  { "an unknown type",
	    Method::TRANSPORT_CONSUME_DATA,
	    "t3",
	    Body::Transport_ConsumeDataRequest,
	    consumeData("x", "dp", { 5u }),
	    "TypeError",
	    "invalid type 5" },
	  { "closing an unknown data producer",
	    Method::TRANSPORT_CLOSE_DATA_PRODUCER,
	    "t3",
	    Body::Transport_CloseDataProducerRequest,
	    IdBody(Body::Transport_CloseDataProducerRequest, "dp"),
	    "NotFoundError",
	    "DataProducer not found [method:transport.closeDataProducer]" },
	  { "closing an unknown data consumer",
	    Method::TRANSPORT_CLOSE_DATA_CONSUMER,
	    "t3",
	    Body::Transport_CloseDataConsumerRequest,
	    IdBody(Body::Transport_CloseDataConsumerRequest, "all"),
	    "NotFoundError",
	    "DataConsumer not found [method:transport.closeDataConsumer]" },
	  { "sending on a direct data consumer",
	    Method::DATACONSUMER_SEND,
	    "all",
	    Body::DataConsumer_SendRequest,
	    send,
	    "TypeError",
	    "invalid DataConsumer type" },
	  { "the buffered amount of a direct data consumer",
	    Method::DATACONSUMER_GET_BUFFERED_AMOUNT,
	    "all",
	    Body::NONE,
	    nullptr,
	    "TypeError",
	    "invalid DataConsumer type" },
	  { "a transport method to a data producer",
	    Method::TRANSPORT_DUMP,
	    "dp",
	    Body::NONE,
	    nullptr,
	    "Error",
	    "unknown method 'transport.dump'" },
	});

	// Nothing was left behind by the failures.
	EXPECT_TRUE(DataConsumerIds("t3").empty());
	// The same relations as StartData() set up, so the refused closes removed nothing either.
	EXPECT_EQ(
	  Relations(),
	  (std::map<std::string, std::set<std::string>>{ { "dp", { "all", "one-two", "two-three" } } }));
	// The refused creations used the id "x", so a handler registered before the failure and left
	// in place would answer here.
	ExpectError(
	  Request(Method::DATAPRODUCER_DUMP, "x"),
	  "NotFoundError",
	  "Channel request handler with ID x not found [method:dataProducer.dump]");
}
