#ifndef QUORVENAL_TEST_CHANNEL_DRIVER_HPP
#define QUORVENAL_TEST_CHANNEL_DRIVER_HPP

#include "FBS/message_generated.h"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/ChannelRequestHelpers.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include <flatbuffers/flatbuffers.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>

// Hands requests and notifications to handlers as the channel's dispatch does: a thrown error
// becomes the error reply of its class, a failed notification its error text.
class ChannelDriver
{
 public:
	using Method    = FBS::Request::RequestMethod;
	using Event     = FBS::Notification::NotificationEvent;
	using BodyMaker = RequestBodyMaker;
	using NotificationBodyMaker =
	  std::function<std::pair<FBS::Notification::NotificationBody, flatbuffers::Offset<void>>(
	    flatbuffers::FlatBufferBuilder&)>;

 public:
	explicit ChannelDriver(CapturingChannel* channel_) : channel(channel_)
	{
	}

 public:
	// The one reply that the request got.
	const FBS::Response::Response* Request(
	  Channel::ChannelSocket::RequestHandler* handler,
	  const std::string& handlerId,
	  Method method,
	  const BodyMaker& makeBody = nullptr)
	{
		return HandleTestRequest(
		  *this->channel,
		  handler,
		  handlerId,
		  method,
		  ++this->requestId,
		  makeBody,
		  /*answerErrors*/ true);
	}

	// "" when the handler took it, else the error text.
	std::string Notify(
	  Channel::ChannelSocket::NotificationHandler* handler,
	  const std::string& handlerId,
	  Event event,
	  const NotificationBodyMaker& makeBody = nullptr)
	{
		flatbuffers::FlatBufferBuilder builder;
		auto bodyType = FBS::Notification::NotificationBody::NONE;
		flatbuffers::Offset<void> body;

		if (makeBody)
		{
			std::tie(bodyType, body) = makeBody(builder);
		}

		builder.Finish(FBS::Notification::CreateNotificationDirect(
		  builder, handlerId.c_str(), event, bodyType, body));

		Channel::ChannelNotification notification(
		  flatbuffers::GetRoot<FBS::Notification::Notification>(builder.GetBufferPointer()));

		try
		{
			handler->HandleNotification(&notification);
		}
		catch (const QuorvenalError& error)
		{
			return error.what();
		}

		return "";
	}

	static std::string MethodName(Method method)
	{
		const char* name = Channel::ChannelRequest::GetMethodName(static_cast<uint8_t>(method));

		return name ? name : "?";
	}

	// "kind: reason" of an error reply, "accepted" for an accepting one.
	static std::string Outcome(const FBS::Response::Response* response)
	{
		if (response->accepted())
		{
			return "accepted";
		}

		return std::string(response->error() ? response->error()->c_str() : "") + ": " +
		       (response->reason() ? response->reason()->c_str() : "");
	}

 private:
	CapturingChannel* channel;
	uint32_t requestId{ 0u };
};

#endif
