// Runs one WebRTC transport over UDP sockets and TCP servers that it opens itself. A received
// packet is classified by its bytes, then goes to the ICE server, to the DTLS transport, or
// through SRTP decryption to the base transport. Outgoing media is encrypted and leaves through
// the tuple that the ICE server has selected. The connect request and the ICE callbacks both end
// in MayRunDtlsTransport(), so signalling and ICE may finish in either order. A finished DTLS
// handshake supplies the keys for the two SRTP sessions, and the base class is told that it is
// connected once both ICE and DTLS are up.
#define QV_CLASS "RTC::WebRtcTransport"

#include "RTC/webrtc-transport/WebRtcTransport.hpp"
#include "FBS/notification_generated.h"
#include "FBS/response_generated.h"
#include "RTC/ICE/StunPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/transports/UdpMediaPath.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <memory>

namespace RTC
{
	namespace
	{
		// Tests the length first, so an empty datagram is never read. With 13 bytes and a first
		// byte of 22 (a handshake record) the result is true; with 12 bytes, or a first byte of
		// 128, it is false.
		bool IsDtls(const uint8_t* data, size_t len)
		{
			// RFC 7983 section 7: a content type of 20..63 and a full record header.
			return len >= 13u && data[0] >= 20u && data[0] <= 63u;
		}
	} // namespace

	WebRtcTransport::WebRtcTransport(
	  SharedInterface* shared_,
	  const std::string& id_,
	  RTC::Transport::Listener* listener_,
	  const FBS::WebRtcTransport::WebRtcTransportOptions* options)
	  : RTC::Transport(shared_, id_, listener_, options->base(), /*requireAuthenticatedCookie*/ false)
	{
		try
		{
			// Runs before the ICE server and the DTLS transport exist, so a bad listen info or a
			// failed bind leaves only sockets to undo.
			CreateSockets(options);

			this->iceServer = new RTC::ICE::IceServer(
			  this,
			  this->shared,
			  RTC::ICE::IceServer::CreateLocalCredential(),
			  RTC::ICE::IceServer::CreateLocalCredential(),
			  options->ice_consent_timeout());

			this->dtlsTransport = new RTC::DtlsTransport(this, this->shared);

			// Registered last, so no request can reach a transport that still lacks its ICE server
			// or DTLS transport; FillBuffer() dereferences both without a check. A throw here
			// still undoes all the steps above.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, this);
		}
		catch (const QuorvenalError&)
		{
			// C++ does not run the destructor of an object whose constructor throws, so whatever
			// was made so far is freed here. FreeNetworkState() deletes its pointers
			// unconditionally, so each must be null or valid at this point.
			FreeNetworkState();

			throw;
		}
	}

	WebRtcTransport::~WebRtcTransport()
	{
		Destroying();

		// Comes before the network state is freed, because the request handlers use the ICE server
		// and the DTLS transport, which are null afterwards.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		FreeNetworkState();
	}

	// Opens one UDP socket or TCP server per listen info and appends its ICE candidates. It may
	// throw halfway through the list; the caller then frees the sockets already stored in the
	// maps.
	void WebRtcTransport::CreateSockets(const FBS::WebRtcTransport::WebRtcTransportOptions* options)
	{
		// Yields null when the listen union holds another type, such as a listen on a shared
		// server.
		const auto* listen = options->listen_as_ListenIndividual();

		if (!listen)
		{
			QV_THROW_TYPE_ERROR("wrong listen (not a listen on individual sockets)");
		}

		size_t entryIndex{ 0u };

		for (const auto* fbsListenInfo : *listen->listen_infos())
		{
			// Uses the index before it is incremented: the first entry gets 0, the second 1, and
			// so on, counting UDP and TCP entries together. The order of the list thus feeds into
			// the candidate priorities.
			const uint32_t priority = RTC::IceCandidate::ComputePriority(entryIndex, false);

			++entryIndex;

			const auto listenInfo = RTC::ListenInfo::FromFbs(fbsListenInfo, /*protocolError*/ nullptr);

			if (listenInfo.protocol == RTC::TransportTuple::Protocol::UDP)
			{
				auto* udpSocket = listenInfo.CreateUdpSocket(this);

				// Stored right after creation, so that the socket is already owned by the map if a
				// later step or entry throws.
				this->udpSockets[udpSocket] = listenInfo.announcedAddress;

				RTC::IceCandidate::AppendCandidates(
				  this->iceCandidates,
				  udpSocket,
				  priority,
				  listenInfo.announcedAddress,
				  listenInfo.exposeInternalIp);

				QV_DEBUG_TAG(
				  info,
				  "UDP socket buffer sizes [send:%u, recv:%u]",
				  udpSocket->GetSendBufferSize(),
				  udpSocket->GetRecvBufferSize());
			}
			else
			{
				// This object is both the listener of the server and that of its connections,
				// hence passed twice. A protocol other than UDP ends up here.
				auto* tcpServer = listenInfo.CreateTcpServer(this, this);

				this->tcpServers[tcpServer] = listenInfo.announcedAddress;

				RTC::IceCandidate::AppendCandidates(
				  this->iceCandidates,
				  tcpServer,
				  priority,
				  listenInfo.announcedAddress,
				  listenInfo.exposeInternalIp);

				QV_DEBUG_TAG(
				  info,
				  "TCP sockets buffer sizes [send:%u, recv:%u]",
				  tcpServer->GetSendBufferSize(),
				  tcpServer->GetRecvBufferSize());
			}
		}
	}

