#ifndef QUORVENAL_RTC_TRANSPORTS_DIRECT_TRANSPORT_HPP
#define QUORVENAL_RTC_TRANSPORTS_DIRECT_TRANSPORT_HPP

#include "FBS/directTransport_generated.h"
#include "RTC/transports/Transport.hpp"
#include <cstddef>
#include <cstdint>
#include <string>

namespace RTC
{
	// The transport without a network path: the host is the remote endpoint. RTP comes in with
	// "producer.send", RTCP with "transport.sendRtcp"; what would go to an endpoint goes to the
	// host as notifications ("consumer.rtp", "directTransport.rtcp"). Data comes in with
	// "dataProducer.send" and goes out as "dataConsumer.message"; there is no SCTP association.
	// It is connected from birth and sends no periodic RTCP of its own.
	class DirectTransport : public RTC::Transport
	{
	 public:
		// Longest "transport.sendRtcp" datagram taken.
		static constexpr size_t MaxRtcpPacketLength{ 1600u };

	 public:
		// Registers `id` as request and notification handler.
		DirectTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::DirectTransport::DirectTransportOptions* options);
		~DirectTransport() override;

	 public:
		flatbuffers::Offset<FBS::DirectTransport::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::DirectTransport::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

	 private:
		void HandleSendRtcp(const Channel::ChannelNotification* notification);

		/* Pure virtual methods inherited from RTC::Transport. */
	 protected:
		bool IsConnected() const override
		{
			return true;
		}
		void SendRtpPacket(
		  RTC::Consumer* consumer, RTC::RTP::Packet* packet, onSendCallback* cb = nullptr) override;
		void SendRtcpPacket(RTC::RTCP::Packet* packet) override;
		void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) override;
		void SendMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone) override;

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	 public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Methods inherited from Channel::ChannelSocket::NotificationHandler. */
	 public:
		void HandleNotification(Channel::ChannelNotification* notification) override;
	};
} // namespace RTC

#endif
