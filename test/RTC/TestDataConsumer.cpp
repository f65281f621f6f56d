/*
 * Tests the data consumer through its three ways in: direct calls such as SendMessage, channel
 * requests sent by the driver, and events that the transport would report. The shared fixture
 * builds each consumer against a recording listener, which owns the consumers, supplies buffered
 * amounts and send results, and keeps every message handed to it. Tests with a case table clear
 * that listener before each case, because the consumers reuse the id "dc" and the recorded
 * messages would otherwise add up. Results are then read back from the responses, the dump, the
 * counters, the recorded messages and the notifications on the channel.
 */
#include "RTC/DataConsumer.hpp"
#include "RTC/SubchannelsCodec.hpp"
#include "test/RTC/DataChannelFixture.hpp"
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using Result = RecordingDataConsumerListener::Result;

namespace
{
	using Subchannels = std::vector<uint16_t>;

	// Helpers that turn a request and its typed response into plain values, so that the tests can
	// compare them in one line.
	class DataConsumerTest : public DataChannelFixture
	{
	 protected:
		const FBS::DataConsumer::DumpResponse* Dump(RTC::DataConsumer* dataConsumer)
		{
			const auto* response =
			  this->driver->Request(dataConsumer, dataConsumer->GetId(), Method::DATACONSUMER_DUMP);

			// Not fatal, because gtest's ASSERT macros cannot be used in a function that returns a
			// value. After a rejection the typed body is null, so a caller that dereferences it
			// crashes right after this failure is reported.
			EXPECT_TRUE(response->accepted());

			return response->body_as_DataConsumer_DumpResponse();
		}

		Subchannels DumpSubchannels(RTC::DataConsumer* dataConsumer)
		{
			const auto* subchannels = Dump(dataConsumer)->subchannels();

			// Copies the numbers out of the response in the order the consumer reports them,
			// without sorting.
			return { subchannels->begin(), subchannels->end() };
		}

		// "dataConsumer.send".
		const FBS::Response::Response* SendRequest(
		  RTC::DataConsumer* dataConsumer, const std::vector<uint8_t>& data, uint32_t ppid = 51u)
		{
			return this->driver->Request(
			  dataConsumer,
			  dataConsumer->GetId(),
			  Method::DATACONSUMER_SEND,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  {
				  // Union() drops the table's type, so the enum next to it is all that tells the
				  // receiver how to read the body. The two must be changed together.
				  return std::make_pair(
				    FBS::Request::RequestBody::DataConsumer_SendRequest,
				    FBS::DataConsumer::CreateSendRequestDirect(builder, ppid, &data).Union());
			  });
		}

