// Carries a transport's traffic over the host channel instead of a socket. Outgoing packets and
// messages are copied into the notification sender's FlatBuffers builder and emitted under the id
// of the consumer, data consumer or transport they belong to. Incoming RTCP arrives as a
// notification, is copied to a per-thread buffer, parsed there and handed to the base class.
// Requests and notifications with no special handling here fall through to RTC::Transport.
#define QV_CLASS "RTC::DirectTransport"

#include "RTC/transports/DirectTransport.hpp"
#include "FBS/notification_generated.h"
#include "FBS/response_generated.h"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace
	{
		// "transport.sendRtcp" data is parsed, and may be rewritten, in place: the host's bytes
		// are copied here first (in callback mode they are the host's own buffer).
		thread_local uint8_t RtcpReceiveBuffer[DirectTransport::MaxRtcpPacketLength];
	} // namespace

	DirectTransport::DirectTransport(
	  SharedInterface* shared_,
	  const std::string& id_,
	  RTC::Transport::Listener* listener_,
	  const FBS::DirectTransport::DirectTransportOptions* options)
	    : RTC::Transport(
	        shared_, id_, listener_, options->base(), /*requireAuthenticatedCookie*/ false)
	{
		// One id serves for both roles: the same object is given as request handler and as
		// notification handler, and the destructor removes it by that id.
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, this);
	}

	DirectTransport::~DirectTransport()
	{
		// Called from this destructor and not left to the base one, because virtual calls made
		// during it still reach the overrides of this class; once the base destructor runs they no
		// longer would.
		Destroying();

		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	flatbuffers::Offset<FBS::DirectTransport::DumpResponse>
	DirectTransport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The base table has to be finished before the outer one is started, since FlatBuffers
		// does not allow one table to be built inside another. FillBufferStats() keeps the same
		// order.
		const auto base = RTC::Transport::FillBuffer(builder);

		return FBS::DirectTransport::CreateDumpResponse(builder, base);
	}

	flatbuffers::Offset<FBS::DirectTransport::GetStatsResponse>
	DirectTransport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const auto base = RTC::Transport::FillBufferStats(builder);

		return FBS::DirectTransport::CreateGetStatsResponse(builder, base);
	}

	void DirectTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::TRANSPORT_DUMP:
		{
			const auto dump = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::DirectTransport_DumpResponse, dump);

			break;
		}

		case Channel::ChannelRequest::Method::TRANSPORT_GET_STATS:
		{
			const auto stats = FillBufferStats(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::DirectTransport_GetStatsResponse, stats);

			break;
		}

		// Methods other than dump and stats are the same for every transport. Dump and stats are
		// taken here because their response body types are specific to this class.
		default:
		{
			RTC::Transport::HandleRequest(request);
		}
		}
	}

	void DirectTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		switch (notification->event)
		{
		case Channel::ChannelNotification::Event::TRANSPORT_SEND_RTCP:
		{
			HandleSendRtcp(notification);

			break;
		}

		default:
		{
			RTC::Transport::HandleNotification(notification);
		}
		}
	}

	void DirectTransport::HandleSendRtcp(const Channel::ChannelNotification* notification)
	{
		// A missing body or missing data is treated as length 0, so the code below needs no
		// further null checks before it uses the length.
		const auto* body = notification->data->body_as_Transport_SendRtcpNotification();
		const auto* data = body ? body->data() : nullptr;
		const size_t len = data ? data->size() : 0u;

		// Counted before any check, so oversized and unparsable data also adds to the bytes
		// received.
		DataReceived(len);

		// The limit equals the size of RtcpReceiveBuffer: 1600 bytes still fit exactly, 1601 are
		// dropped. The copy below relies on this check.
		if (len > MaxRtcpPacketLength)
		{
			QV_WARN_TAG(rtp, "given RTCP packet exceeds maximum size [len:%zu]", len);

			return;
		}

		// With length 0 the data pointer may be null, so it must not be dereferenced; Parse() is
		// then given a length of 0.
		if (len > 0u)
		{
			std::memcpy(RtcpReceiveBuffer, data->data(), len);
		}

		auto* packet = RTC::RTCP::Packet::Parse(RtcpReceiveBuffer, len);

		if (!packet)
		{
			QV_WARN_TAG(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		ReceiveRtcpPacket(packet);
	}

	void DirectTransport::SendRtpPacket(
	  RTC::Consumer* consumer, RTC::RTP::Packet* packet, onSendCallback* cb)
	{
		// The consumer's id is the target of the notification, so without a consumer there is
		// nowhere to send. The callback is still completed, with false, and nothing is counted as
		// sent.
		if (!consumer)
		{
			QV_WARN_TAG(rtp, "cannot send RTP packet not associated to a Consumer");

			::SendCallback::Done(cb, false);

			return;
		}

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		// CreateVector() copies the packet, so the notification does not depend on the packet's
		// buffer afterwards. The vector must exist before the table that refers to it is created.
		const auto data          = builder.CreateVector(packet->GetBuffer(), packet->GetLength());

		notificationSender->Emit(
		  consumer->GetId(),
		  FBS::Notification::NotificationEvent::CONSUMER_RTP,
		  FBS::Notification::NotificationBody::DirectTransport_RtpNotification,
		  FBS::DirectTransport::CreateRtpNotification(builder, data));

		::SendCallback::Done(cb, true);

		DataSent(packet->GetLength());
	}

	void DirectTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		// The bytes are read straight from the common header onwards for GetSize() bytes, so the
		// packet must already lie there in wire form, in one piece.
		const auto* data = reinterpret_cast<const uint8_t*>(packet->GetCommonHeader());
		const size_t len = packet->GetSize();

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		const auto dataOffset    = builder.CreateVector(data, len);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::DIRECTTRANSPORT_RTCP,
		  FBS::Notification::NotificationBody::DirectTransport_RtcpNotification,
		  FBS::DirectTransport::CreateRtcpNotification(builder, dataOffset));

		DataSent(len);
	}

	void DirectTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		// Serializing must come before GetData() and GetSize() are read below. CreateVector() then
		// copies the result, so the notification keeps no pointer into the shared RTCP buffer.
		packet->Serialize(RTC::RTCP::Buffer);

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		const auto dataOffset    = builder.CreateVector(packet->GetData(), packet->GetSize());

		// As every compound packet, not counted among the bytes sent.
		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::DIRECTTRANSPORT_RTCP,
		  FBS::Notification::NotificationBody::DirectTransport_RtcpNotification,
		  FBS::DirectTransport::CreateRtcpNotification(builder, dataOffset));
	}

	void DirectTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer,
	  RTC::SCTP::Message message,
	  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone)
	{
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		// This refers into `message`, which the method holds by value, so the payload stays valid
		// until the byte count at the end.
		const auto& payload      = message.GetPayload();
		const auto data          = builder.CreateVector(payload.data(), payload.size());

		notificationSender->Emit(
		  dataConsumer->GetId(),
		  FBS::Notification::NotificationEvent::DATACONSUMER_MESSAGE,
		  FBS::Notification::NotificationBody::DirectTransport_MessageNotification,
		  FBS::DirectTransport::CreateMessageNotification(
		    builder, message.GetPayloadProtocolId(), data));

		// Emitting counts as sent, and with no SCTP association there is no send buffer that could
		// be full, so the result is fixed and reported before returning.
		if (onDone)
		{
			(*onDone)(/*sent*/ true, /*sctpSendBufferFull*/ false);
		}

		DataSent(payload.size());
	}
} // namespace RTC
