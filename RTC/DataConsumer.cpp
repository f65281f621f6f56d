// Passes messages from a data producer, or from the host through a channel request, to the owning
// transport while tracking pause, close and subscription state. CanSendMessage() weighs a message
// against the subscriptions; SendMessage() then checks IsActive(), encodes the subchannels for a
// pipe, enforces the size limit and counts the message. SendMessage() does not consult
// CanSendMessage(), so a caller that wants filtering has to ask first. Requests, producer events
// and association events change the flags that IsActive() reads, and nothing may use the object
// after DataProducerClosed().
#define QV_CLASS "RTC::DataConsumer"

#include "RTC/DataConsumer.hpp"
#include "RTC/SubchannelsCodec.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	// `options` is declared before `paused`, which is initialized from it, so that member order
	// has to stay. Registration comes last: a throw while reading the request leaves no handler
	// behind under this id.
	DataConsumer::DataConsumer(
	  SharedInterface* shared_,
	  const std::string& id_,
	  const std::string& dataProducerId_,
	  Listener* listener_,
	  const FBS::DataConsumer::ConsumeDataRequest* data,
	  size_t maxMessageSize_,
	  bool transportIsPipe_)
	    : id(id_), dataProducerId(dataProducerId_), shared(shared_), listener(listener_),
	      maxMessageSize(maxMessageSize_), transportIsPipe(transportIsPipe_), options(data),
	      paused(this->options.paused)
	{
		if (data->subchannels())
		{
			for (const auto subchannel : *data->subchannels())
			{
				this->subchannels.insert(subchannel);
			}
		}

		this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, nullptr);
	}

	DataConsumer::~DataConsumer()
	{
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	flatbuffers::Offset<FBS::DataConsumer::DumpResponse>
	DataConsumer::FillBuffer(flatbuffers::FlatBufferBuilder& builder)
	{
		// FlatBuffers needs nested objects finished before the table that holds them is started,
		// so the stream parameters are written first. For type DIRECT the offset stays null, which
		// leaves the field out, and the threshold is reported as 0.
		flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> sctpStreamParametersOffset;
		uint32_t bufferedAmountLowThreshold{ 0u };

		if (this->options.type == Type::SCTP)
		{
			sctpStreamParametersOffset = this->options.sctpStreamParameters.FillBuffer(builder);
			bufferedAmountLowThreshold =
			  this->listener->OnDataConsumerNeedBufferedAmountLowThreshold(this);
		}

		const auto subchannelsVector = GetSubchannels();

		return FBS::DataConsumer::CreateDumpResponseDirect(
		  builder,
		  this->id.c_str(),
		  this->dataProducerId.c_str(),
		  static_cast<FBS::DataProducer::Type>(this->options.type),
		  sctpStreamParametersOffset,
		  this->options.label.c_str(),
		  this->options.protocol.c_str(),
		  this->listener->OnDataConsumerNeedBufferedAmount(this),
		  bufferedAmountLowThreshold,
		  this->paused,
		  this->dataProducerPaused,
		  &subchannelsVector);
	}

	flatbuffers::Offset<FBS::DataConsumer::GetStatsResponse>
	DataConsumer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		return FBS::DataConsumer::CreateGetStatsResponseDirect(
		  builder,
		  this->shared->GetTimeMs(),
		  this->options.label.c_str(),
		  this->options.protocol.c_str(),
		  this->messagesSent,
		  this->bytesSent,
		  this->listener->OnDataConsumerNeedBufferedAmount(this));
	}

	std::vector<uint16_t> DataConsumer::GetSubchannels() const
	{
		return { this->subchannels.begin(), this->subchannels.end() };
	}

	// `create` is a generated function taking the builder and a pointer to a vector, so the list
	// is a named local that outlives the call. Callers change the set first, and the reply thus
	// shows the resulting subscriptions.
	template <class Create>
	void DataConsumer::AcceptWithSubchannels(
	  Channel::ChannelRequest* request, FBS::Response::ResponseBody bodyType, Create create) const
	{
		auto& builder              = Channel::ChannelRequest::GetBufferBuilder();
		const auto subchannelsList = GetSubchannels();

		request->AcceptWithBody(bodyType, create(builder, &subchannelsList).Union());
	}

	// A request that throws has changed nothing, because its type and body are checked before any
	// state is touched.
	void DataConsumer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::DATACONSUMER_DUMP:
		{
			const auto dumpOffset = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::DataConsumer_DumpResponse, dumpOffset);

			break;
		}

		case Channel::ChannelRequest::Method::DATACONSUMER_GET_STATS:
		{
			const auto statsOffset = FillBufferStats(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::DataConsumer_GetStatsResponse, statsOffset);

			break;
		}

		// Neither tells anybody: the router skips a paused data consumer.
		case Channel::ChannelRequest::Method::DATACONSUMER_PAUSE:
		{
			this->paused = true;

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::DATACONSUMER_RESUME:
		{
			this->paused = false;

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::DATACONSUMER_GET_BUFFERED_AMOUNT:
		{
			if (this->options.type != Type::SCTP)
			{
				QV_THROW_TYPE_ERROR("invalid DataConsumer type");
			}

			auto& builder             = Channel::ChannelRequest::GetBufferBuilder();
			const auto responseOffset = FBS::DataConsumer::CreateGetBufferedAmountResponse(
			  builder, this->listener->OnDataConsumerNeedBufferedAmount(this));

			request->Accept(
			  FBS::Response::ResponseBody::DataConsumer_GetBufferedAmountResponse, responseOffset);

			break;
		}

		case Channel::ChannelRequest::Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD:
		{
			if (this->options.type != Type::SCTP)
			{
				QV_THROW_TYPE_ERROR("invalid DataConsumer type");
			}

			const auto* body = request->data->body_as_DataConsumer_SetBufferedAmountLowThresholdRequest();

			if (!body)
			{
				QV_THROW_TYPE_ERROR("missing threshold");
			}

			this->listener->OnDataConsumerSetBufferedAmountLowThreshold(this, body->threshold());

			request->Accept();

			break;
		}

		case Channel::ChannelRequest::Method::DATACONSUMER_SEND:
		{
			HandleSend(request);

			break;
		}

		case Channel::ChannelRequest::Method::DATACONSUMER_SET_SUBCHANNELS:
		{
			const auto* body = request->data->body_as_DataConsumer_SetSubchannelsRequest();

			if (!body || !body->subchannels())
			{
				QV_THROW_TYPE_ERROR("missing subchannels");
			}

			// Replaces the set instead of merging: {1, 2} followed by a request for {2, 3, 3}
			// leaves {2, 3}. An empty list is valid and drops every subscription, after which a
			// pipe data consumer forwards everything.
			this->subchannels.clear();

			for (const auto subchannel : *body->subchannels())
			{
				this->subchannels.insert(subchannel);
			}

			AcceptWithSubchannels(
			  request,
			  FBS::Response::ResponseBody::DataConsumer_SetSubchannelsResponse,
			  FBS::DataConsumer::CreateSetSubchannelsResponseDirect);

			break;
		}

		case Channel::ChannelRequest::Method::DATACONSUMER_ADD_SUBCHANNEL:
		{
			const auto* body = request->data->body_as_DataConsumer_AddSubchannelRequest();

			if (!body)
			{
				QV_THROW_TYPE_ERROR("missing subchannel");
			}

			this->subchannels.insert(body->subchannel());

			AcceptWithSubchannels(
			  request,
			  FBS::Response::ResponseBody::DataConsumer_AddSubchannelResponse,
			  FBS::DataConsumer::CreateAddSubchannelResponseDirect);

			break;
		}

		case Channel::ChannelRequest::Method::DATACONSUMER_REMOVE_SUBCHANNEL:
		{
			const auto* body = request->data->body_as_DataConsumer_RemoveSubchannelRequest();

			if (!body)
			{
				QV_THROW_TYPE_ERROR("missing subchannel");
			}

			const auto it = this->subchannels.find(body->subchannel());

			// Removing a subchannel that is not subscribed is no error; the reply lists the
			// unchanged set.
			if (it != this->subchannels.end())
			{
				this->subchannels.unordered_erase(it);
			}

			AcceptWithSubchannels(
			  request,
			  FBS::Response::ResponseBody::DataConsumer_RemoveSubchannelResponse,
			  FBS::DataConsumer::CreateRemoveSubchannelResponseDirect);

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown method '%s'", request->methodName);
		}
		}
	}

	// Sends a message from the host past the subscriptions, with no subchannels, none required and
	// none ignored. The state checks in SendMessage() still apply, so on a paused data consumer
	// the request fails.
	void DataConsumer::HandleSend(Channel::ChannelRequest* request)
	{
		if (this->options.type != Type::SCTP)
		{
			QV_THROW_TYPE_ERROR("invalid DataConsumer type");
		}

		const auto* body = request->data->body_as_DataConsumer_SendRequest();

		if (!body || !body->data())
		{
			QV_THROW_TYPE_ERROR("missing data");
		}

		const auto* data = body->data();

		// A message of exactly maxMessageSize passes. Testing here gives the host a precise error,
		// where the same test in SendMessage() would surface only as the generic failure below.
		if (data->size() > this->maxMessageSize)
		{
			QV_THROW_TYPE_ERROR(
			  "given message exceeds maxMessageSize value [maxMessageSize:%zu, len:%zu]",
			  this->maxMessageSize,
			  static_cast<size_t>(data->size()));
		}

		// The transport answers through it before SendMessage() returns, so the request is
		// still alive.
		auto onDone = std::make_unique<SendCallback>(
		  [this, request](bool sent, bool sctpSendBufferFull)
		  {
			  // When SendMessage() itself refuses the message, both flags are false and the last
			  // branch answers.
			  if (sent)
			  {
				  auto& builder             = Channel::ChannelRequest::GetBufferBuilder();
				  const auto responseOffset = FBS::DataConsumer::CreateSendResponse(
				    builder, this->listener->OnDataConsumerNeedBufferedAmount(this));

				  request->Accept(FBS::Response::ResponseBody::DataConsumer_SendResponse, responseOffset);
			  }
			  else if (sctpSendBufferFull)
			  {
				  request->Error("sctpsendbufferfull");
			  }
			  else
			  {
				  request->Error("message send failed");
			  }
		  });

		RTC::SCTP::Message message(
		  this->options.sctpStreamParameters.GetStreamId(),
		  body->ppid(),
		  std::vector<uint8_t>(data->begin(), data->end()));

		SendMessage(std::move(message), {}, std::nullopt, std::nullopt, std::move(onDone));
	}

	// A repeated pause is dropped, so the host gets one event per change. This flag is separate
	// from `paused`: a resumed producer does not undo a pause requested on the data consumer
	// itself.
	void DataConsumer::DataProducerPaused()
	{
		if (this->dataProducerPaused)
		{
			return;
		}

		this->dataProducerPaused = true;

		EmitNotification(FBS::Notification::NotificationEvent::DATACONSUMER_DATAPRODUCER_PAUSE);
	}

	void DataConsumer::DataProducerResumed()
	{
		if (!this->dataProducerPaused)
		{
			return;
		}

		this->dataProducerPaused = false;

		EmitNotification(FBS::Notification::NotificationEvent::DATACONSUMER_DATAPRODUCER_RESUME);
	}

	// The flag is set first, so IsActive() is already false while the host and the listener are
	// told. The event has to precede the listener call because it needs this object's id.
	void DataConsumer::DataProducerClosed()
	{
		this->dataProducerClosed = true;

		EmitNotification(FBS::Notification::NotificationEvent::DATACONSUMER_DATAPRODUCER_CLOSE);

		// This object is deleted within the call.
		this->listener->OnDataConsumerDataProducerClosed(this);
	}

	// Tests the required subchannel, then the ignored one, then the overlap. Off a pipe and
	// subscribed to {1, 2}, a message for {2, 5} passes and one for {5} does not; with 1 ignored,
	// even {2} is refused. Meeting the requirement is not enough: a message for {5} that requires
	// 1 still fails the overlap.
	bool DataConsumer::CanSendMessage(
	  const std::vector<uint16_t>& messageSubchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel) const
	{
		// Without subscriptions a pipe data consumer forwards everything: the next router
		// filters on the header.
		if (this->transportIsPipe && this->subchannels.empty())
		{
			return true;
		}

		if (
		  requiredSubchannel && this->subchannels.find(*requiredSubchannel) == this->subchannels.end())
		{
			return false;
		}

		// Over a pipe this test is the next router's.
		if (
		  !this->transportIsPipe && ignoredSubchannel &&
		  this->subchannels.find(*ignoredSubchannel) != this->subchannels.end())
		{
			return false;
		}

		// A message that names no subchannels is open to everyone, even to a data consumer without
		// subscriptions, once the tests above are met.
		if (messageSubchannels.empty())
		{
			return true;
		}

		for (const auto subchannel : messageSubchannels)
		{
			if (this->subchannels.find(subchannel) != this->subchannels.end())
			{
				return true;
			}
		}

		return false;
	}

	// Each early return runs `onDone` itself; past those, the callback moves to the listener,
	// which runs it. A new exit has to keep to this split, or a host request could go unanswered
	// or be answered twice.
	bool DataConsumer::SendMessage(
	  RTC::SCTP::Message message,
	  const std::vector<uint16_t>& messageSubchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel,
	  std::unique_ptr<SendCallback> onDone)
	{
		if (!IsActive())
		{
			if (onDone)
			{
				(*onDone)(false, false);
			}

			return false;
		}

		if (this->transportIsPipe)
		{
			if (this->subchannels.empty())
			{
				RTC::SubchannelsCodec::EncodeSubchannels(
				  message, messageSubchannels, requiredSubchannel, ignoredSubchannel);
			}
			else
			{
				// Only the subscribed ones travel on, in the message's order.
				std::vector<uint16_t> carried;

				// Subscribed to {1, 3}, a message for {3, 5, 1} carries {3, 1}. Without any match
				// the list would be empty and read as open to everyone, a case that
				// CanSendMessage() refuses beforehand.
				for (const auto subchannel : messageSubchannels)
				{
					if (this->subchannels.find(subchannel) != this->subchannels.end())
					{
						carried.push_back(subchannel);
					}
				}

				RTC::SubchannelsCodec::EncodeSubchannels(
				  message, carried, requiredSubchannel, ignoredSubchannel);
			}
		}

		// Measured after the encoding, so the limit holds for the message as the transport gets
		// it.
		if (message.GetPayloadLength() > this->maxMessageSize)
		{
			QV_WARN_TAG(
			  message,
			  "message exceeds maxMessageSize value [maxMessageSize:%zu, len:%zu]",
			  this->maxMessageSize,
			  message.GetPayloadLength());

			if (onDone)
			{
				(*onDone)(false, false);
			}

			return false;
		}

		// The length has to be read before the message is moved away. The totals, like the
		// returned true, cover messages handed over, including those the transport then reports as
		// not sent.
		this->messagesSent++;
		this->bytesSent += message.GetPayloadLength();

		this->listener->OnDataConsumerSendMessage(this, std::move(message), std::move(onDone));

		return true;
	}

	// Stops type SCTP through IsActive(), while type DIRECT carries on. Nothing in this class
	// clears the flag again.
	void DataConsumer::SctpAssociationClosed()
	{
		this->sctpAssociationClosed = true;
	}

	void DataConsumer::SctpAssociationBufferedAmountLow(uint32_t bufferedAmount) const
	{
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		// An offset is valid only in the builder that made it, so the body is built in the
		// sender's own.
		const auto body =
		  FBS::DataConsumer::CreateBufferedAmountLowNotification(builder, bufferedAmount);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::DATACONSUMER_BUFFERED_AMOUNT_LOW,
		  FBS::Notification::NotificationBody::DataConsumer_BufferedAmountLowNotification,
		  body);
	}

	void DataConsumer::SctpAssociationSendBufferFull() const
	{
		EmitNotification(FBS::Notification::NotificationEvent::DATACONSUMER_SCTP_SENDBUFFER_FULL);
	}

	void DataConsumer::EmitNotification(FBS::Notification::NotificationEvent event) const
	{
		this->shared->GetNotificationSender()->Emit(this->id, event);
	}
} // namespace RTC
