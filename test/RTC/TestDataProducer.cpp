/*
 * Drives a data producer through its channel interface and checks what it replies, counts and
 * hands to a recording listener. The fixture builds producers under an id. The helpers here wrap
 * the send, dump and stats messages for that id, and the tests then compare the reply with the
 * producer's getters and with the listener's records. Table-driven tests reuse the id "dp" for
 * each row, so they destroy the previous producer before building the next one.
 */
#include "RTC/DataProducer.hpp"
#include "test/RTC/DataChannelFixture.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using TestBodies::HasField;

namespace
{
	// Input for one send notification. An empty optional means that the field is left out of the
	// message, which is not the same as sending 0 or an empty list.
	struct Send
	{
		std::vector<uint8_t> data;
		uint32_t ppid{ 0u };
		std::optional<std::vector<uint16_t>> subchannels;
		std::optional<uint16_t> requiredSubchannel;
		std::optional<uint16_t> ignoredSubchannel;
	};

	class DataProducerTest : public DataChannelFixture
	{
	 protected:
		// "dataProducer.send"; "" or the failed notification's error text.
		std::string SendData(RTC::DataProducer* dataProducer, const Send& send)
		{
			return this->driver->Notify(
			  dataProducer,
			  dataProducer->GetId(),
			  Event::DATAPRODUCER_SEND,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  {
				  // The Direct variant takes pointers and writes no vector for a null one, so
				  // unset subchannels are absent. The data pointer is never null here, so a
				  // message of zero bytes still carries a data vector of length 0 and differs from
				  // a notification without data.
				  const auto body = FBS::DataProducer::CreateSendNotificationDirect(
				    builder,
				    send.ppid,
				    &send.data,
				    send.subchannels ? &*send.subchannels : nullptr,
				    send.requiredSubchannel,
				    send.ignoredSubchannel);

				  return std::make_pair(
				    FBS::Notification::NotificationBody::DataProducer_SendNotification, body.Union());
			  });
		}

		const FBS::DataProducer::DumpResponse* Dump(RTC::DataProducer* dataProducer)
		{
			const auto* response =
			  this->driver->Request(dataProducer, dataProducer->GetId(), Method::DATAPRODUCER_DUMP);

			// EXPECT rather than ASSERT, because gtest's fatal assertions need a function that
			// returns void.
			EXPECT_TRUE(response->accepted());

			return response->body_as_DataProducer_DumpResponse();
		}

		const FBS::DataProducer::GetStatsResponse* Stats(RTC::DataProducer* dataProducer)
		{
			const auto* response =
			  this->driver->Request(dataProducer, dataProducer->GetId(), Method::DATAPRODUCER_GET_STATS);

			EXPECT_TRUE(response->accepted());

			return response->body_as_DataProducer_GetStatsResponse();
		}
	};
} // namespace