		// One of the three subchannel requests; the subchannels it answers with.
		std::string
		SubchannelRequest(RTC::DataConsumer* dataConsumer, Method method, const Subchannels& values)
		{
			// The method picks the request body here and the response body further down, and both
			// switches have to agree. The result is text either way: "[1,5,7]" for an accepted
			// request, or the outcome string for a rejected one, so a mismatch shows its cause in
			// the failure output.
			const auto* response = this->driver->Request(
			  dataConsumer,
			  dataConsumer->GetId(),
			  method,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  {
				  switch (method)
				  {
				  case Method::DATACONSUMER_SET_SUBCHANNELS:
					  return std::make_pair(
					    FBS::Request::RequestBody::DataConsumer_SetSubchannelsRequest,
					    FBS::DataConsumer::CreateSetSubchannelsRequestDirect(builder, &values).Union());
				  case Method::DATACONSUMER_ADD_SUBCHANNEL:
					  // Add and remove carry a single subchannel, so only the first value is used;
					  // an empty list makes at(0) throw.
					  return std::make_pair(
					    FBS::Request::RequestBody::DataConsumer_AddSubchannelRequest,
					    FBS::DataConsumer::CreateAddSubchannelRequest(builder, values.at(0)).Union());
				  // Whatever is neither set nor add is built as a removal, so callers may pass
				  // only the three subchannel methods.
				  default:
					  return std::make_pair(
					    FBS::Request::RequestBody::DataConsumer_RemoveSubchannelRequest,
					    FBS::DataConsumer::CreateRemoveSubchannelRequest(builder, values.at(0)).Union());
				  }
			  });

			if (!response->accepted())
			{
				return ChannelDriver::Outcome(response);
			}

			const flatbuffers::Vector<uint16_t>* subchannels{ nullptr };

			switch (method)
			{
			case Method::DATACONSUMER_SET_SUBCHANNELS:
				subchannels = response->body_as_DataConsumer_SetSubchannelsResponse()->subchannels();
				break;
			case Method::DATACONSUMER_ADD_SUBCHANNEL:
				subchannels = response->body_as_DataConsumer_AddSubchannelResponse()->subchannels();
				break;
			default:
				subchannels = response->body_as_DataConsumer_RemoveSubchannelResponse()->subchannels();
			}

			// The set's order is its own after a removal.
			Subchannels sorted(subchannels->begin(), subchannels->end());

			std::sort(sorted.begin(), sorted.end());

			std::string text;

			for (const auto subchannel : sorted)
			{
				// The comma goes in front of every number but the first: 1, 5, 7 become "1,5,7",
				// and an empty set leaves the text empty, which gives "[]".
				text += (text.empty() ? "" : ",") + std::to_string(subchannel);
			}

			return "[" + text + "]";
		}
	};
} // namespace

TEST_F(DataConsumerTest, CreationAndDump)
{
	struct Case
	{
		const char* name;
		Spec spec;
		// Empty when the construction succeeds. Cases with an error leave out the fields below,
		// which are then never read.
		std::string error;
		FBS::DataProducer::Type type;
		// Without a value the dump must have no SCTP parameters and GetStreamId() must return 0.
		std::optional<uint16_t> streamId;
		Subchannels subchannels;
	};

	// The subscriptions { 3, 1, 3 } come back as { 3, 1 }: the repeated 3 is dropped and the first
	// occurrences keep their order.
	const Case cases[] = {
		{ "SCTP",
		  { Sctp, TestBodies::SctpStreamSpec{ 4u } },
		  "",
		  FBS::DataProducer::Type::SCTP,
		  4u,
		  {} },
		{ "SCTP without stream parameters", { Sctp }, "missing sctpStreamParameters" },
		{ "SCTP with contradicting delivery options",
		  { Sctp, TestBodies::SctpStreamSpec{ 4u, true, 100u } },
		  "cannot be ordered with maxPacketLifeTime or maxRetransmits" },
		{ "direct with subscriptions, each once in their order",
		  { Direct, std::nullopt, {}, {}, false, Subchannels{ 3u, 1u, 3u } },
		  "",
		  FBS::DataProducer::Type::DIRECT,
		  std::nullopt,
		  { 3u, 1u } },
		{ "an unknown type", { 9u }, "invalid type 9" },
	};

	// Two different values, so that a dump which mixed up the amount and the threshold would fail.
	this->consumerListener.bufferedAmount             = 11u;
	this->consumerListener.bufferedAmountLowThreshold = 22u;

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Destroys the consumer of the previous case, which frees the id "dc" for the next one.
		this->consumerListener.dataConsumers.clear();
		this->consumerListener.thresholdQueries = 0u;

		EXPECT_EQ(ConstructionError([&] { MakeDataConsumer("dc", c.spec); }), c.error);

		if (!c.error.empty())
		{
			// A constructor that throws must not leave a handler registered, as the registrator
			// would then point to an object that does not exist.
			EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("dc"), nullptr);

			continue;
		}

		auto* dataConsumer = this->consumerListener.dataConsumers.at("dc").get();

		EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("dc"), dataConsumer);
		// A data consumer takes requests but no notifications, so it registers for the former
		// only.
		EXPECT_EQ(this->shared->registrator.GetChannelNotificationHandler("dc"), nullptr);

		const auto* dump = Dump(dataConsumer);
		const bool sctp  = c.type == FBS::DataProducer::Type::SCTP;

		EXPECT_EQ(dump->id()->str(), "dc");
		EXPECT_EQ(dump->data_producer_id()->str(), "dataProducer");
		EXPECT_EQ(dump->type(), c.type);
		ASSERT_EQ(dump->sctp_stream_parameters() != nullptr, c.streamId.has_value());
		EXPECT_EQ(dump->label()->str(), "");
		EXPECT_EQ(dump->protocol()->str(), "");
		EXPECT_EQ(dump->buffered_amount(), 11u);
		// The association's threshold, for SCTP only.
		EXPECT_EQ(dump->buffered_amount_low_threshold(), sctp ? 22u : 0u);
		// One dump asks the transport for the threshold exactly once, and for a direct consumer
		// not at all.
		EXPECT_EQ(this->consumerListener.thresholdQueries, sctp ? 1u : 0u);
		EXPECT_FALSE(dump->paused());
		EXPECT_FALSE(dump->data_producer_paused());
		// Compared unsorted on purpose, since the order is part of what the case expects.
		EXPECT_EQ(Subchannels(dump->subchannels()->begin(), dump->subchannels()->end()), c.subchannels);
		EXPECT_EQ(dataConsumer->GetStreamId(), c.streamId.value_or(0u));
	}
}

