// Lets several WebRTC transports share one set of UDP sockets and TCP servers. Each received
// packet is paired with a tuple, sorted into STUN or other data, and passed to the transport that
// the tuple table names. STUN from an unknown tuple is matched by the local fragment in its
// USERNAME instead, while other data from an unknown tuple is dropped. The transports fill and
// empty the lookup tables through the listener callbacks, so a peer's non-STUN data gets through
// only after a transport has reported its tuple as added.
#define QV_CLASS "RTC::WebRtcServer"

#include "RTC/webrtc-transport/WebRtcServer.hpp"
#include "FBS/response_generated.h"
#include "RTC/transports/ListenInfo.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <memory>

namespace RTC
{
	// Opens the sockets first and registers the request handler last, so a failure to open a
	// socket leaves no handler registered for this id.
	WebRtcServer::WebRtcServer(
	  SharedInterface* shared_,
	  const std::string& id_,
	  const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* listenInfos)
	    : id(id_), shared(shared_)
	{
		if (!listenInfos || listenInfos->size() == 0u)
		{
			QV_THROW_TYPE_ERROR("wrong listenInfos (empty array)");
		}

		try
		{
			CreateSockets(listenInfos);

			this->shared->GetChannelMessageRegistrator()->RegisterHandler(
			  this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
		}
		catch (const QuorvenalError&)
		{
			// The destructor does not run for an object whose constructor throws, so the sockets
			// opened before the failure have to be deleted here.
			DeleteSockets();

			throw;
		}
	}

	// Tears down in a fixed order: no more requests, then the transports, then the sockets. The
	// transports report their tuples gone while the sockets those tuples were built on still
	// exist.
	WebRtcServer::~WebRtcServer()
	{
		// Must be set before the first ListenServerClosed(), because OnWebRtcTransportClosed()
		// reads it to decide whether to erase from the set.
		this->closing = true;

		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		// Each Router deletes its transport, which reports its fragments, tuples and itself gone
		// while the set stays as it is.
		const std::vector<RTC::WebRtcTransport*> transports(
		  this->webRtcTransports.begin(), this->webRtcTransports.end());

		for (auto* webRtcTransport : transports)
		{
			webRtcTransport->ListenServerClosed();
		}

		// Cleared only after the loop, since OnWebRtcTransportClosed() asserts that the reporting
		// transport is still in the set.
		this->webRtcTransports.clear();

		DeleteSockets();
	}

	// Appends one entry per UDP or TCP item, in the order of the list. That order matters later,
	// because GetIceCandidates() derives the candidate priority from an entry's position.
	void WebRtcServer::CreateSockets(
	  const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* listenInfos)
	{
		for (const auto* fbsListenInfo : *listenInfos)
		{
			const auto protocol = fbsListenInfo->protocol();

			// Anything but UDP and TCP creates nothing.
			if (
			  protocol != static_cast<uint8_t>(RTC::TransportTuple::Protocol::UDP) &&
			  protocol != static_cast<uint8_t>(RTC::TransportTuple::Protocol::TCP))
			{
				// A skipped item takes no position: a list of UDP, unknown, TCP gives the UDP
				// socket index 0 and the TCP server index 1.
				continue;
			}

			const auto listenInfo = RTC::ListenInfo::FromFbs(fbsListenInfo, /*protocolError*/ nullptr);
			UdpSocketOrTcpServer entry;

			entry.announcedAddress = listenInfo.announcedAddress;
			entry.exposeInternalIp = listenInfo.exposeInternalIp;

			if (listenInfo.protocol == RTC::TransportTuple::Protocol::UDP)
			{
				entry.udpSocket = listenInfo.CreateUdpSocket(this);

				// The vector gets a copy of the entry, and its raw pointer is the one
				// DeleteSockets() frees. Storing it before going on to the next item means that a
				// later item that throws does not leak this socket.
				this->udpSocketOrTcpServers.push_back(entry);

				QV_DEBUG_TAG(
				  info,
				  "UDP socket send buffer size: %d, recv buffer size: %d",
				  static_cast<int>(entry.udpSocket->GetSendBufferSize()),
				  static_cast<int>(entry.udpSocket->GetRecvBufferSize()));
			}
			else
			{
				entry.tcpServer = listenInfo.CreateTcpServer(this, this);

				this->udpSocketOrTcpServers.push_back(entry);

				// The server is already stored at this point, so DeleteSockets() finds it if this
				// call throws. Connections that stay unauthenticated are limited by the timeout
				// that WebRtcTransport defines.
				entry.tcpServer->CloseUnauthenticatedConnectionsAfter(
				  this->shared, RTC::WebRtcTransport::TcpAuthenticationTimeoutMs);

				QV_DEBUG_TAG(
				  info,
				  "TCP server send buffer size: %d, recv buffer size: %d",
				  static_cast<int>(entry.tcpServer->GetSendBufferSize()),
				  static_cast<int>(entry.tcpServer->GetRecvBufferSize()));
			}
		}
	}

	void WebRtcServer::DeleteSockets()
	{
		for (auto& entry : this->udpSocketOrTcpServers)
		{
			// Deleting a null pointer does nothing, so there is no need to ask which of the two
			// the entry holds.
			delete entry.udpSocket;
			delete entry.tcpServer;
		}

		this->udpSocketOrTcpServers.clear();
	}

	// Collects the candidates a transport can offer on the shared sockets. The result is empty
	// when the enabled protocols match no entry.
	std::vector<RTC::IceCandidate> WebRtcServer::GetIceCandidates(
	  bool enableUdp, bool enableTcp, bool preferUdp, bool preferTcp) const
	{
		std::vector<RTC::IceCandidate> iceCandidates;

		// The index counts disabled entries too. With a UDP entry at 0, a TCP entry at 1 and
		// enableUdp false, the TCP candidates still get their priority from index 1.
		for (size_t entryIndex{ 0u }; entryIndex < this->udpSocketOrTcpServers.size(); ++entryIndex)
		{
			const auto& entry = this->udpSocketOrTcpServers[entryIndex];

			if (entry.udpSocket && enableUdp)
			{
				RTC::IceCandidate::AppendCandidates(
				  iceCandidates,
				  entry.udpSocket,
				  RTC::IceCandidate::ComputePriority(entryIndex, preferUdp),
				  entry.announcedAddress,
				  entry.exposeInternalIp);
			}
			else if (entry.tcpServer && enableTcp)
			{
				RTC::IceCandidate::AppendCandidates(
				  iceCandidates,
				  entry.tcpServer,
				  RTC::IceCandidate::ComputePriority(entryIndex, preferTcp),
				  entry.announcedAddress,
				  entry.exposeInternalIp);
			}
		}

		return iceCandidates;
	}

	// FlatBuffers does not allow a string or table to be created while another table is being
	// built, so the strings and inner tables are written first and their offsets gathered in
	// vectors. The response table comes last.
	flatbuffers::Offset<FBS::WebRtcServer::DumpResponse>
	WebRtcServer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IpPort>> udpSockets;
		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IpPort>> tcpServers;

		for (const auto& entry : this->udpSocketOrTcpServers)
		{
			if (entry.udpSocket)
			{
				udpSockets.push_back(FBS::WebRtcServer::CreateIpPortDirect(
				  builder, entry.udpSocket->GetLocalIp().c_str(), entry.udpSocket->GetLocalPort()));
			}
			else
			{
				// Relies on CreateSockets() storing no entry without a socket: whatever is not UDP
				// is dereferenced as a TCP server.
				tcpServers.push_back(FBS::WebRtcServer::CreateIpPortDirect(
				  builder, entry.tcpServer->GetLocalIp().c_str(), entry.tcpServer->GetLocalPort()));
			}
		}

		std::vector<flatbuffers::Offset<flatbuffers::String>> webRtcTransportIds;

		webRtcTransportIds.reserve(this->webRtcTransports.size());

		for (const auto* webRtcTransport : this->webRtcTransports)
		{
			webRtcTransportIds.push_back(builder.CreateString(webRtcTransport->GetId()));
		}

		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IceUserNameFragment>> usernameFragments;

		usernameFragments.reserve(this->mapLocalIceUsernameFragmentWebRtcTransport.size());

		// Lists fragments rather than transports, so a transport registered under two fragments
		// appears twice with the same id.
		for (const auto& [usernameFragment, webRtcTransport] :
		     this->mapLocalIceUsernameFragmentWebRtcTransport)
		{
			usernameFragments.push_back(FBS::WebRtcServer::CreateIceUserNameFragmentDirect(
			  builder, usernameFragment.c_str(), webRtcTransport->GetId().c_str()));
		}

		return FBS::WebRtcServer::CreateDumpResponseDirect(
		  builder, this->id.c_str(), &udpSockets, &tcpServers, &webRtcTransportIds, &usernameFragments);
	}

