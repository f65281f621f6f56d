/*
 * Lets tests build data producers and data consumers on a captured channel and read back what
 * these reported. A Spec is serialized into a request body, which the constructor reads, and the
 * new object gets one of two shared listeners that append their calls to vectors in order. The
 * fixture owns the data producers, while the consumer listener owns the data consumers so that it
 * can delete one from within a callback. The driver wraps the channel, so it is made after the
 * base SetUp() and dropped before the base TearDown().
 */
#ifndef QUORVENAL_TEST_DATA_CHANNEL_FIXTURE_HPP
#define QUORVENAL_TEST_DATA_CHANNEL_FIXTURE_HPP

#include "RTC/DataConsumer.hpp"
#include "RTC/DataProducer.hpp"
#include "test/RTC/ChannelDriver.hpp"
#include "test/RTC/DataChannelTestBodies.hpp"
#include "test/RTC/ProducerFixture.hpp"
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One data message as a listener saw it.
struct ReceivedMessage
{
	uint16_t streamId;
	uint32_t ppid;
	std::vector<uint8_t> payload;
	std::vector<uint16_t> subchannels;
	std::optional<uint16_t> requiredSubchannel;
	std::optional<uint16_t> ignoredSubchannel;
};

// One instance serves all data producers of a fixture and drops the pointer it is given, so
// records of several data producers are mixed in call order and do not tell which one made the
// call.
class RecordingDataProducerListener : public RTC::DataProducer::Listener
{
 public:
	void OnDataProducerReceiveData(RTC::DataProducer* /*dataProducer*/, size_t len) override
	{
		this->receivedData.push_back(len);
	}
	void OnDataProducerMessageReceived(
	  RTC::DataProducer* /*dataProducer*/,
	  RTC::SCTP::Message message,
	  const std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel) override
	{
		// The values follow the field order of ReceivedMessage. The last two have the same type,
		// so swapping those fields there would swap the records without a compile error.
		this->messages.push_back({ message.GetStreamId(),
		                           message.GetPayloadProtocolId(),
		                           message.GetPayload(),
		                           subchannels,
		                           requiredSubchannel,
		                           ignoredSubchannel });
	}
	void OnDataProducerPaused(RTC::DataProducer* /*dataProducer*/) override
	{
		this->calls.emplace_back("paused");
	}
	void OnDataProducerResumed(RTC::DataProducer* /*dataProducer*/) override
	{
		this->calls.emplace_back("resumed");
	}

 public:
	std::vector<size_t> receivedData;
	std::vector<ReceivedMessage> messages;
	std::vector<std::string> calls;
};

// A transport's side of data consumers: it records what they send and answers each send as
// `result` says; it owns the data consumers and deletes one when its data producer closes.
class RecordingDataConsumerListener : public RTC::DataConsumer::Listener
{
 public:
	enum class Result
	{
		SENT,
		SEND_BUFFER_FULL,
		FAILED
	};

 public:
	void OnDataConsumerSendMessage(
	  RTC::DataConsumer* /*dataConsumer*/,
	  RTC::SCTP::Message message,
	  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone) override
	{
		// Recorded before the answer and whatever `result` says, so a failed send is listed too.
		// The empty braces leave the subchannels empty and both optionals unset, as this callback
		// is given none of them.
		this->messages.push_back(
		  { message.GetStreamId(), message.GetPayloadProtocolId(), message.GetPayload(), {}, {}, {} });

		// The two flags are "sent" and "buffer full": SENT answers (true, false), SEND_BUFFER_FULL
		// (false, true) and FAILED (false, false). The answer comes before this method returns,
		// and a null callback is skipped.
		if (onDone)
		{
			(*onDone)(this->result == Result::SENT, this->result == Result::SEND_BUFFER_FULL);
		}
	}
	uint32_t OnDataConsumerNeedBufferedAmount(RTC::DataConsumer* /*dataConsumer*/) override
	{
		return this->bufferedAmount;
	}
	uint32_t
	OnDataConsumerNeedBufferedAmountLowThreshold(RTC::DataConsumer* /*dataConsumer*/) override
	{
		// Counted so that a test can see whether the threshold was asked for at all, which the
		// returned value alone does not show.
		++this->thresholdQueries;

		return this->bufferedAmountLowThreshold;
	}
	void OnDataConsumerSetBufferedAmountLowThreshold(
	  RTC::DataConsumer* /*dataConsumer*/, uint32_t threshold) override
	{
		// Only recorded: `bufferedAmountLowThreshold` keeps what the test gave it, so a later
		// query does not return this value.
		this->setThresholds.push_back(threshold);
	}
	void OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer) override
	{
		// Destroys the data consumer that is making this call, so nothing may touch it afterwards,
		// neither here nor in the caller.
		this->dataConsumers.erase(dataConsumer->GetId());
	}

 public:
	Result result{ Result::SENT };
	uint32_t bufferedAmount{ 0u };
	uint32_t bufferedAmountLowThreshold{ 0u };
	size_t thresholdQueries{ 0u };
	std::vector<ReceivedMessage> messages;
	std::vector<uint32_t> setThresholds;
	std::map<std::string, std::unique_ptr<RTC::DataConsumer>> dataConsumers;
};

