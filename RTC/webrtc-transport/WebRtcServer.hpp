#ifndef QUORVENAL_RTC_WEBRTC_SERVER_HPP
#define QUORVENAL_RTC_WEBRTC_SERVER_HPP

#include "FBS/transport_generated.h"
#include "FBS/webRtcServer_generated.h"
#include "RTC/ICE/IceCandidate.hpp"
#include "RTC/ICE/StunPacket.hpp"
#include "RTC/transports/TcpConnection.hpp"
#include "RTC/transports/TcpServer.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include "RTC/webrtc-transport/WebRtcTransport.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstddef>
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <string>
#include <vector>

namespace RTC
{
	// Listening sockets shared by many WebRTC transports. Every datagram and TCP frame goes to the
	// transport that knows its tuple; a STUN packet from an unknown tuple goes to the transport
	// whose local username fragment its USERNAME names. The transports keep the tables current.
	class WebRtcServer : public RTC::UdpSocket::Listener,
	                     public RTC::TcpServer::Listener,
	                     public RTC::TcpConnection::Listener,
	                     public RTC::WebRtcTransport::WebRtcTransportListener,
	                     public Channel::ChannelSocket::RequestHandler
	{
	 private:
		struct UdpSocketOrTcpServer
		{
			// Owned; exactly one of them is set.
			RTC::UdpSocket* udpSocket{ nullptr };
			RTC::TcpServer* tcpServer{ nullptr };
			std::string announcedAddress;
			bool exposeInternalIp{ false };
		};

	 public:
		// Binds a socket per listen info and registers `id` as request handler. Throws (leaving
		// nothing bound) on an empty list, bad listen infos, bind failures or a taken id.
		WebRtcServer(
		  SharedInterface* shared,
		  const std::string& id,
		  const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* listenInfos);
		// Makes the Routers delete the transports on it, then closes its sockets.
		~WebRtcServer() override;

		WebRtcServer(const WebRtcServer&)            = delete;
		WebRtcServer& operator=(const WebRtcServer&) = delete;

	 public:
		const std::string& GetId() const
		{
			return this->id;
		}
		// The candidates of a transport created on the server; may be empty.
		std::vector<RTC::IceCandidate>
		GetIceCandidates(bool enableUdp, bool enableTcp, bool preferUdp, bool preferTcp) const;
		flatbuffers::Offset<FBS::WebRtcServer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 private:
		void CreateSockets(
		  const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* listenInfos);
		void DeleteSockets();
		void OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnStunDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
		void
		OnNonStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		RTC::WebRtcTransport* GetTransportByTuple(const RTC::TransportTuple* tuple) const;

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
		void
		OnRtcTcpConnectionClosed(RTC::TcpServer* tcpServer, RTC::TcpConnection* connection) override;

		/* Pure virtual methods inherited from RTC::TcpConnection::Listener. */
	 public:
		void OnTcpConnectionPacketReceived(
		  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) override;

		/* Pure virtual methods inherited from RTC::WebRtcTransport::WebRtcTransportListener. */
	 public:
		void OnWebRtcTransportCreated(RTC::WebRtcTransport* webRtcTransport) override;
		void OnWebRtcTransportClosed(RTC::WebRtcTransport* webRtcTransport) override;
		void OnWebRtcTransportLocalIceUsernameFragmentAdded(
		  RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) override;
		void OnWebRtcTransportLocalIceUsernameFragmentRemoved(
		  RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) override;
		void OnWebRtcTransportTransportTupleAdded(
		  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) override;
		void OnWebRtcTransportTransportTupleRemoved(
		  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) override;

	 private:
		std::string id;
		SharedInterface* shared{ nullptr };
		std::vector<UdpSocketOrTcpServer> udpSocketOrTcpServers;
		Utils::UnorderedSet<RTC::WebRtcTransport*> webRtcTransports;
		Utils::UnorderedMap<std::string, RTC::WebRtcTransport*>
		  mapLocalIceUsernameFragmentWebRtcTransport;
		// Keys point at the tuples that the transports' ICE servers store.
		Utils::UnorderedMap<
		  RTC::TransportTuple::TupleKey,
		  RTC::WebRtcTransport*,
		  RTC::TransportTuple::TupleKeyHash>
		  mapTupleWebRtcTransport;
		bool closing{ false };
	};
} // namespace RTC

#endif