TEST_F(DataProducerTest, CreationAndDump)
{
	struct Case
	{
		const char* name;
		Spec spec;
		// Empty when construction must succeed. Otherwise the fields below are not read, so
		// failing rows leave them out.
		std::string error;
		FBS::DataProducer::Type type;
		// Unset means that the dump must have no stream parameters at all, as for direct
		// producers, even when the spec supplied some.
		std::optional<uint16_t> streamId;
		std::string label;
		std::string protocol;
	};

	// The stream id rows cover both ends: 0 is a valid id and must not pass for a missing one,
	// while 65535 is one above the highest accepted value, 65534.
	const Case cases[] = {
		{ "SCTP",
		  { Sctp, TestBodies::SctpStreamSpec{ 3u } },
		  "",
		  FBS::DataProducer::Type::SCTP,
		  3u,
		  "",
		  "" },
		{ "SCTP stream 0",
		  { Sctp, TestBodies::SctpStreamSpec{ 0u }, "chat", "json" },
		  "",
		  FBS::DataProducer::Type::SCTP,
		  0u,
		  "chat",
		  "json" },
		{ "SCTP without stream parameters", { Sctp }, "missing sctpStreamParameters" },
		{ "SCTP with a stream parameters error",
		  { Sctp, TestBodies::SctpStreamSpec{ 65535u } },
		  "streamId must not be greater than 65534" },
		{ "direct",
		  { Direct, std::nullopt, "chat" },
		  "",
		  FBS::DataProducer::Type::DIRECT,
		  std::nullopt,
		  "chat",
		  "" },
		{ "direct ignores stream parameters",
		  { Direct, TestBodies::SctpStreamSpec{ 7u } },
		  "",
		  FBS::DataProducer::Type::DIRECT,
		  std::nullopt,
		  "",
		  "" },
		{ "an unknown type", { 2u }, "invalid type 2" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Destroying the previous row's producer also removes its registration, so the lookups
		// below see what this row did and not a leftover.
		this->dataProducers.clear();

		EXPECT_EQ(ConstructionError([&] { MakeDataProducer("dp", c.spec); }), c.error);

		if (!c.error.empty())
		{
			// A constructor that throws runs no destructor for its object, so a handler registered
			// before the throw would stay behind as a dangling pointer.
			EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("dp"), nullptr);

			continue;
		}

		auto* dataProducer = this->dataProducers.at("dp").get();

		EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("dp"), dataProducer);
		EXPECT_EQ(this->shared->registrator.GetChannelNotificationHandler("dp"), dataProducer);

		const auto* dump = Dump(dataProducer);

		EXPECT_EQ(dump->id()->str(), "dp");
		EXPECT_EQ(dump->type(), c.type);
		// Fatal on a mismatch, because the block below dereferences the parameters whenever a
		// stream id is expected.
		ASSERT_EQ(dump->sctp_stream_parameters() != nullptr, c.streamId.has_value());

		if (c.streamId)
		{
			EXPECT_EQ(dump->sctp_stream_parameters()->stream_id(), *c.streamId);
			EXPECT_EQ(dataProducer->GetSctpStreamParameters().GetStreamId(), *c.streamId);
		}

		// Written even when empty.
		ASSERT_NE(dump->label(), nullptr);
		ASSERT_NE(dump->protocol(), nullptr);
		EXPECT_EQ(dump->label()->str(), c.label);
		EXPECT_EQ(dump->protocol()->str(), c.protocol);
		EXPECT_FALSE(dump->paused());
	}

	this->dataProducers.clear();

	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("dp"), nullptr);
	// The last spec field makes the producer start paused, and the dump must show it without any
	// pause request.
	EXPECT_TRUE(Dump(MakeDataProducer("paused", { Direct, std::nullopt, {}, {}, true }))->paused());
}

