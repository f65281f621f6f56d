#ifndef QUORVENAL_RTC_DATA_CONSUMER_HPP
#define QUORVENAL_RTC_DATA_CONSUMER_HPP

#include "FBS/dataConsumer_generated.h"
#include "RTC/DataChannelOptions.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SctpStreamParameters.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// The sending end of one data channel on a transport: it takes the messages of one data
	// producer that pass its filters (its own and its producer's state, the SCTP association,
	// its subchannel subscriptions), enforces the maximum message size and hands them to its
	// transport, for one SCTP stream (type SCTP) or for the host (type DIRECT).
	class DataConsumer : public Channel::ChannelSocket::RequestHandler
	{
	 public:
		using Type = RTC::DataChannelOptions::Type;
		// Told once whether the transport sent (or queued) the message, and otherwise whether it
		// failed for a full SCTP send buffer.
		using SendCallback = std::function<void(bool sent, bool sctpSendBufferFull)>;

		// Implemented by the owning transport.
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			// Calls `onDone`, when given, before returning.
			virtual void OnDataConsumerSendMessage(
			  RTC::DataConsumer* dataConsumer,
			  RTC::SCTP::Message message,
			  std::unique_ptr<SendCallback> onDone) = 0;
			// The SCTP stream's buffered amount and its low threshold, 0 without an association.
			virtual uint32_t OnDataConsumerNeedBufferedAmount(RTC::DataConsumer* dataConsumer) = 0;
			virtual uint32_t
			OnDataConsumerNeedBufferedAmountLowThreshold(RTC::DataConsumer* dataConsumer) = 0;
			virtual void OnDataConsumerSetBufferedAmountLowThreshold(
			  RTC::DataConsumer* dataConsumer, uint32_t threshold) = 0;
			// The data producer closed: the listener deletes the data consumer within this call.
			virtual void OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer) = 0;
		};

	 public:
		// Throws QuorvenalTypeError on invalid parameters; registers `id` as request handler.
		DataConsumer(
		  SharedInterface* shared,
		  const std::string& id,
		  const std::string& dataProducerId,
		  Listener* listener,
		  const FBS::DataConsumer::ConsumeDataRequest* data,
		  size_t maxMessageSize,
		  bool transportIsPipe);
		~DataConsumer() override;

		DataConsumer(const DataConsumer&)            = delete;
		DataConsumer& operator=(const DataConsumer&) = delete;

	 public:
		// Both ask the listener for the buffered amount.
		flatbuffers::Offset<FBS::DataConsumer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder);
		flatbuffers::Offset<FBS::DataConsumer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

		/* Called by the router. */
	 public:
		void DataProducerPaused();
		void DataProducerResumed();
		// Emits the data-producer-close event, then hands itself to the listener, which deletes
		// it.
		void DataProducerClosed();
		bool IsActive() const
		{
			// clang-format off
			return (
				!this->paused &&
				!this->dataProducerPaused &&
				!this->dataProducerClosed &&
				(this->options.type == Type::DIRECT || !this->sctpAssociationClosed)
			);
			// clang-format on
		}
		// Whether the subscriptions take a message for those subchannels.
		bool CanSendMessage(
		  const std::vector<uint16_t>& messageSubchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel) const;
		// True when the message went to the transport. `onDone`, when given, is called once
		// before returning.
		bool SendMessage(
		  RTC::SCTP::Message message,
		  const std::vector<uint16_t>& messageSubchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel,
		  std::unique_ptr<SendCallback> onDone = nullptr);

		/* Called by the transport. */
	 public:
		void SctpAssociationClosed();
		void SctpAssociationBufferedAmountLow(uint32_t bufferedAmount) const;
		void SctpAssociationSendBufferFull() const;

	 public:
		const std::string& GetId() const
		{
			return this->id;
		}
		const std::string& GetDataProducerId() const
		{
			return this->dataProducerId;
		}
		Type GetType() const
		{
			return this->options.type;
		}
		// Meaningful for type SCTP only.
		const RTC::SctpStreamParameters& GetSctpStreamParameters() const
		{
			return this->options.sctpStreamParameters;
		}
		// The stream id its messages carry: 0 for type DIRECT.
		uint16_t GetStreamId() const
		{
			return this->options.type == Type::SCTP ? this->options.sctpStreamParameters.GetStreamId()
			                                        : uint16_t{ 0u };
		}
		bool IsPaused() const
		{
			return this->paused;
		}
		bool IsDataProducerPaused() const
		{
			return this->dataProducerPaused;
		}
		uint64_t GetMessagesSent() const
		{
			return this->messagesSent;
		}
		uint64_t GetBytesSent() const
		{
			return this->bytesSent;
		}

	 private:
		void HandleSend(Channel::ChannelRequest* request);
		std::vector<uint16_t> GetSubchannels() const;
		// Replies with a body that lists the subscriptions, built by `create`.
		template <class Create>
		void AcceptWithSubchannels(
		  Channel::ChannelRequest* request, FBS::Response::ResponseBody bodyType, Create create) const;
		void EmitNotification(FBS::Notification::NotificationEvent event) const;

		/* Pure virtual methods inherited from Channel::ChannelSocket::RequestHandler. */
	 public:
		void HandleRequest(Channel::ChannelRequest* request) override;

	 private:
		std::string id;
		std::string dataProducerId;
		SharedInterface* shared{ nullptr };
		Listener* listener{ nullptr };
		size_t maxMessageSize{ 0u };
		// A pipe transport carries the subchannels on to the next router in the header.
		bool transportIsPipe{ false };
		const RTC::DataChannelOptions options;
		Utils::UnorderedSet<uint16_t> subchannels;
		bool sctpAssociationClosed{ false };
		bool paused{ false };
		bool dataProducerPaused{ false };
		bool dataProducerClosed{ false };
		uint64_t messagesSent{ 0u };
		uint64_t bytesSent{ 0u };
	};
} // namespace RTC

#endif
