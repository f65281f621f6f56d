// Wraps an event, its target id and an optional body into a size-prefixed Message and passes it to
// the channel. Both forms of Emit() end in EmitWithBody(), which finishes, sends and clears the
// sender's builder.
#define QV_CLASS "NotificationSender"

#include "core/Channel/NotificationSender.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/Logger.hpp"

namespace
{
	constexpr size_t kBufferBuilderInitialSize{ 1024u };
} // namespace

NotificationSender::NotificationSender(Channel::ChannelSocket* notificationChannel)
  : channel(notificationChannel), bufferBuilder(kBufferBuilderInitialSize)
{
}

void NotificationSender::Emit(const std::string& targetId, FBS::Notification::NotificationEvent event)
{
	EmitWithBody(targetId, event, FBS::Notification::NotificationBody::NONE, 0);
}

void NotificationSender::EmitWithBody(
  const std::string& targetId,
  FBS::Notification::NotificationEvent event,
  FBS::Notification::NotificationBody type,
  flatbuffers::Offset<void> body)
{
	auto& builder = this->bufferBuilder;

	// Copies the id into the builder before starting the table, so `body` must already be
	// finished.
	const auto notification =
	  FBS::Notification::CreateNotificationDirect(builder, targetId.c_str(), event, type, body);

	builder.FinishSizePrefixed(
	  FBS::Message::CreateMessage(builder, FBS::Message::MessageBody::Notification, notification.Union()));

	// Sent before Clear(), as the pointer refers to the builder's memory.
	this->channel->Send(builder.GetBufferPointer(), static_cast<uint32_t>(builder.GetSize()));

	builder.Clear();
}
