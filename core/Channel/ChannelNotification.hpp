#ifndef QUORVENAL_CHANNEL_CHANNEL_NOTIFICATION_HPP
#define QUORVENAL_CHANNEL_CHANNEL_NOTIFICATION_HPP

#include "FBS/message_generated.h"
#include <cstdint>
#include <string>

namespace Channel
{
	// One received notification, alive while it is dispatched. Never answered.
	class ChannelNotification
	{
	public:
		using Event = FBS::Notification::NotificationEvent;

	public:
		// The event's text ("worker.close"), or nullptr for an event the worker does not take.
		static const char* GetEventName(uint8_t event);

	public:
		// Throws QuorvenalError for an event the worker does not take.
		explicit ChannelNotification(const FBS::Notification::Notification* notification);

		ChannelNotification(const ChannelNotification&)            = delete;
		ChannelNotification& operator=(const ChannelNotification&) = delete;

	public:
		Event event;
		const char* eventName{ nullptr };
		std::string handlerId;
		const FBS::Notification::Notification* data{ nullptr };
	};
} // namespace Channel

#endif
