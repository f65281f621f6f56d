#ifndef QUORVENAL_TEST_CHANNEL_REQUEST_HELPERS_HPP
#define QUORVENAL_TEST_CHANNEL_REQUEST_HELPERS_HPP

#include "FBS/message_generated.h"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <utility>

// Builds a request body in the request's builder: its union tag and offset.
using RequestBodyMaker =
  std::function<std::pair<FBS::Request::RequestBody, flatbuffers::Offset<void>>(
    flatbuffers::FlatBufferBuilder&)>;

// Hands one request to a handler as the channel would and returns the reply written to the
// channel. With `answerErrors`, a thrown error becomes the error reply, as the channel's dispatch
// makes it; otherwise it reaches the caller.
inline const FBS::Response::Response* HandleTestRequest(
  CapturingChannel& channel,
  Channel::ChannelSocket::RequestHandler* handler,
  const std::string& handlerId,
  FBS::Request::RequestMethod method,
  uint32_t requestId,
  const RequestBodyMaker& makeBody = nullptr,
  bool answerErrors                = false)
{
	flatbuffers::FlatBufferBuilder builder;
	auto bodyType = FBS::Request::RequestBody::NONE;
	flatbuffers::Offset<void> body;

	if (makeBody)
	{
		std::tie(bodyType, body) = makeBody(builder);
	}

	builder.Finish(FBS::Request::CreateRequestDirect(
	  builder, requestId, method, handlerId.c_str(), bodyType, body));

	const auto* data = flatbuffers::GetRoot<FBS::Request::Request>(builder.GetBufferPointer());
	Channel::ChannelRequest request(&channel.channel, data);
	// Notifications that the request causes are written too.
	auto replies = [&channel]()
	{
		size_t count{ 0u };

		for (const auto& message : channel.messages)
		{
			if (FBS::Message::GetMessage(message.data())->data_as_Response())
			{
				++count;
			}
		}

		return count;
	};
	const size_t repliesBefore = replies();

	try
	{
		handler->HandleRequest(&request);
	}
	catch (const QuorvenalTypeError& error)
	{
		if (!answerErrors)
		{
			throw;
		}

		request.TypeError(error.what());
	}
	catch (const QuorvenalNotFoundError& error)
	{
		if (!answerErrors)
		{
			throw;
		}

		request.NotFoundError(error.what());
	}
	catch (const QuorvenalError& error)
	{
		if (!answerErrors)
		{
			throw;
		}

		request.Error(error.what());
	}

	EXPECT_EQ(replies(), repliesBefore + 1u) << "one reply";

	return channel.LastResponse();
}

#endif