// Whether a data consumer subscribed to {1, 2} takes a message, on a pipe transport or not.
TEST_F(DataConsumerTest, CanSendMessage)
{
	struct Case
	{
		const char* name;
		bool pipe;
		Subchannels subscribed;
		Subchannels subchannels;
		std::optional<uint16_t> requiredSubchannel;
		std::optional<uint16_t> ignoredSubchannel;
		bool accepted;
	};

	// The conditions add up. A required subchannel must be subscribed, but does not replace the
	// match: with { 1, 2 } subscribed and 1 required, a message for { 3 } is refused and one for {
	// 2 } is taken. A subscribed ignored subchannel refuses the message even if another one
	// matches. A pipe consumer skips the ignored check, and without subscriptions it takes
	// everything, whereas a normal one without subscriptions takes only messages that name no
	// subchannel.
	const Case cases[] = {
		{ "no subchannel in common", false, { 1u, 2u }, { 3u }, {}, {}, false },
		{ "one in common", false, { 1u, 2u }, { 3u, 2u }, {}, {}, true },
		{ "a message for everybody", false, { 1u, 2u }, {}, {}, {}, true },
		{ "a required subchannel not subscribed", false, { 1u, 2u }, {}, 5u, {}, false },
		{ "a required subchannel subscribed", false, { 1u, 2u }, { 3u }, 1u, {}, false },
		{ "a required subchannel subscribed, one in common", false, { 1u, 2u }, { 2u }, 1u, {}, true },
		{ "an ignored subchannel subscribed", false, { 1u, 2u }, { 1u }, {}, 2u, false },
		{ "an ignored subchannel not subscribed", false, { 1u, 2u }, { 1u }, {}, 5u, true },
		{ "no subscriptions, a message for subchannels", false, {}, { 1u }, {}, {}, false },
		{ "no subscriptions, a message for everybody", false, {}, {}, {}, {}, true },
		{ "pipe without subscriptions takes everything", true, {}, { 3u }, 5u, 2u, true },
		{ "pipe: a required subchannel not subscribed", true, { 1u, 2u }, {}, 5u, {}, false },
		{ "pipe leaves the ignored subchannel to the next router",
		  true,
		  { 1u, 2u },
		  { 1u },
		  {},
		  2u,
		  true },
		{ "pipe: no subchannel in common", true, { 1u, 2u }, { 3u }, {}, {}, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->consumerListener.dataConsumers.clear();

		auto* dataConsumer =
		  MakeDataConsumer("dc", { Direct, std::nullopt, {}, {}, false, c.subscribed }, 1000u, c.pipe);

		EXPECT_EQ(
		  dataConsumer->CanSendMessage(c.subchannels, c.requiredSubchannel, c.ignoredSubchannel),
		  c.accepted);
	}
}

// What SendMessage hands to the transport, and what it refuses (told to a given callback).
TEST_F(DataConsumerTest, SendMessage)
{
	struct Case
	{
		const char* name;
		Spec spec;
		bool pipe;
		size_t maxMessageSize;
		// Run on the new consumer before the send, to bring it into the state under test.
		std::function<void(RTC::DataConsumer*)> prepare;
		size_t payloadLength;
		Subchannels subchannels;
		std::optional<uint16_t> requiredSubchannel;
		bool sent;
		// The subchannels header of the sent message, when it has one.
		std::optional<Subchannels> header;
	};

	const Spec direct{ Direct };
	const Spec sctp{ Sctp, TestBodies::SctpStreamSpec{ 6u } };
	// The loop calls prepare for every case, and calling an empty std::function would throw, so
	// cases without preparation need this one.
	const auto none = [](RTC::DataConsumer*) {};

	// The first case is sent although a consumer without subscriptions would refuse subchannel 1
	// in CanSendMessage: SendMessage does not filter by subchannel, so that question has to be
	// asked before. On a pipe the header lists the message's subchannels, cut down to the
	// subscribed ones if there are subscriptions: { 1, 3 } becomes { 1 } for a consumer subscribed
	// to { 1 }.
	const Case cases[] = {
		{ "direct", direct, false, 8u, none, 8u, { 1u }, 3u, true, std::nullopt },
		{ "over the limit", direct, false, 8u, none, 9u, {}, {}, false, std::nullopt },
		{ "paused",
		  direct,
		  false,
		  8u,
		  [](auto* dc) { dc->DataProducerPaused(); },
		  1u,
		  {},
		  {},
		  false,
		  std::nullopt },
		{ "the SCTP association closed",
		  sctp,
		  false,
		  8u,
		  [](auto* dc) { dc->SctpAssociationClosed(); },
		  1u,
		  {},
		  {},
		  false,
		  std::nullopt },
		{ "a direct one does not mind the association",
		  direct,
		  false,
		  8u,
		  [](auto* dc) { dc->SctpAssociationClosed(); },
		  1u,
		  {},
		  {},
		  true,
		  std::nullopt },
		{ "pipe: the header carries the subchannels",
		  direct,
		  true,
		  100u,
		  none,
		  8u,
		  { 1u, 3u },
		  5u,
		  true,
		  Subchannels{ 1u, 3u } },
		{ "pipe: only the subscribed ones",
		  { Direct, std::nullopt, {}, {}, false, Subchannels{ 1u } },
		  true,
		  100u,
		  none,
		  8u,
		  { 1u, 3u },
		  {},
		  true,
		  Subchannels{ 1u } },
		{ "pipe: nothing to carry, no header",
		  direct,
		  true,
		  100u,
		  none,
		  8u,
		  {},
		  {},
		  true,
		  std::nullopt },
		// 8 bytes of payload and 12 of header.
		{ "pipe: the header counts toward the limit",
		  direct,
		  true,
		  19u,
		  none,
		  8u,
		  { 1u },
		  {},
		  false,
		  std::nullopt },
		{ "pipe: at the limit with the header",
		  direct,
		  true,
		  20u,
		  none,
		  8u,
		  { 1u },
		  {},
		  true,
		  Subchannels{ 1u } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->consumerListener.dataConsumers.clear();
		this->consumerListener.messages.clear();

		auto* dataConsumer = MakeDataConsumer("dc", c.spec, c.maxMessageSize, c.pipe);

		c.prepare(dataConsumer);

		const std::vector<uint8_t> payload(c.payloadLength, 0xABu);
		// A list rather than a single pair, so that a callback called twice or not at all is
		// noticed.
		std::vector<std::pair<bool, bool>> results;
		// SendMessage takes over the callback. It writes to the local results, which are checked
		// right after the call, so it has to run before SendMessage returns.
		auto onDone = std::make_unique<RTC::DataConsumer::SendCallback>(
		  [&results](bool sent, bool sctpSendBufferFull)
		  { results.emplace_back(sent, sctpSendBufferFull); });
		bool handed{ false };

		const std::string log = CaptureLog(
		  [&]
		  {
			  handed = dataConsumer->SendMessage(
			    Message(payload, 77u, 53u),
			    c.subchannels,
			    c.requiredSubchannel,
			    std::nullopt,
			    std::move(onDone));
		  });

		EXPECT_EQ(handed, c.sent);
		// Refused messages are reported through the callback as well, and none of these cases
		// counts as a full send buffer.
		EXPECT_EQ(results, (std::vector<std::pair<bool, bool>>{ { c.sent, false } }));
		EXPECT_EQ(dataConsumer->GetMessagesSent(), c.sent ? 1u : 0u);

		if (!c.sent)
		{
			EXPECT_TRUE(this->consumerListener.messages.empty());
			// The case name is part of the check: the size warning must be logged exactly for the
			// refused cases with "limit" in their name, and not for the paused or closed ones.
			// Keep that in mind when renaming a case.
			EXPECT_EQ(
			  log.find("message exceeds maxMessageSize value") != std::string::npos,
			  std::string(c.name).find("limit") != std::string::npos)
			  << log;

			continue;
		}

		ASSERT_EQ(this->consumerListener.messages.size(), 1u);

		auto message = Message(this->consumerListener.messages.front().payload);
		Subchannels decoded;
		std::optional<uint16_t> required;
		std::optional<uint16_t> ignored;

		// Decoding also takes the header off the message, so it has to come before the payload is
		// compared with the original one.
		EXPECT_EQ(
		  RTC::SubchannelsCodec::DecodeSubchannels(message, decoded, required, ignored),
		  c.header.has_value());
		EXPECT_EQ(message.GetPayload(), payload);
		// The byte counter includes the header: 8 bytes of payload sent on a pipe with subchannel
		// 1 count as 20.
		EXPECT_EQ(dataConsumer->GetBytesSent(), this->consumerListener.messages.front().payload.size());

		if (c.header)
		{
			EXPECT_EQ(decoded, *c.header);
			// The required subchannel travels in the header too, so that the receiving side can
			// still apply it.
			EXPECT_EQ(required, c.requiredSubchannel);
		}
	}

	// The limit's warning names the maximum first.
	this->consumerListener.dataConsumers.clear();

	// No callback is given here, so the warning in the log is the only trace of the refusal.
	auto* dataConsumer    = MakeDataConsumer("dc", direct, 8u);
	const std::string log = CaptureLog(
	  [&] {
		  dataConsumer->SendMessage(Message(std::vector<uint8_t>(9u)), {}, std::nullopt, std::nullopt);
	  });

	EXPECT_NE(
	  log.find("message exceeds maxMessageSize value [maxMessageSize:8, len:9]"), std::string::npos)
	  << log;
}

// "dataConsumer.send" goes through SendMessage and is answered by the transport's callback.
TEST_F(DataConsumerTest, SendRequest)
{
	struct Case
	{
		const char* name;
		Spec spec;
		Result result;
		bool paused;
		std::vector<uint8_t> data;
		std::string outcome;
		// Handed to the transport (and counted), whatever its result.
		bool handed;
	};

	const Spec sctp{ Sctp, TestBodies::SctpStreamSpec{ 6u } };
	const std::vector<uint8_t> four{ 1u, 2u, 3u, 4u };

	// The limit is 4 bytes, so the usual payload is exactly at it and the one of 5 bytes is over.
	// A failed send and a paused consumer give the same error text; only the handed flag tells
	// them apart. The oversized message and the direct consumer are refused with a TypeError
	// before anything reaches the transport.
	const Case cases[] = {
		{ "sent", sctp, Result::SENT, false, four, "accepted", true },
		{ "the send buffer full",
		  sctp,
		  Result::SEND_BUFFER_FULL,
		  false,
		  four,
		  "Error: sctpsendbufferfull",
		  true },
		{ "failed", sctp, Result::FAILED, false, four, "Error: message send failed", true },
		{ "paused", sctp, Result::SENT, true, four, "Error: message send failed", false },
		{ "over the limit",
		  sctp,
		  Result::SENT,
		  false,
		  { 1u, 2u, 3u, 4u, 5u },
		  "TypeError: given message exceeds maxMessageSize value [maxMessageSize:4, len:5]",
		  false },
		{ "direct",
		  { Direct },
		  Result::SENT,
		  false,
		  four,
		  "TypeError: invalid DataConsumer type",
		  false },
	};

	this->consumerListener.bufferedAmount = 1234u;

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->consumerListener.dataConsumers.clear();
		this->consumerListener.messages.clear();
		// The listener answers with this result when the message arrives, so it must be set before
		// the request.
		this->consumerListener.result = c.result;

		auto* dataConsumer = MakeDataConsumer("dc", c.spec, 4u);

		if (c.paused)
		{
			this->driver->Request(dataConsumer, "dc", Method::DATACONSUMER_PAUSE);
		}

		const auto* response = SendRequest(dataConsumer, c.data, 57u);

		EXPECT_EQ(ChannelDriver::Outcome(response), c.outcome);
		EXPECT_EQ(this->consumerListener.messages.size(), c.handed ? 1u : 0u);
		// A message counts as sent once it is handed over, even if the transport then reports a
		// failure.
		EXPECT_EQ(dataConsumer->GetMessagesSent(), c.handed ? 1u : 0u);

		if (response->accepted())
		{
			EXPECT_EQ(response->body_as_DataConsumer_SendResponse()->buffered_amount(), 1234u);
		}

		if (c.handed)
		{
			const auto& message = this->consumerListener.messages.front();

			// The stream id comes from the consumer's own parameters, the ppid and the data from
			// the request.
			EXPECT_EQ(message.streamId, 6u);
			EXPECT_EQ(message.ppid, 57u);
			EXPECT_EQ(message.payload, c.data);
		}
	}

	this->consumerListener.dataConsumers.clear();

	// Without a request body there is nothing to send, and the request is rejected instead of
	// sending an empty message.
	EXPECT_EQ(
	  ChannelDriver::Outcome(
	    this->driver->Request(MakeDataConsumer("dc", sctp), "dc", Method::DATACONSUMER_SEND)),
	  "TypeError: missing data");
}

TEST_F(DataConsumerTest, SubchannelRequests)
{
	auto* dataConsumer =
	  MakeDataConsumer("dc", { Direct, std::nullopt, {}, {}, false, Subchannels{ 9u } });

	struct Step
	{
		Method method;
		Subchannels values;
		std::string answer;
	};

	// The steps build on each other, starting from { 9 }. Setting replaces the whole set, so 9 is
	// gone and the double 5 is kept once. Adding 7 again or removing the absent 9 changes nothing
	// but is still accepted, and 0 is a subchannel like any other.
	const Step steps[] = {
		{ Method::DATACONSUMER_SET_SUBCHANNELS, { 5u, 5u, 7u }, "[5,7]" },
		{ Method::DATACONSUMER_ADD_SUBCHANNEL, { 7u }, "[5,7]" },
		{ Method::DATACONSUMER_ADD_SUBCHANNEL, { 1u }, "[1,5,7]" },
		{ Method::DATACONSUMER_REMOVE_SUBCHANNEL, { 9u }, "[1,5,7]" },
		{ Method::DATACONSUMER_REMOVE_SUBCHANNEL, { 5u }, "[1,7]" },
		{ Method::DATACONSUMER_ADD_SUBCHANNEL, { 0u }, "[0,1,7]" },
		{ Method::DATACONSUMER_SET_SUBCHANNELS, {}, "[]" },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(ChannelDriver::MethodName(step.method));

		EXPECT_EQ(SubchannelRequest(dataConsumer, step.method, step.values), step.answer);
	}

	// After being set to an empty list the consumer can still be subscribed anew, and the dump
	// shows the same set as the answer.
	EXPECT_EQ(SubchannelRequest(dataConsumer, Method::DATACONSUMER_ADD_SUBCHANNEL, { 3u }), "[3]");
	EXPECT_EQ(DumpSubchannels(dataConsumer), Subchannels{ 3u });

	for (const auto method : { Method::DATACONSUMER_SET_SUBCHANNELS,
	                           Method::DATACONSUMER_ADD_SUBCHANNEL,
	                           Method::DATACONSUMER_REMOVE_SUBCHANNEL })
	{
		// Searching backwards from position 0 can match only at the very start, so a result of 0
		// means that the text begins with this prefix. The rest of the message differs by method
		// and is left open.
		EXPECT_EQ(
		  ChannelDriver::Outcome(this->driver->Request(dataConsumer, "dc", method))
		    .rfind("TypeError: missing", 0),
		  0u)
		  << ChannelDriver::MethodName(method);
	}
}

// Pausing a data consumer tells nobody; the states of its data producer come as events, once.
TEST_F(DataConsumerTest, PauseAndDataProducerEvents)
{
	auto* dataConsumer = MakeDataConsumer("dc", { Direct });

	EXPECT_EQ(
	  ChannelDriver::Outcome(this->driver->Request(dataConsumer, "dc", Method::DATACONSUMER_PAUSE)),
	  "accepted");
	EXPECT_TRUE(Dump(dataConsumer)->paused());
	EXPECT_FALSE(dataConsumer->IsActive());
	EXPECT_EQ(
	  ChannelDriver::Outcome(this->driver->Request(dataConsumer, "dc", Method::DATACONSUMER_RESUME)),
	  "accepted");
	EXPECT_TRUE(dataConsumer->IsActive());
	// Checked before the data producer's events below, while the list must still be empty.
	EXPECT_TRUE(Events("dc").empty());

	// The second call in a row finds the state unchanged and must not emit another event; the four
	// calls here leave two events.
	dataConsumer->DataProducerPaused();
	dataConsumer->DataProducerPaused();
	EXPECT_FALSE(dataConsumer->IsActive());
	EXPECT_TRUE(Dump(dataConsumer)->data_producer_paused());
	dataConsumer->DataProducerResumed();
	dataConsumer->DataProducerResumed();
	EXPECT_TRUE(dataConsumer->IsActive());

	EXPECT_EQ(
	  Events("dc"),
	  (std::vector<Event>{ Event::DATACONSUMER_DATAPRODUCER_PAUSE,
	                       Event::DATACONSUMER_DATAPRODUCER_RESUME }));

	// The transport deletes it within the call.
	dataConsumer->DataProducerClosed();

	// The pointer is dangling from here on, so the checks go only through the listener, the
	// registrator and the channel, where the close event outlives the consumer.
	EXPECT_EQ(this->consumerListener.dataConsumers.count("dc"), 0u);
	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("dc"), nullptr);
	EXPECT_EQ(Events("dc").back(), Event::DATACONSUMER_DATAPRODUCER_CLOSE);
}

