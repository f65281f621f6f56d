#define QV_CLASS "Channel::ChannelNotification"

#include "core/Channel/ChannelNotification.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <array>

namespace Channel
{
	namespace
	{
		// The events that the host sends, by id.
		constexpr std::array<const char*, 4> kEventNames = {
			"worker.close",
			"transport.sendRtcp",
			"producer.send",
			"dataProducer.send",
		};
	} // namespace

	const char* ChannelNotification::GetEventName(uint8_t event)
	{
		return event < kEventNames.size() ? kEventNames[event] : nullptr;
	}

	ChannelNotification::ChannelNotification(const FBS::Notification::Notification* notification)
	  : event(notification->event()), data(notification)
	{
		this->eventName = GetEventName(static_cast<uint8_t>(this->event));

		if (!this->eventName)
		{
			QV_THROW_ERROR("unknown event '%hhu'", static_cast<unsigned char>(this->event));
		}

		// Required by the schema; an absent one reads as empty rather than crashing.
		if (const auto* notificationHandlerId = notification->handler_id())
		{
			this->handlerId = notificationHandlerId->str();
		}
	}
} // namespace Channel