// Data producers and data consumers on the capturing channel, with recording listeners; warnings
// of tag message on.
class DataChannelFixture : public ProducerFixture
{
 protected:
	using Method = FBS::Request::RequestMethod;
	using Event  = FBS::Notification::NotificationEvent;
	using Spec   = TestBodies::DataChannelSpec;

	// Values for the `type` of a Spec. A default Spec already has 1, the value of Direct, so a
	// test must set Sctp itself.
	static constexpr uint8_t Sctp{ 0u };
	static constexpr uint8_t Direct{ 1u };

	void SetUp() override
	{
		ProducerFixture::SetUp();

		Settings::configuration.logTags.message = true;

		this->driver = std::make_unique<ChannelDriver>(this->channel.get());
	}

	void TearDown() override
	{
		// Undoes SetUp() in reverse: these objects and the driver were built with raw pointers
		// from the base fixture, so they go before its TearDown().
		this->dataProducers.clear();
		this->consumerListener.dataConsumers.clear();
		this->driver.reset();

		ProducerFixture::TearDown();
	}

	RTC::DataProducer*
	MakeDataProducer(const std::string& id, const Spec& spec, size_t maxMessageSize = 262144u)
	{
		const auto body = TestBodies::ProduceDataRequestBody(id, spec);

		// The right side runs first, so a constructor that throws leaves the map as it was.
		// Reusing an id destroys the earlier data producer and leaves pointers to it dangling.
		this->dataProducers[id] = std::make_unique<RTC::DataProducer>(
		  this->shared.get(), id, maxMessageSize, &this->producerListener, body.Get());

		return this->dataProducers[id].get();
	}

	RTC::DataConsumer* MakeDataConsumer(
	  const std::string& id,
	  const Spec& spec,
	  size_t maxMessageSize = 262144u,
	  bool transportIsPipe  = false)
	{
		// The body is a local so that it outlives the constructor call that reads it. Its data
		// producer id is the same "dataProducer" that the constructor gets.
		const auto body = TestBodies::ConsumeDataRequestBody(id, "dataProducer", spec);

		this->consumerListener.dataConsumers[id] = std::make_unique<RTC::DataConsumer>(
		  this->shared.get(),
		  id,
		  "dataProducer",
		  &this->consumerListener,
		  body.Get(),
		  maxMessageSize,
		  transportIsPipe);

		return this->consumerListener.dataConsumers[id].get();
	}

	// The TypeError text of a constructor, "" when it succeeded.
	template <class Make> static std::string ConstructionError(Make&& make)
	{
		try
		{
			// Only QuorvenalTypeError becomes text; an exception of another type leaves this
			// helper and fails the test.
			make();
		}
		catch (const QuorvenalTypeError& error)
		{
			return error.what();
		}

		return "";
	}

	// The events written so far for that handler id, in order.
	std::vector<Event> Events(const std::string& handlerId) const
	{
		std::vector<Event> events;

		for (const auto& message : this->channel->messages)
		{
			// Gives null when the message holds something other than a notification, such as a
			// response, and the test below skips those.
			const auto* notification = FBS::Message::GetMessage(message.data())->data_as_Notification();

			if (notification && notification->handler_id()->str() == handlerId)
			{
				events.push_back(notification->event());
			}
		}

		return events;
	}

	static RTC::SCTP::Message
	Message(const std::vector<uint8_t>& payload, uint16_t streamId = 0u, uint32_t ppid = 51u)
	{
		return { streamId, ppid, payload };
	}

 protected:
	std::unique_ptr<ChannelDriver> driver;
	RecordingDataProducerListener producerListener;
	RecordingDataConsumerListener consumerListener;
	// Declared after `producerListener`, so it is destroyed first and the data producers do not
	// outlive the listener they point to.
	std::map<std::string, std::unique_ptr<RTC::DataProducer>> dataProducers;
};

#endif
