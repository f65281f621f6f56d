// Takes in data messages by two paths, the host's send notification and ReceiveMessage, adds both
// to the same counters and passes them to the listener unless the producer is paused. Channel
// requests dump the state, report the counters and switch the paused flag, which both paths read.
// The channel reaches the object through its id, so the constructor registers it once the fields
// are set and the destructor unregisters it.
#define QV_CLASS "RTC::DataProducer"

#include "RTC/DataProducer.hpp"
#include "FBS/message_generated.h"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	// The class declares options before paused, so the initial flag can be read from the parsed
	// options; swapping the two members would read an unset value. If parsing throws,
	// RegisterHandler is not reached and no handler for a dead object stays behind.
	DataProducer::DataProducer(
	  SharedInterface* shared_,
	  const std::string& id_,
	  size_t maxMessageSize_,
	  Listener* listener_,
	  const FBS::DataProducer::ProduceDataRequest* data)
	    : id(id_), shared(shared_), maxMessageSize(maxMessageSize_), listener(listener_),
	      options(data), paused(this->options.paused)
	{
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, this);
	}

	DataProducer::~DataProducer()
	{
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	flatbuffers::Offset<FBS::DataProducer::DumpResponse>
	DataProducer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// A flatbuffers table cannot be started while another is open, so the nested stream
		// parameters are finished first. For other types the offset stays 0 and the field is left
		// out of the table.
		flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> sctpStreamParametersOffset;

		if (this->options.type == Type::SCTP)
		{
			sctpStreamParametersOffset = this->options.sctpStreamParameters.FillBuffer(builder);
		}

		return FBS::DataProducer::CreateDumpResponseDirect(
		  builder,
		  this->id.c_str(),
		  static_cast<FBS::DataProducer::Type>(this->options.type),
		  sctpStreamParametersOffset,
		  this->options.label.c_str(),
		  this->options.protocol.c_str(),
		  this->paused);
	}

	flatbuffers::Offset<FBS::DataProducer::GetStatsResponse>
	DataProducer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::DataProducer::CreateGetStatsResponseDirect(
		  builder,
		  this->shared->GetTimeMs(),
		  this->options.label.c_str(),
		  this->options.protocol.c_str(),
		  this->messagesReceived,
		  this->bytesReceived);
	}

	void DataProducer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::DATAPRODUCER_DUMP:
		{
			const auto dumpOffset = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::DataProducer_DumpResponse, dumpOffset);

			break;
		}

		case Channel::ChannelRequest::Method::DATAPRODUCER_GET_STATS:
		{
			const auto statsOffset = FillBufferStats(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::DataProducer_GetStatsResponse, statsOffset);

			break;
		}

		case Channel::ChannelRequest::Method::DATAPRODUCER_PAUSE:
		{
			// A repeated pause is accepted but not passed on, so the listener hears of real
			// changes only. The flag is set first, so IsPaused() already gives the new value
			// inside the callback.
			if (!this->paused)
			{
				this->paused = true;

				this->listener->OnDataProducerPaused(this);
			}

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::DATAPRODUCER_RESUME:
		{
			if (this->paused)
			{
				this->paused = false;

				this->listener->OnDataProducerResumed(this);
			}

			request->Accept();

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown method '%s'", request->methodName);
		}
		}
	}

	void DataProducer::HandleNotification(Channel::ChannelNotification* notification)
	{
		switch (notification->event)
		{
		case Channel::ChannelNotification::Event::DATAPRODUCER_SEND:
		{
			HandleSend(notification);

			break;
		}

		default:
		{
			QV_ERROR("unknown event '%s'", notification->eventName);
		}
		}
	}

	void DataProducer::HandleSend(const Channel::ChannelNotification* notification)
	{
		const auto* body = notification->data->body_as_DataProducer_SendNotification();

		if (!body || !body->data())
		{
			QV_THROW_TYPE_ERROR("missing data");
		}

		const auto* data = body->data();

		// Both checks precede the counters, so a rejected message is not counted. The limit is
		// inclusive: with maxMessageSize 1000, 1000 bytes pass and 1001 throw.
		if (data->size() > this->maxMessageSize)
		{
			QV_THROW_TYPE_ERROR(
			  "given message exceeds maxMessageSize value [maxMessageSize:%zu, len:%zu]",
			  this->maxMessageSize,
			  static_cast<size_t>(data->size()));
		}

		std::vector<uint16_t> subchannels;

		if (body->subchannels())
		{
			subchannels.assign(body->subchannels()->begin(), body->subchannels()->end());
		}

		const std::optional<uint16_t> requiredSubchannel = body->required_subchannel();
		const std::optional<uint16_t> ignoredSubchannel  = body->ignored_subchannel();
		const uint16_t streamId                          = this->options.type == Type::SCTP
		                                                     ? this->options.sctpStreamParameters.GetStreamId()
		                                                     : uint16_t{ 0u };
		const size_t len                                 = data->size();

		// The payload is copied out of the notification, so the message owns its bytes and can be
		// moved on.
		RTC::SCTP::Message message(
		  streamId, body->ppid(), std::vector<uint8_t>(data->begin(), data->end()));

		this->messagesReceived++;
		this->bytesReceived += len;

		if (!this->paused)
		{
			this->listener->OnDataProducerMessageReceived(
			  this, std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);
		}

		// Runs while paused too: 50 bytes sent to a paused producer raise the counters by 1 and 50
		// and are reported here, though no message is forwarded.
		this->listener->OnDataProducerReceiveData(this, len);
	}

	void DataProducer::ReceiveMessage(
	  RTC::SCTP::Message message,
	  const std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel)
	{
		this->messagesReceived++;
		// The length has to be read before the message is moved into the listener call.
		this->bytesReceived += message.GetPayloadLength();

		if (this->paused)
		{
			return;
		}

		this->listener->OnDataProducerMessageReceived(
		  this, std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);
	}
} // namespace RTC
