#ifndef QUORVENAL_RTC_PIPE_TRANSPORT_HPP
#define QUORVENAL_RTC_PIPE_TRANSPORT_HPP

#include "FBS/pipeTransport_generated.h"
#include "RTC/transports/HostKeyedSrtp.hpp"
#include "RTC/transports/ListenInfo.hpp"
#include "RTC/transports/Transport.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include <memory>
#include <string>
#include <sys/socket.h>

namespace RTC
{
	// Links a Router to another one, in this worker or elsewhere: RTP, RTCP and SCTP as plain
	// datagrams on one UDP socket to the one remote address given by "pipeTransport.connect",
	// optionally with SRTP (always AEAD_AES_256_GCM) keyed through the host.
	class PipeTransport : public RTC::Transport, public RTC::UdpSocket::Listener
	{
	public:
		// Binds the socket and registers `id` as request and notification handler.
		PipeTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::PipeTransport::PipeTransportOptions* options);
		~PipeTransport() override;

	public:
		flatbuffers::Offset<FBS::PipeTransport::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::PipeTransport::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

	private:
		void HandleConnect(Channel::ChannelRequest* request);
		RTC::SrtpSession* SendSession() const
		{
			return this->srtp ? this->srtp->GetSendSession() : nullptr;
		}
		RTC::SrtpSession* RecvSession() const
		{
			return this->srtp ? this->srtp->GetRecvSession() : nullptr;
		}

		/* Pure virtual methods inherited from RTC::Transport. */
	protected:
		bool IsConnected() const override
		{
			return this->tuple != nullptr;
		}
		bool IsPipe() const override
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
		bool SendData(const uint8_t* data, size_t len) override;
		void RecvStreamClosed(uint32_t ssrc) override;
		void SendStreamClosed(uint32_t ssrc) override;

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Pure virtual methods inherited from RTC::UdpSocket::Listener. */
	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* socket,
		  const uint8_t* data,
		  size_t len,
		  size_t bufferLen,
		  const struct sockaddr* remoteAddr) override;

	private:
		// Owned.
		RTC::UdpSocket* udpSocket{ nullptr };
		std::unique_ptr<RTC::TransportTuple> tuple;
		// Null when SRTP is off.
		std::unique_ptr<RTC::HostKeyedSrtp> srtp;
		RTC::ListenInfo listenInfo;
		sockaddr_storage remoteAddr{};
		bool rtx{ false };
	};
} // namespace RTC

#endif
