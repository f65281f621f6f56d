#ifndef QUORVENAL_RTC_DATA_PRODUCER_HPP
#define QUORVENAL_RTC_DATA_PRODUCER_HPP

#include "FBS/dataProducer_generated.h"
#include "RTC/DataChannelOptions.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SctpStreamParameters.hpp"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// The receiving end of one data channel on a transport: the messages of one SCTP stream
	// (type SCTP), or those that the host injects with "dataProducer.send" (type DIRECT, on a
	// direct transport). It counts them, drops them while paused and hands the others, with
	// their subchannels, to its transport for the router.
	class DataProducer : public Channel::ChannelSocket::RequestHandler,
	                     public Channel::ChannelSocket::NotificationHandler
	{
	 public:
		using Type = RTC::DataChannelOptions::Type;

		// Implemented by the owning transport.
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			// Bytes that came over the channel, counted even while paused.
			virtual void OnDataProducerReceiveData(RTC::DataProducer* dataProducer, size_t len) = 0;
			virtual void OnDataProducerMessageReceived(
			  RTC::DataProducer* dataProducer,
			  RTC::SCTP::Message message,
			  const std::vector<uint16_t>& subchannels,
			  std::optional<uint16_t> requiredSubchannel,
			  std::optional<uint16_t> ignoredSubchannel)                        = 0;
			virtual void OnDataProducerPaused(RTC::DataProducer* dataProducer)  = 0;
			virtual void OnDataProducerResumed(RTC::DataProducer* dataProducer) = 0;
		};

	 public:
		// Throws QuorvenalTypeError on invalid parameters; registers `id` as request and
		// notification handler.
		DataProducer(
		  SharedInterface* shared,
		  const std::string& id,
		  size_t maxMessageSize,
		  Listener* listener,
		  const FBS::DataProducer::ProduceDataRequest* data);
		~DataProducer() override;

		DataProducer(const DataProducer&)            = delete;
		DataProducer& operator=(const DataProducer&) = delete;

	 public:
		flatbuffers::Offset<FBS::DataProducer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::DataProducer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) const;
		// A message of the producer's SCTP stream (its subchannels header already removed).
		void ReceiveMessage(
		  RTC::SCTP::Message message,
		  const std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel);

		const std::string& GetId() const
		{
			return this->id;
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
		bool IsPaused() const
		{
			return this->paused;
		}
		uint64_t GetMessagesReceived() const
		{
			return this->messagesReceived;
		}
		uint64_t GetBytesReceived() const
		{
			return this->bytesReceived;
		}

	 private:
		void HandleSend(const Channel::ChannelNotification* notification);

		/* Pure virtual methods inherited from Channel::ChannelSocket::RequestHandler. */
	 public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Pure virtual methods inherited from Channel::ChannelSocket::NotificationHandler. */
	 public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

	 private:
		std::string id;
		SharedInterface* shared{ nullptr };
		size_t maxMessageSize{ 0u };
		Listener* listener{ nullptr };
		const RTC::DataChannelOptions options;
		bool paused{ false };
		uint64_t messagesReceived{ 0u };
		uint64_t bytesReceived{ 0u };
	};
} // namespace RTC

#endif