// "dataProducer.send": the size limit, the counters, the subchannels and the stream id.
TEST_F(DataProducerTest, SendNotification)
{
	struct Case
	{
		const char* name;
		Spec spec;
		size_t maxMessageSize;
		Send send;
		std::string error;
		// The id the listener must see, 0 for direct producers. It is dereferenced without a
		// check, so each row with an empty error has to set it.
		std::optional<uint16_t> streamId;
	};

	// The limit is inclusive: with a maximum of 4, four bytes pass and five are refused. The last
	// row requires subchannel 0, which must arrive as a set value and not as an absent one.
	const Case cases[] = {
		{ "direct, at the limit", { Direct }, 4u, { { 1u, 2u, 3u, 4u }, 51u }, "", 0u },
		{ "over the limit",
		  { Direct },
		  4u,
		  { { 1u, 2u, 3u, 4u, 5u } },
		  "given message exceeds maxMessageSize value [maxMessageSize:4, len:5]" },
		{ "a limit of 0 refuses every byte",
		  { Direct },
		  0u,
		  { { 1u } },
		  "given message exceeds maxMessageSize value [maxMessageSize:0, len:1]" },
		{ "an empty message", { Direct }, 0u, { {} }, "", 0u },
		{ "SCTP: the stream id",
		  { Sctp, TestBodies::SctpStreamSpec{ 9u } },
		  16u,
		  { { 1u, 2u }, 53u },
		  "",
		  9u },
		{ "subchannels, a required subchannel 0 and an ignored one",
		  { Direct },
		  16u,
		  { { 1u }, 0u, std::vector<uint16_t>{ 4u, 5u }, 0u, 7u },
		  "",
		  0u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->dataProducers.clear();
		// Assigning a fresh value empties the records but keeps the listener object at the same
		// address. It comes after the clear, so no producer from the previous row is alive at that
		// point.
		this->producerListener = RecordingDataProducerListener();

		auto* dataProducer = MakeDataProducer("dp", c.spec, c.maxMessageSize);

		EXPECT_EQ(SendData(dataProducer, c.send), c.error);

		if (!c.error.empty())
		{
			// A refused message must leave no trace: nothing is delivered, no received bytes are
			// reported to the listener and the producer's own counter stays at 0.
			EXPECT_TRUE(this->producerListener.messages.empty());
			EXPECT_TRUE(this->producerListener.receivedData.empty());
			EXPECT_EQ(dataProducer->GetMessagesReceived(), 0u);

			continue;
		}

		ASSERT_EQ(this->producerListener.messages.size(), 1u);

		const auto& message = this->producerListener.messages.front();

		EXPECT_EQ(message.streamId, *c.streamId);
		EXPECT_EQ(message.ppid, c.send.ppid);
		EXPECT_EQ(message.payload, c.send.data);
		// Subchannels left out of the notification reach the listener as an empty list, whereas
		// the two single subchannels below stay optional.
		EXPECT_EQ(message.subchannels, c.send.subchannels.value_or(std::vector<uint16_t>{}));
		EXPECT_EQ(message.requiredSubchannel, c.send.requiredSubchannel);
		EXPECT_EQ(message.ignoredSubchannel, c.send.ignoredSubchannel);
		EXPECT_EQ(this->producerListener.receivedData, std::vector<size_t>{ c.send.data.size() });
		EXPECT_EQ(dataProducer->GetMessagesReceived(), 1u);
		EXPECT_EQ(dataProducer->GetBytesReceived(), c.send.data.size());
	}
}

// A paused data producer counts what it gets (the transport too) and passes nothing on; pause
// and resume tell the transport on transitions only.
TEST_F(DataProducerTest, PauseAndResume)
{
	auto* dataProducer = MakeDataProducer("dp", { Direct });

	struct Step
	{
		Method method;
		bool paused;
		// The whole history up to this step, not just its own calls, since the listener is not
		// reset between steps. A repeated pause therefore lists the same calls as the step before
		// it.
		std::vector<std::string> calls;
	};

	// The producer starts unpaused, so the first resume is accepted but records nothing. The last
	// step must leave it paused, because the sends after the loop depend on that.
	const Step steps[] = {
		{ Method::DATAPRODUCER_RESUME, false, {} },
		{ Method::DATAPRODUCER_PAUSE, true, { "paused" } },
		{ Method::DATAPRODUCER_PAUSE, true, { "paused" } },
		{ Method::DATAPRODUCER_RESUME, false, { "paused", "resumed" } },
		{ Method::DATAPRODUCER_PAUSE, true, { "paused", "resumed", "paused" } },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(ChannelDriver::MethodName(step.method));

		EXPECT_EQ(
		  ChannelDriver::Outcome(this->driver->Request(dataProducer, "dp", step.method)), "accepted");
		EXPECT_EQ(dataProducer->IsPaused(), step.paused);
		EXPECT_EQ(Dump(dataProducer)->paused(), step.paused);
		EXPECT_EQ(this->producerListener.calls, step.calls);
	}

	// Three bytes come through the channel and two directly from the transport side. The producer
	// counts both, 2 messages and 5 bytes, but reports just the 3 channel bytes to the listener.
	EXPECT_EQ(SendData(dataProducer, { { 1u, 2u, 3u } }), "");
	dataProducer->ReceiveMessage(Message({ 4u, 5u }), {}, std::nullopt, std::nullopt);

	EXPECT_TRUE(this->producerListener.messages.empty());
	EXPECT_EQ(this->producerListener.receivedData, std::vector<size_t>{ 3u });
	EXPECT_EQ(dataProducer->GetMessagesReceived(), 2u);
	EXPECT_EQ(dataProducer->GetBytesReceived(), 5u);
}

// SCTP messages of the producer's stream, with what the transport decoded of their subchannels.
TEST_F(DataProducerTest, ReceiveMessage)
{
	auto* dataProducer = MakeDataProducer("dp", { Sctp, TestBodies::SctpStreamSpec{ 2u } });

	dataProducer->ReceiveMessage(Message({ 1u, 2u, 3u }, 2u, 57u), { 1u, 2u }, 3u, std::nullopt);

	ASSERT_EQ(this->producerListener.messages.size(), 1u);

	const auto& message = this->producerListener.messages.front();

	EXPECT_EQ(message.streamId, 2u);
	EXPECT_EQ(message.ppid, 57u);
	EXPECT_EQ(message.payload, (std::vector<uint8_t>{ 1u, 2u, 3u }));
	EXPECT_EQ(message.subchannels, (std::vector<uint16_t>{ 1u, 2u }));
	EXPECT_EQ(message.requiredSubchannel, 3u);
	EXPECT_EQ(message.ignoredSubchannel, std::nullopt);
	// Not from the channel.
	EXPECT_TRUE(this->producerListener.receivedData.empty());
}

TEST_F(DataProducerTest, Stats)
{
	auto* dataProducer = MakeDataProducer("dp", { Direct, std::nullopt, "chat" });

	// Moves the clock after construction, so a timestamp taken when the producer was created would
	// not match.
	this->shared->AdvanceTimeMs(1234u);

	const auto* fresh = Stats(dataProducer);

	EXPECT_EQ(fresh->timestamp(), this->shared->GetTimeMs());
	EXPECT_EQ(fresh->label()->str(), "chat");
	EXPECT_EQ(fresh->protocol()->str(), "");
	EXPECT_EQ(fresh->messages_received(), 0u);
	EXPECT_EQ(fresh->bytes_received(), 0u);

	EXPECT_EQ(SendData(dataProducer, { { 1u, 2u, 3u } }), "");
	EXPECT_EQ(SendData(dataProducer, { { 4u } }), "");

	const auto* stats = Stats(dataProducer);

	EXPECT_EQ(stats->messages_received(), 2u);
	// 3 bytes from the first send plus 1 from the second.
	EXPECT_EQ(stats->bytes_received(), 4u);
	// A data producer buffers nothing.
	EXPECT_FALSE(HasField(stats, FBS::DataProducer::GetStatsResponse::VT_BUFFERED_AMOUNT));
}

// The failures surface in different ways: an unknown method comes back as an error reply, an
// unknown event is looked for in the log, and a send without a body returns its error text.
TEST_F(DataProducerTest, UnknownMethodsAndEventsAndBrokenSends)
{
	auto* dataProducer = MakeDataProducer("dp", { Direct });

	EXPECT_EQ(
	  ChannelDriver::Outcome(this->driver->Request(dataProducer, "dp", Method::DATACONSUMER_DUMP)),
	  "Error: unknown method 'dataConsumer.dump'");

	std::string log =
	  CaptureLog([&] { this->driver->Notify(dataProducer, "dp", Event::PRODUCER_SEND); });

	EXPECT_NE(log.find("unknown event 'producer.send'"), std::string::npos) << log;

	// No body builder is passed, so there is no data field at all; an empty message, by contrast,
	// is accepted.
	EXPECT_EQ(this->driver->Notify(dataProducer, "dp", Event::DATAPRODUCER_SEND), "missing data");
	EXPECT_TRUE(this->producerListener.receivedData.empty());
}
