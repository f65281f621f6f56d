#ifndef QUORVENAL_CHANNEL_MESSAGE_REGISTRATOR_INTERFACE_HPP
#define QUORVENAL_CHANNEL_MESSAGE_REGISTRATOR_INTERFACE_HPP

#include "FBS/worker_generated.h"
#include "core/Channel/ChannelSocket.hpp"
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace Channel
{
	// Handler id -> the objects that take requests and notifications for it.
	class ChannelMessageRegistratorInterface
	{
	public:
		virtual ~ChannelMessageRegistratorInterface() = default;

	public:
		virtual flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) = 0;
		// Either handler may be null. Throws QuorvenalError when the id is taken, leaving the
		// registry as it was.
		virtual void RegisterHandler(
		  const std::string& id,
		  ChannelSocket::RequestHandler* channelRequestHandler,
		  ChannelSocket::NotificationHandler* channelNotificationHandler) = 0;
		virtual void UnregisterHandler(const std::string& id) = 0;
		virtual ChannelSocket::RequestHandler* GetChannelRequestHandler(const std::string& id) = 0;
		virtual ChannelSocket::NotificationHandler* GetChannelNotificationHandler(const std::string& id) = 0;
	};
} // namespace Channel

#endif
