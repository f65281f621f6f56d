#ifndef QUORVENAL_RTC_PLAIN_TRANSPORT_HPP
#define QUORVENAL_RTC_PLAIN_TRANSPORT_HPP

#include "FBS/plainTransport_generated.h"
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
	// RTP, RTCP and SCTP as plain UDP datagrams with one remote endpoint, on one socket
	// (rtcp-mux) or two, optionally with SRTP keyed through the host. The remote address is given
	// by "plainTransport.connect" or, in comedia mode, learned from the first datagram.
	class PlainTransport : public RTC::Transport, public RTC::UdpSocket::Listener
	{
	public:
		// Binds the sockets and registers `id` as request and notification handler.
		PlainTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::PlainTransport::PlainTransportOptions* options);
		~PlainTransport() override;

	public:
		flatbuffers::Offset<FBS::PlainTransport::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::PlainTransport::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

	private:
		bool HasSrtp() const
		{
			return this->srtp != nullptr;
		}
		void HandleConnect(Channel::ChannelRequest* request);
		void DeleteConnection();
		// Learns the RTP tuple in comedia mode and reports the transport connected.
		void LearnTuple(const RTC::TransportTuple& receivedTuple, const char* logText);
		void OnRtpDataReceived(RTC::TransportTuple& receivedTuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnRtcpDataReceived(RTC::UdpSocket* socket, RTC::TransportTuple& receivedTuple, uint8_t* data, size_t len);
		void OnSctpDataReceived(RTC::TransportTuple& receivedTuple, const uint8_t* data, size_t len);
		void SendRtcpData(const uint8_t* data, size_t len);

		/* Pure virtual methods inherited from RTC::Transport. */
	protected:
		bool IsConnected() const override
		{
			return this->tuple != nullptr;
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
		RTC::UdpSocket* rtcpUdpSocket{ nullptr };
		std::unique_ptr<RTC::TransportTuple> tuple;
		std::unique_ptr<RTC::TransportTuple> rtcpTuple;
		// Null when SRTP is off.
		std::unique_ptr<RTC::HostKeyedSrtp> srtp;
		RTC::ListenInfo listenInfo;
		RTC::ListenInfo rtcpListenInfo;
		bool rtcpMux{ false };
		bool comedia{ false };
		sockaddr_storage remoteAddr{};
		sockaddr_storage rtcpRemoteAddr{};
		bool connectCalled{ false };
	};
} // namespace RTC

#endif