	// Shared by the destructor and the constructor's failure path. The order of the deletions
	// matters, and each pointer is reset so that nothing dangles.
	void WebRtcTransport::FreeNetworkState()
	{
		// The DTLS transport may still send a close alert through the selected tuple, which the
		// ICE server owns.
		delete this->dtlsTransport;
		this->dtlsTransport = nullptr;

		// Goes before the sockets and TCP servers, because the tuples it stores refer to them.
		delete this->iceServer;
		this->iceServer = nullptr;

		for (auto& [udpSocket, announcedAddress] : this->udpSockets)
		{
			delete udpSocket;
		}
		this->udpSockets.clear();

		for (auto& [tcpServer, announcedAddress] : this->tcpServers)
		{
			delete tcpServer;
		}
		this->tcpServers.clear();

		this->iceCandidates.clear();

		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;

		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;
	}

	// FlatBuffers cannot build a table while another is open, so the strings, vectors and
	// sub-tables are finished first and the response is created last from their offsets.
	flatbuffers::Offset<FBS::WebRtcTransport::DumpResponse>
	WebRtcTransport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto base = RTC::Transport::FillBuffer(builder);

		const auto iceParameters = FBS::WebRtcTransport::CreateIceParametersDirect(
		  builder,
		  this->iceServer->GetUsernameFragment().c_str(),
		  this->iceServer->GetPassword().c_str(),
		  /*iceLite*/ true);

		std::vector<flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate>> iceCandidatesOffsets;

		iceCandidatesOffsets.reserve(this->iceCandidates.size());

		for (const auto& iceCandidate : this->iceCandidates)
		{
			iceCandidatesOffsets.push_back(iceCandidate.FillBuffer(builder));
		}

		const auto iceCandidatesOffset = builder.CreateVector(iceCandidatesOffsets);

		// Stays a null offset while ICE has selected no tuple, which leaves the field out of the
		// response.
		flatbuffers::Offset<FBS::Transport::TransportTuple> iceSelectedTuple;

		if (this->iceServer->GetSelectedTuple())
		{
			iceSelectedTuple = this->iceServer->GetSelectedTuple()->FillBuffer(builder);
		}

		std::vector<flatbuffers::Offset<FBS::WebRtcTransport::Fingerprint>> fingerprints;

		for (const auto& fingerprint : RTC::DtlsTransport::GetLocalFingerprints())
		{
			fingerprints.push_back(FBS::WebRtcTransport::CreateFingerprintDirect(
			  builder,
			  RTC::DtlsTransport::FingerprintAlgorithmToChannel(fingerprint.algorithm),
			  fingerprint.value.c_str()));
		}

		// Reports the role currently wanted, which can still be changed by the connect request or
		// by MayRunDtlsTransport().
		const auto dtlsParameters = FBS::WebRtcTransport::CreateDtlsParametersDirect(
		  builder, &fingerprints, RTC::DtlsTransport::RoleToChannel(this->dtlsRole));

