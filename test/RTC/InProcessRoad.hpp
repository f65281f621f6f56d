#ifndef QUORVENAL_TEST_IN_PROCESS_ROAD_HPP
#define QUORVENAL_TEST_IN_PROCESS_ROAD_HPP

#include "FBS/message_generated.h"
#include "RTC/Router.hpp"
#include "core/Channel/ChannelMessageRegistrator.hpp"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Shared.hpp"
#include "test/RTC/MediaRoadBodies.hpp"
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A worker's channel (callback mode, every write counted and dropped), shared services and one
// Router "r", driven in this process by requests and notifications built as a host builds
// them. For benchmarks and fuzz targets, which need the road without a worker process. The
// caller initialises this thread's loop and random engine first.
class InProcessRoad : public RTC::Router::Listener
{
 public:
	using BodyMaker = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

 public:
	InProcessRoad()
	    : channel(ReadNothing, nullptr, Write, this),
	      shared(new Channel::ChannelMessageRegistrator(), new NotificationSender(&this->channel))
	{
		CreateRouter();
	}

	~InProcessRoad() override
	{
		DeleteRouter();
		this->channel.Close();
	}

	InProcessRoad(const InProcessRoad&)            = delete;
	InProcessRoad& operator=(const InProcessRoad&) = delete;

 public:
	// A new Router "r", after the old one is gone.
	void CreateRouter()
	{
		this->router.reset();
		this->router = std::make_unique<RTC::Router>(&this->shared, "r", this);
	}

	// Deletes the Router and everything on it.
	void DeleteRouter()
	{
		this->router.reset();
	}

	size_t GetWrittenMessages() const
	{
		return this->writtenMessages;
	}

	Channel::ChannelSocket::NotificationHandler* GetNotificationHandler(const std::string& id)
	{
		return this->shared.GetChannelMessageRegistrator()->GetChannelNotificationHandler(id);
	}

	// True when the handler exists and accepted the request.
	bool Request(
	  FBS::Request::RequestMethod method,
	  const std::string& handlerId,
	  FBS::Request::RequestBody bodyType = FBS::Request::RequestBody::NONE,
	  const BodyMaker& makeBody          = nullptr)
	{
		auto* handler =
		  this->shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(handlerId);

		if (!handler)
		{
			return false;
		}

		flatbuffers::FlatBufferBuilder builder;
		const auto body = makeBody ? makeBody(builder) : flatbuffers::Offset<void>();

		builder.Finish(
		  FBS::Request::CreateRequestDirect(builder, 1u, method, handlerId.c_str(), bodyType, body));

		Channel::ChannelRequest request(
		  &this->channel, flatbuffers::GetRoot<FBS::Request::Request>(builder.GetBufferPointer()));

		// The channel would answer with the error; here a refusal is just false.
		try
		{
			handler->HandleRequest(&request);
		}
		catch (const std::exception&)
		{
			return false;
		}

		return request.replied;
	}

	// False when no handler takes the notification or it failed.
	bool Notify(
	  FBS::Notification::NotificationEvent event,
	  const std::string& handlerId,
	  FBS::Notification::NotificationBody bodyType,
	  const BodyMaker& makeBody)
	{
		auto* handler = GetNotificationHandler(handlerId);

		if (!handler)
		{
			return false;
		}

		flatbuffers::FlatBufferBuilder builder;
		const auto body = makeBody(builder);

		builder.Finish(FBS::Notification::CreateNotificationDirect(
		  builder, handlerId.c_str(), event, bodyType, body));

		Channel::ChannelNotification notification(
		  flatbuffers::GetRoot<FBS::Notification::Notification>(builder.GetBufferPointer()));

		try
		{
			handler->HandleNotification(&notification);
		}
		catch (const std::exception&)
		{
			return false;
		}

		return true;
	}

	bool CreateDirectTransport(const std::string& transportId)
	{
		return Request(
		  FBS::Request::RequestMethod::ROUTER_CREATE_DIRECT_TRANSPORT,
		  "r",
		  FBS::Request::RequestBody::Router_CreateDirectTransportRequest,
		  [&transportId](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto base    = FBS::Transport::CreateOptions(builder, /*direct*/ true);
			  const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, base);

			  return FBS::Router::CreateCreateDirectTransportRequestDirect(
			           builder, transportId.c_str(), options)
			    .Union();
		  });
	}

	bool Produce(
	  const std::string& transportId,
	  const std::string& producerId,
	  const TestBodies::ProduceSpec& spec)
	{
		return Request(
		  FBS::Request::RequestMethod::TRANSPORT_PRODUCE,
		  transportId,
		  FBS::Request::RequestBody::Transport_ProduceRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return TestBodies::BuildProduceRequest(builder, spec, producerId).Union(); });
	}

	bool Consume(
	  const std::string& transportId, const std::string& consumerId, const Road::ConsumeSpec& spec)
	{
		return Request(
		  FBS::Request::RequestMethod::TRANSPORT_CONSUME,
		  transportId,
		  FBS::Request::RequestBody::Transport_ConsumeRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return Road::BuildConsumeRequest(builder, spec, consumerId).Union(); });
	}

	/* Methods inherited from RTC::Router::Listener. */
 public:
	RTC::WebRtcServer*
	OnRouterNeedWebRtcServer(RTC::Router* /*router*/, const std::string& /*webRtcServerId*/) override
	{
		return nullptr;
	}

 private:
	static ChannelReadFreeFn ReadNothing(
	  uint8_t** /*message*/,
	  uint32_t* /*messageLen*/,
	  size_t* /*messageCtx*/,
	  const void* /*handle*/,
	  ChannelReadCtx /*ctx*/)
	{
		return nullptr;
	}

	static void Write(const uint8_t* /*message*/, uint32_t /*messageLen*/, ChannelWriteCtx ctx)
	{
		++static_cast<InProcessRoad*>(ctx)->writtenMessages;
	}

 private:
	Channel::ChannelSocket channel;
	Shared shared;
	std::unique_ptr<RTC::Router> router;
	size_t writtenMessages{ 0u };
};

#endif