TEST_F(DataConsumerTest, BufferedAmountAndSctpEvents)
{
	auto* direct = MakeDataConsumer("direct", { Direct });
	auto* sctp   = MakeDataConsumer("sctp", { Sctp, TestBodies::SctpStreamSpec{ 6u } });

	this->consumerListener.bufferedAmount = 4321u;

	// Both requests are sent without a body, and the answer still names the type: a direct
	// consumer has no SCTP association whose buffer could be asked about.
	for (const auto method : { Method::DATACONSUMER_GET_BUFFERED_AMOUNT,
	                           Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD })
	{
		EXPECT_EQ(
		  ChannelDriver::Outcome(this->driver->Request(direct, "direct", method)),
		  "TypeError: invalid DataConsumer type");
	}

	const auto* response =
	  this->driver->Request(sctp, "sctp", Method::DATACONSUMER_GET_BUFFERED_AMOUNT);

	ASSERT_TRUE(response->accepted());
	EXPECT_EQ(response->body_as_DataConsumer_GetBufferedAmountResponse()->buffered_amount(), 4321u);

	response = this->driver->Request(
	  sctp,
	  "sctp",
	  Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  {
		  return std::make_pair(
		    FBS::Request::RequestBody::DataConsumer_SetBufferedAmountLowThresholdRequest,
		    FBS::DataConsumer::CreateSetBufferedAmountLowThresholdRequest(builder, 999u).Union());
	  });

	EXPECT_TRUE(response->accepted());
	// The threshold is passed on to the transport once, with the value from the request.
	EXPECT_EQ(this->consumerListener.setThresholds, std::vector<uint32_t>{ 999u });

	// Called directly, in place of the transport that owns the association.
	sctp->SctpAssociationBufferedAmountLow(555u);
	sctp->SctpAssociationSendBufferFull();

	EXPECT_EQ(
	  Events("sctp"),
	  (std::vector<Event>{ Event::DATACONSUMER_BUFFERED_AMOUNT_LOW,
	                       Event::DATACONSUMER_SCTP_SENDBUFFER_FULL }));

	const auto bufferedAmountLow =
	  this->channel->Notifications(Event::DATACONSUMER_BUFFERED_AMOUNT_LOW);

	// The notification carries the amount given with the event, 555, and not the 4321 that the
	// listener would answer if asked.
	ASSERT_EQ(bufferedAmountLow.size(), 1u);
	EXPECT_EQ(
	  bufferedAmountLow[0]->body_as_DataConsumer_BufferedAmountLowNotification()->buffered_amount(),
	  555u);
}

