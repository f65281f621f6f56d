/*
 * Concrete registry behind the channel's message routing: it resolves a handler id to the object
 * that takes its requests or its notifications. Registration and lookup meet in two separate maps,
 * so one id can have a handler for one kind of message and none for the other.
 */
#ifndef QUORVENAL_CHANNEL_MESSAGE_REGISTRATOR_HPP
#define QUORVENAL_CHANNEL_MESSAGE_REGISTRATOR_HPP

#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <string>

namespace Channel
{
	class ChannelMessageRegistrator : public ChannelMessageRegistratorInterface
	{
	public:
		ChannelMessageRegistrator();
		~ChannelMessageRegistrator() override;

	public:
		flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) override;
		void RegisterHandler(
		  const std::string& id,
		  ChannelSocket::RequestHandler* channelRequestHandler,
		  ChannelSocket::NotificationHandler* channelNotificationHandler) override;
		void UnregisterHandler(const std::string& id) override;
		ChannelSocket::RequestHandler* GetChannelRequestHandler(const std::string& id) override;
		ChannelSocket::NotificationHandler* GetChannelNotificationHandler(const std::string& id) override;

	private:
		// Plain pointers, which do not keep a handler alive: an id has to be unregistered before
		// its handler is destroyed, or a later lookup would return a dangling pointer.
		Utils::UnorderedMap<std::string, ChannelSocket::RequestHandler*> mapChannelRequestHandlers;
		Utils::UnorderedMap<std::string, ChannelSocket::NotificationHandler*> mapChannelNotificationHandlers;
	};
} // namespace Channel

#endif