		return FBS::WebRtcTransport::CreateDumpResponse(
		  builder,
		  base,
		  /*iceRole*/ 0u,
		  iceParameters,
		  iceCandidatesOffset,
		  RTC::ICE::IceServer::IceStateToFbs(this->iceServer->GetState()),
		  iceSelectedTuple,
		  dtlsParameters,
		  RTC::DtlsTransport::DtlsStateToChannel(this->dtlsTransport->GetState()));
	}

	// Follows the same build order as FillBuffer(): the base stats and the optional tuple come
	// first, then the response that refers to them.
	flatbuffers::Offset<FBS::WebRtcTransport::GetStatsResponse>
	WebRtcTransport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const auto base = RTC::Transport::FillBufferStats(builder);

		flatbuffers::Offset<FBS::Transport::TransportTuple> iceSelectedTuple;

		if (this->iceServer->GetSelectedTuple())
		{
			iceSelectedTuple = this->iceServer->GetSelectedTuple()->FillBuffer(builder);
		}

		return FBS::WebRtcTransport::CreateGetStatsResponse(
		  builder,
		  base,
		  /*iceRole*/ 0u,
		  RTC::ICE::IceServer::IceStateToFbs(this->iceServer->GetState()),
		  iceSelectedTuple,
		  RTC::DtlsTransport::DtlsStateToChannel(this->dtlsTransport->GetState()));
	}

	// Answers the requests whose response is specific to WebRTC and leaves the others to the base
	// class. A handler that rejects its request throws instead of answering, so the error is left
	// to the caller.
	void WebRtcTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::TRANSPORT_DUMP:
			{
				const auto dump = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

				request->Accept(FBS::Response::ResponseBody::WebRtcTransport_DumpResponse, dump);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_GET_STATS:
			{
				const auto stats = FillBufferStats(Channel::ChannelRequest::GetBufferBuilder());

				request->Accept(FBS::Response::ResponseBody::WebRtcTransport_GetStatsResponse, stats);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_RESTART_ICE:
			{
				HandleRestartIce(request);

				break;
			}

			case Channel::ChannelRequest::Method::WEBRTCTRANSPORT_CONNECT:
			{
				HandleConnect(request);

				break;
			}

			default:
			{
				RTC::Transport::HandleRequest(request);
			}
		}
	}

	// Replaces the local ICE credentials and returns the new pair to the host. Neither the DTLS
	// transport nor the SRTP sessions are touched here, so an ICE restart does not itself call for
	// a new handshake or new keys.
	void WebRtcTransport::HandleRestartIce(Channel::ChannelRequest* request)
	{
		const std::string usernameFragment = RTC::ICE::IceServer::CreateLocalCredential();
		const std::string password         = RTC::ICE::IceServer::CreateLocalCredential();

		this->iceServer->RestartIce(usernameFragment, password);

		QV_DEBUG_TAG(ice, "ICE restarted [usernameFragment:%s]", usernameFragment.c_str());

		const auto response = FBS::WebRtcTransport::CreateRestartIceResponseDirect(
		  Channel::ChannelRequest::GetBufferBuilder(),
		  usernameFragment.c_str(),
		  password.c_str(),
		  /*iceLite*/ true);

		request->Accept(FBS::Response::ResponseBody::Transport_RestartIceResponse, response);
	}

	// Takes the peer's DTLS parameters, picks the local role and starts DTLS if ICE is ready.
	// Every check that throws here comes before connectCalled is set, so a request rejected for
	// its parameters can be followed by a corrected one.
	void WebRtcTransport::HandleConnect(Channel::ChannelRequest* request)
	{
		// One successful connect per transport: nothing here sets the flag back, not even an ICE
		// restart.
		if (this->connectCalled)
		{
			QV_THROW_ERROR("connect() already called");
		}

		const auto* body           = request->GetBody<FBS::WebRtcTransport::ConnectRequest>();
		const auto* dtlsParameters = body->dtls_parameters();

		if (!dtlsParameters)
		{
			QV_THROW_TYPE_ERROR("missing dtlsParameters");
		}

		const auto* fingerprints = dtlsParameters->fingerprints();

		if (!fingerprints || fingerprints->size() == 0u)
		{
			QV_THROW_TYPE_ERROR("empty dtlsParameters.fingerprints array");
		}

		// Only the first one counts.
		const auto* first = fingerprints->Get(0);

		if (!first->value())
		{
			QV_THROW_TYPE_ERROR("missing dtlsParameters.fingerprints[0].value");
		}

		const RTC::DtlsTransport::Fingerprint fingerprint{
			RTC::DtlsTransport::FingerprintAlgorithmFromChannel(first->algorithm()),
			first->value()->str()
		};

		// The peer's role decides ours: an auto or server peer makes the worker client.
		switch (RTC::DtlsTransport::RoleFromChannel(dtlsParameters->role()))
		{
			case RTC::DtlsTransport::Role::CLIENT:
			{
				this->dtlsRole = RTC::DtlsTransport::Role::SERVER;

				break;
			}

			default:
			{
				this->dtlsRole = RTC::DtlsTransport::Role::CLIENT;
			}
		}

		this->connectCalled = true;

		// If ICE is not up yet, MayRunDtlsTransport() returns without starting anything, and the
		// ICE callbacks call it again later.
		if (this->dtlsTransport->SetRemoteFingerprint(fingerprint))
		{
			MayRunDtlsTransport();
		}

		// Both branches of the switch set a concrete role, and MayRunDtlsTransport() rewrites only
		// AUTO, so the host is told CLIENT or SERVER here, never AUTO.
		const auto response = FBS::WebRtcTransport::CreateConnectResponse(
		  Channel::ChannelRequest::GetBufferBuilder(), RTC::DtlsTransport::RoleToChannel(this->dtlsRole));

		request->Accept(FBS::Response::ResponseBody::WebRtcTransport_ConnectResponse, response);
	}

	// CONNECTED and COMPLETED count alike: in both, media may flow.
	bool WebRtcTransport::IsIceUp() const
	{
		const auto iceState = this->iceServer->GetState();

		return iceState == RTC::ICE::IceServer::IceState::CONNECTED ||
		       iceState == RTC::ICE::IceServer::IceState::COMPLETED;
	}

	bool WebRtcTransport::IsConnected() const
	{
		return IsIceUp() && this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED;
	}

	// Starts DTLS once there is a tuple to send on, ICE is up and the wanted role is not running
	// yet. It may be called at any time after construction: an unmet condition just returns, and
	// the next ICE event or the connect request tries again.
	void WebRtcTransport::MayRunDtlsTransport()
	{
		// DTLS output goes through SendOnSelectedTuple(), so without a selected tuple the
		// handshake could not be sent.
		if (!this->iceServer->GetSelectedTuple())
		{
			return;
		}

		const auto localRole = this->dtlsTransport->GetLocalRole();

		// Keeps repeated calls from restarting the handshake. For example, ICE comes up first and
		// turns AUTO into SERVER; a later connect from a client peer asks for SERVER again and
		// stops here, while one from a server peer asks for CLIENT and goes on.
		if (localRole.has_value() && localRole.value() == this->dtlsRole)
		{
			return;
		}

		if (!IsIceUp())
		{
			return;
		}

		switch (this->dtlsRole)
		{
			case RTC::DtlsTransport::Role::AUTO:
			{
				// The peer (a full ICE agent) checked first: it is the one that answers DTLS.
				QV_DEBUG_TAG(
				  dtls, "transition from DTLS local role 'auto' to 'server' and running DTLS transport");

				// Recorded before Run(), so that later calls compare against SERVER and the dump
				// reports the role in use.
				this->dtlsRole = RTC::DtlsTransport::Role::SERVER;
				this->dtlsTransport->Run(RTC::DtlsTransport::Role::SERVER);

				break;
			}

			case RTC::DtlsTransport::Role::CLIENT:
			{
				QV_DEBUG_TAG(dtls, "running DTLS transport in local role 'client'");

				this->dtlsTransport->Run(RTC::DtlsTransport::Role::CLIENT);

				break;
			}

			case RTC::DtlsTransport::Role::SERVER:
			{
				QV_DEBUG_TAG(dtls, "running DTLS transport in local role 'server'");

				this->dtlsTransport->Run(RTC::DtlsTransport::Role::SERVER);

				break;
			}
		}
	}

	/* Received data. */

	void WebRtcTransport::OnUdpSocketPacketReceived(
	  RTC::UdpSocket* socket,
	  const uint8_t* data,
	  size_t len,
	  size_t bufferLen,
	  const struct sockaddr* remoteAddr)
	{
		// Lives on the stack for this call only, so code further down must not keep the pointer.
		RTC::TransportTuple tuple(socket, remoteAddr);

		// The datagram lies in the socket's receive buffer, which is ours to decrypt in place.
		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcTransport::OnTcpConnectionPacketReceived(
	  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen)
	{
		RTC::TransportTuple tuple(connection);

		// The frame lies in the thread's frame buffer, which is ours to decrypt in place.
		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcTransport::OnRtcTcpConnectionClosed(
	  RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* connection)
	{
		// A fresh tuple built from the connection serves as the lookup key; it is not the object
		// that the ICE server stores.
		RTC::TransportTuple tuple(connection);

		this->iceServer->RemoveTuple(&tuple);
	}

	// Entry point for packets from both UDP and TCP. The order of the tests matters: RTP and RTCP
	// both carry version 2 in their top bits, so RTCP has to be recognised before RTP. That
	// version puts their first byte in 128..191, clear of the 20..63 of DTLS.
	void WebRtcTransport::OnPacketReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// Counts every received packet, including those dropped below.
		DataReceived(len);

		if (RTC::ICE::StunPacket::IsStun(data, len))
		{
			OnStunDataReceived(tuple, data, len);
		}
		else if (RTC::RTCP::Packet::IsRtcp(data, len))
		{
			OnRtcpDataReceived(tuple, data, len);
		}
		else if (RTC::RTP::Packet::IsRtp(data, len))
		{
			OnRtpDataReceived(tuple, data, len, bufferLen);
		}
		else if (IsDtls(data, len))
		{
			OnDtlsDataReceived(tuple, data, len);
		}
		// Anything else is dropped without a word.
	}

	void WebRtcTransport::OnStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len)
	{
		// The parser has logged why when it fails.
		const std::unique_ptr<RTC::ICE::StunPacket> packet(RTC::ICE::StunPacket::Parse(data, len));

		if (!packet)
		{
			return;
		}

		// There is no IsValidTuple() check here, unlike in the other handlers: STUN is how a new
		// tuple becomes valid in the first place. The packet is freed on return, so it is good
		// only during this call.
		this->iceServer->ProcessStunPacket(packet.get(), tuple);
	}

	// Passes a packet on after four gates: DTLS connected, a receiving session, a valid tuple and
	// successful decryption. Unlike RTP and DTLS, RTCP does not influence which tuple is selected.
	void WebRtcTransport::OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len)
	{
		if (this->dtlsTransport->GetState() != RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			QV_DEBUG_2TAGS(dtls, rtcp, "ignoring RTCP packet while DTLS not connected");

			return;
		}

		if (!this->srtpRecvSession)
		{
			QV_DEBUG_TAG(srtp, "ignoring RTCP packet due to non receiving SRTP session");

			return;
		}

		if (!this->iceServer->IsValidTuple(tuple))
		{
			QV_WARN_TAG(rtcp, "ignoring RTCP packet coming from an invalid tuple");

			return;
		}

		// The length goes in by address because an SRTCP packet carries an index and an
		// authentication tag that plain RTCP lacks; the parser below must see the length left
		// after decryption.
		if (!this->srtpRecvSession->DecryptSrtcp(data, &len))
		{
			return;
		}

		auto* packet = RTC::RTCP::Packet::Parse(data, len);

		if (!packet)
		{
			QV_WARN_TAG(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		ReceiveRtcpPacket(packet);
	}

	void WebRtcTransport::OnRtpDataReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// The cheapest test comes first and needs no state, so an oversized packet is dropped
		// whatever the DTLS or ICE state.
		if (RTC::UdpMediaPath::IsOversizedRtp(len))
		{
			return;
		}

		if (this->dtlsTransport->GetState() != RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			QV_DEBUG_2TAGS(dtls, rtp, "ignoring RTP packet while DTLS not connected");

			return;
		}

		if (!this->srtpRecvSession)
		{
			QV_DEBUG_TAG(srtp, "ignoring RTP packet due to non receiving SRTP session");

			return;
		}

		if (!this->iceServer->IsValidTuple(tuple))
		{
			QV_WARN_TAG(rtp, "ignoring RTP packet coming from an invalid tuple");

			return;
		}

		// Receives the SRTP session along with the raw bytes, since the payload is still encrypted
		// here. Null means that the packet is dropped.
		auto* packet = RTC::UdpMediaPath::ParseRtp(data, len, bufferLen, this->srtpRecvSession);

		if (!packet)
		{
			return;
		}

		// Comes after the parse, so a packet that fails it cannot move the selected tuple.
		this->iceServer->MayForceSelectedTuple(tuple);

		ReceiveRtpPacket(packet);
	}

	void WebRtcTransport::OnDtlsDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len)
	{
		if (!this->iceServer->IsValidTuple(tuple))
		{
			QV_WARN_TAG(dtls, "ignoring DTLS data coming from an invalid tuple");

			return;
		}

		this->iceServer->MayForceSelectedTuple(tuple);

		const auto dtlsState = this->dtlsTransport->GetState();

		// CONNECTED is accepted too, because SCTP data and close alerts arrive as DTLS records
		// after the handshake. Records that come before Run() are dropped; a DTLS peer retransmits
		// its handshake flight.
		if (
		  dtlsState == RTC::DtlsTransport::DtlsState::CONNECTING ||
		  dtlsState == RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			this->dtlsTransport->ProcessDtlsData(data, len);
		}
		else
		{
			QV_WARN_TAG(
			  dtls, "Transport is not 'connecting' or 'connected', ignoring received DTLS data");
		}
	}

	/* Sending. */

	bool WebRtcTransport::SendOnSelectedTuple(
	  const uint8_t* data, size_t len, RTC::TransportTuple::onSendCallback* cb)
	{
		auto* tuple = this->iceServer->GetSelectedTuple();

		// The callback is completed with false here, so a caller that waits on it learns of the
		// failure even if it ignores the return value.
		if (!tuple)
		{
			::SendCallback::Done(cb, false);

			return false;
		}

		// The socket owns cb from here.
		tuple->Send(data, len, cb);

		// Counted when the data is handed to the tuple; neither this nor the true below says that
		// it was delivered.
		DataSent(len);

		return true;
	}

	void WebRtcTransport::SendRtpPacket(
	  RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, onSendCallback* cb)
	{
		const uint8_t* data = packet->GetBuffer();
		size_t len          = packet->GetLength();

		// The order of the tests protects the last one: EncryptRtp() runs only when connected and
		// with a session. It takes the pointer and length by address, and what it leaves in them
		// is what gets sent. On failure the callback is completed here, otherwise
		// SendOnSelectedTuple() takes charge of it.
		if (!IsConnected() || !this->srtpSendSession || !this->srtpSendSession->EncryptRtp(&data, &len))
		{
			::SendCallback::Done(cb, false);

			return;
		}

		SendOnSelectedTuple(data, len, cb);
	}

	// There is no callback for RTCP, so a packet that cannot be sent is dropped without telling
	// the caller.
	void WebRtcTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		const auto* data = reinterpret_cast<const uint8_t*>(packet->GetCommonHeader());
		size_t len       = packet->GetSize();

		if (!this->srtpSendSession || !this->srtpSendSession->EncryptRtcp(&data, &len))
		{
			return;
		}

		SendOnSelectedTuple(data, len);
	}

	void WebRtcTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		// Must precede GetData(), which returns the serialized bytes. The buffer is shared, so the
		// next packet serialized into it overwrites this one.
		packet->Serialize(RTC::RTCP::Buffer);

		const uint8_t* data = packet->GetData();
		size_t len          = packet->GetSize();

		if (!this->srtpSendSession)
		{
			QV_WARN_TAG(rtcp, "ignoring RTCP compound packet due to non sending SRTP session");

			return;
		}

		if (!this->srtpSendSession->EncryptRtcp(&data, &len))
		{
			return;
		}

		SendOnSelectedTuple(data, len);
	}

	void WebRtcTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer,
	  RTC::SCTP::Message message,
	  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone)
	{
		SendSctpMessage(dataConsumer, std::move(message), std::move(onDone));
	}

	// SCTP travels as DTLS application data rather than SRTP: the encrypted records come back
	// through OnDtlsTransportSendData() and leave on the selected tuple.
	bool WebRtcTransport::SendData(const uint8_t* data, size_t len)
	{
		if (!IsConnected())
		{
			QV_WARN_TAG(sctp, "DTLS not connected, cannot send SCTP data");

			return false;
		}

		return this->dtlsTransport->SendApplicationData(data, len);
	}

	// Drops what the receiving session keeps for this SSRC. A stream can close before the
	// handshake has created the session, hence the check.
	void WebRtcTransport::RecvStreamClosed(uint32_t ssrc)
	{
		if (this->srtpRecvSession)
		{
			this->srtpRecvSession->RemoveStream(ssrc);
		}
	}

	void WebRtcTransport::SendStreamClosed(uint32_t ssrc)
	{
		if (this->srtpSendSession)
		{
			this->srtpSendSession->RemoveStream(ssrc);
		}
	}

	/* Notifications. */

	void WebRtcTransport::EmitIceStateChange()
	{
		// The state is read from the ICE server at this moment rather than passed in, so callers
		// emit after it has changed.
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::WEBRTCTRANSPORT_ICE_STATE_CHANGE,
		  FBS::Notification::NotificationBody::WebRtcTransport_IceStateChangeNotification,
		  FBS::WebRtcTransport::CreateIceStateChangeNotification(
		    builder, RTC::ICE::IceServer::IceStateToFbs(this->iceServer->GetState())));
	}

	// The certificate is passed only when DTLS connects; for the other states the null pointer
	// leaves the field out of the notification.
	void WebRtcTransport::EmitDtlsStateChange(const std::string* remoteCertificate)
	{
		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::WEBRTCTRANSPORT_DTLS_STATE_CHANGE,
		  FBS::Notification::NotificationBody::WebRtcTransport_DtlsStateChangeNotification,
		  FBS::WebRtcTransport::CreateDtlsStateChangeNotificationDirect(
		    builder,
		    RTC::DtlsTransport::DtlsStateToChannel(this->dtlsTransport->GetState()),
		    remoteCertificate ? remoteCertificate->c_str() : nullptr));
	}

	/* ICE server listener. */

	void WebRtcTransport::OnIceServerSendStunPacket(
	  const RTC::ICE::IceServer* /*iceServer*/,
	  const RTC::ICE::StunPacket* packet,
	  RTC::TransportTuple* tuple)
	{
		// Over the tuple that the request came on, not the selected one.
		tuple->Send(packet->GetBuffer(), packet->GetLength());

		DataSent(packet->GetLength());
	}

	void WebRtcTransport::OnIceServerLocalUsernameFragmentAdded(
	  const RTC::ICE::IceServer* /*iceServer*/, const std::string& /*usernameFragment*/)
	{
		// Only a transport on a shared server routes by username fragment.
	}

	void WebRtcTransport::OnIceServerLocalUsernameFragmentRemoved(
	  const RTC::ICE::IceServer* /*iceServer*/, const std::string& /*usernameFragment*/)
	{
	}

	void WebRtcTransport::OnIceServerTupleAdded(
	  const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* /*tuple*/)
	{
	}

	void WebRtcTransport::OnIceServerTupleRemoved(
	  const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple)
	{
		// The closing connection comes back through OnRtcTcpConnectionClosed(), which finds the
		// tuple already gone.
		if (tuple->GetProtocol() == RTC::TransportTuple::Protocol::TCP)
		{
			// A UDP tuple has nothing to close: its socket serves other remote addresses too and
			// stays open until the transport is freed.
			tuple->CloseTcpConnection();
		}
	}

	void WebRtcTransport::OnIceServerSelectedTuple(
	  const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple)
	{
		QV_DEBUG_TAG(ice, "ICE selected tuple");

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		// The tuple table has to be complete before the notification that refers to it is begun.
		// DTLS is not started from here but from the connected and completed callbacks.
		const auto tupleOffset   = tuple->FillBuffer(builder);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE,
		  FBS::Notification::NotificationBody::WebRtcTransport_IceSelectedTupleChangeNotification,
		  FBS::WebRtcTransport::CreateIceSelectedTupleChangeNotification(builder, tupleOffset));
	}

	void WebRtcTransport::OnIceServerConnected(const RTC::ICE::IceServer* /*iceServer*/)
	{
		QV_DEBUG_TAG(ice, "ICE connected");

		EmitIceStateChange();

		MayRunDtlsTransport();

		// DTLS may already be connected, for instance when ICE went down and came back. No DTLS
		// callback follows in that case, so the base class is told here.
		if (this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			Connected();
		}
	}

	void WebRtcTransport::OnIceServerCompleted(const RTC::ICE::IceServer* /*iceServer*/)
	{
		QV_DEBUG_TAG(ice, "ICE completed");

		EmitIceStateChange();

		MayRunDtlsTransport();

		// When ICE moves from CONNECTED to COMPLETED with DTLS already up, this calls Connected()
		// a second time.
		if (this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			Connected();
		}
	}

	void WebRtcTransport::OnIceServerDisconnected(const RTC::ICE::IceServer* /*iceServer*/)
	{
		QV_DEBUG_TAG(ice, "ICE disconnected");

		EmitIceStateChange();

		// Before DTLS is up the base class has not been told that it is connected, so there is
		// nothing to take back. The DTLS transport and the SRTP sessions are kept, which lets
		// media resume when ICE returns.
		if (this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			Disconnected();
		}
	}

	/* DTLS transport listener. */

	void WebRtcTransport::OnDtlsTransportConnecting(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		QV_DEBUG_TAG(dtls, "DTLS connecting");

		EmitDtlsStateChange();
	}

	bool WebRtcTransport::OnDtlsTransportConnected(
	  const RTC::DtlsTransport* /*dtlsTransport*/,
	  RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
	  const uint8_t* srtpLocalKey,
	  size_t srtpLocalKeyLen,
	  const uint8_t* srtpRemoteKey,
	  size_t srtpRemoteKeyLen,
	  const std::string& remoteCertificate)
	{
		QV_DEBUG_TAG(dtls, "DTLS connected");

		// A new handshake brings new keys, so sessions from an earlier one are dropped before any
		// are created.
		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;

		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;

		// Without both sessions the transport must not be reported connected: the DTLS transport
		// fails when the keys are not taken.
		try
		{
			// The local key encrypts what is sent; the remote key, used further down, decrypts
			// what is received.
			this->srtpSendSession = new RTC::SrtpSession(
			  RTC::SrtpSession::Type::OUTBOUND, srtpCryptoSuite, srtpLocalKey, srtpLocalKeyLen);
		}
		catch (const QuorvenalError& error)
		{
			QV_ERROR("error creating SRTP sending session: %s", error.what());

			return false;
		}

		try
		{
			this->srtpRecvSession = new RTC::SrtpSession(
			  RTC::SrtpSession::Type::INBOUND, srtpCryptoSuite, srtpRemoteKey, srtpRemoteKeyLen);
		}
		catch (const QuorvenalError& error)
		{
			QV_ERROR("error creating SRTP receiving session: %s", error.what());

			// Removes the half that succeeded, so that the two sessions exist together or not at
			// all.
			delete this->srtpSendSession;
			this->srtpSendSession = nullptr;

			return false;
		}

		// Sent before Connected(), so the host hears of the DTLS state ahead of anything that the
		// base class does in response.
		EmitDtlsStateChange(&remoteCertificate);

		// A handshake that ends while ICE is down (it finished before the host's connect, and
		// consent expired meanwhile) waits for ICE to come back.
		if (IsIceUp())
		{
			Connected();
		}

		return true;
	}

	void WebRtcTransport::OnDtlsTransportFailed(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		QV_WARN_TAG(dtls, "DTLS failed");

		EmitDtlsStateChange();
	}

	void WebRtcTransport::OnDtlsTransportClosed(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		QV_DEBUG_TAG(dtls, "DTLS remotely closed");

		EmitDtlsStateChange();

		// Called whatever the ICE state: with DTLS gone the transport is down even if ICE is still
		// up.
		Disconnected();
	}

	void WebRtcTransport::OnDtlsTransportSendData(
	  const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len)
	{
		// Handshake records, alerts and encrypted SCTP data all leave through here. Without a
		// selected tuple the data is dropped, not queued.
		if (!SendOnSelectedTuple(data, len))
		{
			QV_WARN_TAG(dtls, "no selected tuple set, cannot send DTLS packet");
		}
	}

	void WebRtcTransport::OnDtlsTransportApplicationDataReceived(
	  const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len)
	{
		// Receiving counterpart of SendData(): the DTLS transport has already decrypted these
		// bytes.
		ReceiveSctpData(data, len);
	}
} // namespace RTC