TEST_F(DataConsumerTest, Stats)
{
	auto* dataConsumer = MakeDataConsumer("dc", { Direct, std::nullopt, "chat", "json" });

	this->consumerListener.bufferedAmount = 7u;
	// Moves the test clock off its starting value. It advances only when told to, so the timestamp
	// can be compared exactly below.
	this->shared->AdvanceTimeMs(321u);

	// Two messages of 3 and 1 bytes, which gives the 2 messages and 4 bytes expected in the stats.
	dataConsumer->SendMessage(Message({ 1u, 2u, 3u }), {}, std::nullopt, std::nullopt);
	dataConsumer->SendMessage(Message({ 4u }), {}, std::nullopt, std::nullopt);

	const auto* response = this->driver->Request(dataConsumer, "dc", Method::DATACONSUMER_GET_STATS);

	ASSERT_TRUE(response->accepted());

	const auto* stats = response->body_as_DataConsumer_GetStatsResponse();

	EXPECT_EQ(stats->timestamp(), this->shared->GetTimeMs());
	EXPECT_EQ(stats->label()->str(), "chat");
	EXPECT_EQ(stats->protocol()->str(), "json");
	EXPECT_EQ(stats->messages_sent(), 2u);
	EXPECT_EQ(stats->bytes_sent(), 4u);
	EXPECT_EQ(stats->buffered_amount(), 7u);

	// A request meant for a data producer is answered with an error that names the method, not
	// silently dropped.
	EXPECT_EQ(
	  ChannelDriver::Outcome(this->driver->Request(dataConsumer, "dc", Method::DATAPRODUCER_DUMP)),
	  "Error: unknown method 'dataProducer.dump'");
}
