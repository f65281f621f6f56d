#ifndef QUORVENAL_RTC_WEBRTC_TRANSPORT_HPP
#define QUORVENAL_RTC_WEBRTC_TRANSPORT_HPP

#include "FBS/webRtcTransport_generated.h"
#include "RTC/ICE/IceCandidate.hpp"
#include "RTC/ICE/IceServer.hpp"
#include "RTC/transports/ListenInfo.hpp"
#include "RTC/transports/TcpConnection.hpp"
#include "RTC/transports/TcpServer.hpp"
#include "RTC/transports/Transport.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RTC
{
	// The transport of WebRTC endpoints: ICE-lite finds and keeps the path, DTLS authenticates the
	// peer against the fingerprint that the host announced and yields the SRTP keys, SRTP protects
	// RTP and RTCP. It binds its own UDP sockets and TCP servers. The base sees it connected only
	// while ICE is connected or completed and DTLS is connected with both SRTP sessions built.
	class WebRtcTransport : public RTC::Transport,
	                        public RTC::UdpSocket::Listener,
	                        public RTC::TcpServer::Listener,
	                        public RTC::TcpConnection::Listener,
	                        public RTC::ICE::IceServer::Listener,
	                        public RTC::DtlsTransport::Listener
	{
	 public:
		// Binds a socket per listen info and registers `id` as request and notification handler.
		// Throws (freeing what it built) on bad options, bind failures or a taken id.
		WebRtcTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::WebRtcTransport::WebRtcTransportOptions* options);
		~WebRtcTransport() override;

	 public:
		flatbuffers::Offset<FBS::WebRtcTransport::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::WebRtcTransport::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

	 private:
		void CreateSockets(const FBS::WebRtcTransport::WebRtcTransportOptions* options);
		// What the destructor and a failed constructor free, in this order.
		void FreeNetworkState();
		void HandleConnect(Channel::ChannelRequest* request);
		void HandleRestartIce(Channel::ChannelRequest* request);
		bool IsIceUp() const;
		void MayRunDtlsTransport();
		void OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		void OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		void
		OnRtpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnDtlsDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
		// Over the selected tuple; false when there is none.
		bool SendOnSelectedTuple(
		  const uint8_t* data, size_t len, RTC::TransportTuple::onSendCallback* cb = nullptr);
		void EmitIceStateChange();
		void EmitDtlsStateChange(const std::string* remoteCertificate = nullptr);

		/* Pure virtual methods inherited from RTC::Transport. */
	 protected:
		bool IsConnected() const override;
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

		/* Pure virtual methods inherited from RTC::TcpServer::Listener. */
	 public:
		void OnRtcTcpConnectionClosed(RTC::TcpServer* tcpServer, RTC::TcpConnection* connection) override;

		/* Pure virtual methods inherited from RTC::TcpConnection::Listener. */
	 public:
		void OnTcpConnectionPacketReceived(
		  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) override;

		/* Pure virtual methods inherited from RTC::ICE::IceServer::Listener. */
	 public:
		void OnIceServerSendStunPacket(
		  const RTC::ICE::IceServer* iceServer,
		  const RTC::ICE::StunPacket* packet,
		  RTC::TransportTuple* tuple) override;
		void OnIceServerLocalUsernameFragmentAdded(
		  const RTC::ICE::IceServer* iceServer, const std::string& usernameFragment) override;
		void OnIceServerLocalUsernameFragmentRemoved(
		  const RTC::ICE::IceServer* iceServer, const std::string& usernameFragment) override;
		void
		OnIceServerTupleAdded(const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		void
		OnIceServerTupleRemoved(const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		void OnIceServerSelectedTuple(
		  const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		void OnIceServerConnected(const RTC::ICE::IceServer* iceServer) override;
		void OnIceServerCompleted(const RTC::ICE::IceServer* iceServer) override;
		void OnIceServerDisconnected(const RTC::ICE::IceServer* iceServer) override;

		/* Pure virtual methods inherited from RTC::DtlsTransport::Listener. */
	 public:
		void OnDtlsTransportConnecting(const RTC::DtlsTransport* dtlsTransport) override;
		bool OnDtlsTransportConnected(
		  const RTC::DtlsTransport* dtlsTransport,
		  RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
		  const uint8_t* srtpLocalKey,
		  size_t srtpLocalKeyLen,
		  const uint8_t* srtpRemoteKey,
		  size_t srtpRemoteKeyLen,
		  const std::string& remoteCertificate) override;
		void OnDtlsTransportFailed(const RTC::DtlsTransport* dtlsTransport) override;
		void OnDtlsTransportClosed(const RTC::DtlsTransport* dtlsTransport) override;
		void OnDtlsTransportSendData(
		  const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) override;
		void OnDtlsTransportApplicationDataReceived(
		  const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) override;

	 private:
		// Owned.
		RTC::ICE::IceServer* iceServer{ nullptr };
		// Owned, with the announced address of each (empty when none).
		Utils::UnorderedMap<RTC::UdpSocket*, std::string> udpSockets;
		Utils::UnorderedMap<RTC::TcpServer*, std::string> tcpServers;
		// Owned.
		RTC::DtlsTransport* dtlsTransport{ nullptr };
		// Owned; built when DTLS connects.
		RTC::SrtpSession* srtpRecvSession{ nullptr };
		RTC::SrtpSession* srtpSendSession{ nullptr };
		bool connectCalled{ false };
		std::vector<RTC::IceCandidate> iceCandidates;
		RTC::DtlsTransport::Role dtlsRole{ RTC::DtlsTransport::Role::AUTO };
	};
} // namespace RTC

#endif