	void WebRtcServer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
		case Channel::ChannelRequest::Method::WEBRTCSERVER_DUMP:
		{
			const auto dump = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

			request->Accept(FBS::Response::ResponseBody::WebRtcServer_DumpResponse, dump);

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown method '%s'", request->methodName);
		}
		}
	}

	// Compares by the tuple's key, not by its address, so a tuple built on the stack for one
	// packet finds the transport that was mapped with another tuple object. Returns null for an
	// unknown key.
	RTC::WebRtcTransport* WebRtcServer::GetTransportByTuple(const RTC::TransportTuple* tuple) const
	{
		const auto it = this->mapTupleWebRtcTransport.find(tuple->GetKey());

		return it != this->mapTupleWebRtcTransport.end() ? it->second : nullptr;
	}

	/* Received data. */

	void WebRtcServer::OnUdpSocketPacketReceived(
	  RTC::UdpSocket* socket,
	  const uint8_t* data,
	  size_t len,
	  size_t bufferLen,
	  const struct sockaddr* remoteAddr)
	{
		RTC::TransportTuple tuple(socket, remoteAddr);

		// The datagram lies in the socket's receive buffer, which the transport may decrypt in
		// place.
		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcServer::OnTcpConnectionPacketReceived(
	  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen)
	{
		RTC::TransportTuple tuple(connection);

		// The frame lies in the thread's frame buffer, likewise.
		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcServer::OnRtcTcpConnectionClosed(
	  RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* connection)
	{
		// A connection that no transport has reported as its tuple finds nothing here, and there
		// is nothing to undo. Otherwise the table entry goes away through
		// OnWebRtcTransportTransportTupleRemoved(), not in this method.
		RTC::TransportTuple tuple(connection);

		// Its ICE server reports the removal back.
		if (auto* webRtcTransport = GetTransportByTuple(&tuple))
		{
			webRtcTransport->RemoveTuple(&tuple);
		}
	}

	void WebRtcServer::OnPacketReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// The two kinds need separate paths because only STUN carries a username that can identify
		// a transport before its tuple is known.
		if (RTC::ICE::StunPacket::IsStun(data, len))
		{
			OnStunDataReceived(tuple, data, len);
		}
		else
		{
			OnNonStunDataReceived(tuple, data, len, bufferLen);
		}
	}

	void WebRtcServer::OnStunDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len)
	{
		// Parsing does not write into the buffer.
		const std::unique_ptr<RTC::ICE::StunPacket> packet(
		  RTC::ICE::StunPacket::Parse(const_cast<uint8_t*>(data), len));

		if (!packet)
		{
			QV_WARN_TAG(ice, "ignoring wrong STUN packet received");

			return;
		}

		// A known tuple takes precedence over the username, which is then not looked at here.
		if (auto* webRtcTransport = GetTransportByTuple(tuple))
		{
			webRtcTransport->ProcessServerStunPacket(tuple, packet.get());

			return;
		}

		// USERNAME is "<local fragment>:<remote fragment>".
		const std::string_view username = packet->GetUsername();
		// "abcd:wxyz" yields "abcd". Without a colon find() returns npos and substr() takes the
		// whole username, so a plain "abcd" is looked up as it is.
		const std::string usernameFragment(username.substr(0u, username.find(':')));

		const auto it = this->mapLocalIceUsernameFragmentWebRtcTransport.find(usernameFragment);

		if (it == this->mapLocalIceUsernameFragmentWebRtcTransport.end())
		{
			QV_WARN_TAG(ice, "ignoring received STUN packet with unknown remote ICE usernameFragment");

			return;
		}

		// The tuple is not added to the table here. Until the transport reports it through
		// OnWebRtcTransportTransportTupleAdded(), further STUN packets from the same peer take
		// this path again.
		it->second->ProcessServerStunPacket(tuple, packet.get());
	}

	void WebRtcServer::OnNonStunDataReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		auto* webRtcTransport = GetTransportByTuple(tuple);

		if (!webRtcTransport)
		{
			QV_DEBUG_TAG(ice, "ignoring received non STUN data from unknown tuple");

			return;
		}

		webRtcTransport->ProcessServerNonStunPacket(tuple, data, len, bufferLen);
	}

	/* Transport listener. */

	void WebRtcServer::OnWebRtcTransportCreated(RTC::WebRtcTransport* webRtcTransport)
	{
		QV_ASSERT(
		  this->webRtcTransports.find(webRtcTransport) == this->webRtcTransports.end(),
		  "WebRtcTransport already handled");

		this->webRtcTransports.insert(webRtcTransport);
	}

	void WebRtcServer::OnWebRtcTransportClosed(RTC::WebRtcTransport* webRtcTransport)
	{
		// Also checked while closing, so the set has to stay complete until the last transport has
		// reported.
		QV_ASSERT(
		  this->webRtcTransports.find(webRtcTransport) != this->webRtcTransports.end(),
		  "WebRtcTransport not handled");

		// While closing, the destructor clears the set itself.
		if (!this->closing)
		{
			this->webRtcTransports.unordered_erase(webRtcTransport);
		}
	}

	void WebRtcServer::OnWebRtcTransportLocalIceUsernameFragmentAdded(
	  RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment)
	{
		// Fragments must be unique within the server: STUN from an unknown tuple is routed by the
		// fragment alone, and a second owner would take over the first one's packets.
		QV_ASSERT(
		  this->mapLocalIceUsernameFragmentWebRtcTransport.find(usernameFragment) ==
		    this->mapLocalIceUsernameFragmentWebRtcTransport.end(),
		  "local ICE username fragment already exists in the table");

		this->mapLocalIceUsernameFragmentWebRtcTransport[usernameFragment] = webRtcTransport;
	}

	void WebRtcServer::OnWebRtcTransportLocalIceUsernameFragmentRemoved(
	  RTC::WebRtcTransport* /*webRtcTransport*/, const std::string& usernameFragment)
	{
		QV_ASSERT(
		  this->mapLocalIceUsernameFragmentWebRtcTransport.find(usernameFragment) !=
		    this->mapLocalIceUsernameFragmentWebRtcTransport.end(),
		  "local ICE username fragment not found in the table");

		this->mapLocalIceUsernameFragmentWebRtcTransport.unordered_erase(usernameFragment);
	}

	void WebRtcServer::OnWebRtcTransportTransportTupleAdded(
	  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple)
	{
		// Unlike a duplicate fragment, a duplicate tuple is tolerated, and the first transport
		// keeps the key. Overwriting it would redirect the packets of a transport that is already
		// using the tuple.
		if (this->mapTupleWebRtcTransport.find(tuple->GetKey()) != this->mapTupleWebRtcTransport.end())
		{
			QV_WARN_TAG(ice, "tuple key already exists in the table");

			return;
		}

		this->mapTupleWebRtcTransport[tuple->GetKey()] = webRtcTransport;
	}

	void WebRtcServer::OnWebRtcTransportTransportTupleRemoved(
	  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple)
	{
		const auto it = this->mapTupleWebRtcTransport.find(tuple->GetKey());

		// Can follow from a refused duplicate: A maps a key, B's attempt to add it is ignored, A
		// removes it, and B's own removal then finds nothing.
		if (it == this->mapTupleWebRtcTransport.end())
		{
			QV_DEBUG_TAG(ice, "tuple key not found in the table");

			return;
		}

		// A key that another transport mapped first stays that transport's.
		if (it->second != webRtcTransport)
		{
			// With the key still mapped to A, a removal reported by B ends here and A goes on
			// receiving its packets.
			QV_DEBUG_TAG(ice, "tuple key mapped to another transport, keeping it");

			return;
		}

		this->mapTupleWebRtcTransport.unordered_erase(it);
	}
} // namespace RTC
