#ifndef QUORVENAL_RTC_LISTEN_INFO_HPP
#define QUORVENAL_RTC_LISTEN_INFO_HPP

#include "FBS/transportTuple_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/transports/SocketFlags.hpp"
#include "RTC/transports/TcpServer.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <string>
#include <sys/socket.h>

namespace RTC
{
	// Where a transport binds one UDP socket or TCP server, as the host gave it.
	struct ListenInfo
	{
		// Throws QuorvenalTypeError `protocolError` unless the protocol is UDP (with a null
		// `protocolError`, unless it is UDP or TCP), and when the ip is missing or not an IP
		// address.
		static ListenInfo FromFbs(const FBS::Transport::ListenInfo* info, const char* protocolError);

		// In the port range when both bounds are set, else at the fixed port when set, else in the
		// worker's rtcMinPort..rtcMaxPort; then the buffer sizes that are set. Throws (and binds
		// nothing) on failure.
		RTC::UdpSocket* CreateUdpSocket(RTC::UdpSocket::Listener* listener) const;
		RTC::TcpServer* CreateTcpServer(
		  RTC::TcpServer::Listener* listener, RTC::TcpConnection::Listener* connectionListener) const;

		// Whether a second socket of `other` would bind this one's fixed port.
		bool BindsSamePort(const ListenInfo& other) const;

		// The tuple table of a path that has no remote end yet: the announced address, else the
		// socket's IP; no remote IP; remote port 0.
		flatbuffers::Offset<FBS::Transport::TransportTuple>
		FillBufferLocalTuple(flatbuffers::FlatBufferBuilder& builder, const RTC::UdpSocket* socket) const;

		// The remote address to send to from `socket`, in `storage`. An IPv4 address is stored
		// IPv4-mapped on a dual-stack IPv6 socket, so that it compares equal to the address the
		// socket reports for datagrams from it. Throws QuorvenalTypeError when the socket cannot
		// reach the address's family, QuorvenalError when the address cannot be built.
		void BuildRemoteAddress(
		  const std::string& ip, uint16_t port, const RTC::UdpSocket* socket, sockaddr_storage& storage) const;

		RTC::TransportTuple::Protocol protocol{ RTC::TransportTuple::Protocol::UDP };
		std::string ip;
		std::string announcedAddress;
		bool exposeInternalIp{ false };
		uint16_t port{ 0u };
		uint16_t portRangeMin{ 0u };
		uint16_t portRangeMax{ 0u };
		RTC::SocketFlags flags;
		uint32_t sendBufferSize{ 0u };
		uint32_t recvBufferSize{ 0u };
	};
} // namespace RTC

#endif
