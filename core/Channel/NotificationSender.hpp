/*
 * Declares the sender through which worker objects report events to the host. A caller with a body
 * builds it in the sender's builder and passes the offset to the typed Emit(), which drops the
 * static type and forwards to the common path.
 */
#ifndef QUORVENAL_NOTIFICATION_SENDER_HPP
#define QUORVENAL_NOTIFICATION_SENDER_HPP

#include "FBS/message_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace Channel
{
	class ChannelSocket;
} // namespace Channel

// Sends notifications to the host. Bodies are built in this sender's own builder
// (GetBufferBuilder()) right before Emit(), which clears it afterwards.
class NotificationSender
{
public:
	explicit NotificationSender(Channel::ChannelSocket* channel);

	NotificationSender(const NotificationSender&)            = delete;
	NotificationSender& operator=(const NotificationSender&) = delete;

public:
	flatbuffers::FlatBufferBuilder& GetBufferBuilder()
	{
		return this->bufferBuilder;
	}

	void Emit(const std::string& targetId, FBS::Notification::NotificationEvent event);

	template<class Body>
	void Emit(
	  const std::string& targetId,
	  FBS::Notification::NotificationEvent event,
	  FBS::Notification::NotificationBody type,
	  flatbuffers::Offset<Body> body)
	{
		// Union() erases Body, so the compiler cannot check that `type` names the same table: the
		// caller must keep the two in step.
		EmitWithBody(targetId, event, type, body.Union());
	}

	void EmitWithBody(
	  const std::string& targetId,
	  FBS::Notification::NotificationEvent event,
	  FBS::Notification::NotificationBody type,
	  flatbuffers::Offset<void> body);

private:
	// Not owned: the channel must outlive the use of this sender.
	Channel::ChannelSocket* channel{ nullptr };
	flatbuffers::FlatBufferBuilder bufferBuilder;
};

#endif
