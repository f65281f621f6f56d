// Moves media over one UDP socket, or over a second one for RTCP when rtcpMux is off, to a remote
// side that is set by a connect request or, in comedia mode, learned from incoming packets. Each
// received datagram goes to the handler for its kind, which compares the sender with the tuple or
// learns it before passing the data to the base class. `tuple` alone decides IsConnected(), while
// RTCP without mux travels over `rtcpTuple`. With SRTP on, RTP and RTCP are dropped until a
// connect has created the sessions, so comedia mode needs that call too.
#define QV_CLASS "RTC::PlainTransport"

#include "RTC/transports/PlainTransport.hpp"
#include "FBS/notification_generated.h"
#include "FBS/response_generated.h"
#include "RTC/transports/UdpMediaPath.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/IP.hpp"

namespace RTC
{
	PlainTransport::PlainTransport(
	  SharedInterface* shared_,
	  const std::string& id_,
	  RTC::Transport::Listener* listener_,
	  const FBS::PlainTransport::PlainTransportOptions* options)
	    : RTC::Transport(shared_, id_, listener_, options->base(), /*requireAuthenticatedCookie*/ true)
	{
		this->listenInfo = RTC::ListenInfo::FromFbs(options->listen_info(), "unsupported listen protocol");
		this->rtcpMux    = options->rtcp_mux();
		this->comedia    = options->comedia();

		if (!this->rtcpMux)
		{
			if (options->rtcp_listen_info())
			{
				this->rtcpListenInfo =
				  RTC::ListenInfo::FromFbs(options->rtcp_listen_info(), "unsupported RTCP listen protocol");
			}
			else
			{
				// Without its own listen info RTCP uses a copy of the RTP one, including its port
				// settings and flags, which is why the port check below matters for this case too.
				this->rtcpListenInfo = this->listenInfo;
			}

			// On Linux the socket bound last takes all the traffic of a shared port.
			if (
			  (this->listenInfo.flags.udpReuseAddress || this->rtcpListenInfo.flags.udpReuseAddress) &&
			  this->listenInfo.BindsSamePort(this->rtcpListenInfo))
			{
				// Tested only when a reuse flag is set: without one, binding the second socket to
				// an occupied port fails by itself. The check runs before either socket is
				// created, so there is nothing to release.
				QV_THROW_TYPE_ERROR("RTCP socket cannot share the RTP port with rtcpMux disabled");
			}
		}

		if (options->enable_srtp())
		{
			// The suite is optional in the options but required once SRTP is enabled. It is a
			// starting value, since HandleConnect() replaces it with the one from the request.
			const auto cryptoSuite = options->srtp_crypto_suite();

			if (!cryptoSuite.has_value())
			{
				QV_THROW_TYPE_ERROR("missing srtpCryptoSuite");
			}

			const auto suite = RTC::HostKeyedSrtp::CryptoSuiteFromFbs(cryptoSuite.value());

			if (!suite.has_value())
			{
				QV_THROW_TYPE_ERROR("invalid/unsupported srtpCryptoSuite");
			}

			this->srtp = std::make_unique<RTC::HostKeyedSrtp>(suite.value());
		}

		// A throwing constructor skips the destructor, so both raw socket pointers are released in
		// the catch block. If the RTCP bind fails, the RTP socket is already open and
		// rtcpUdpSocket is still null; deleting null is harmless, so the same cleanup serves each
		// point of failure.
		try
		{
			this->udpSocket = this->listenInfo.CreateUdpSocket(this);

			if (!this->rtcpMux)
			{
				this->rtcpUdpSocket = this->rtcpListenInfo.CreateUdpSocket(this);
			}

			// Comes after both sockets, so that a request can never find the transport half built.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, this);
		}
		catch (const QuorvenalError&)
		{
			delete this->udpSocket;
			this->udpSocket = nullptr;

			delete this->rtcpUdpSocket;
			this->rtcpUdpSocket = nullptr;

			throw;
		}
	}

	PlainTransport::~PlainTransport()
	{
		// Needs the sockets, tuples and sessions alive and this class's overrides still in effect,
		// so it precedes the rest of the teardown.
		Destroying();

		// Requests for this id are cut off before the sockets they would read are deleted.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		delete this->udpSocket;
		this->udpSocket = nullptr;

		delete this->rtcpUdpSocket;
		this->rtcpUdpSocket = nullptr;

		this->tuple.reset();
		this->rtcpTuple.reset();
		this->srtp.reset();
	}

	flatbuffers::Offset<FBS::PlainTransport::DumpResponse>
	PlainTransport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto base  = RTC::Transport::FillBuffer(builder);
		const auto tupleOffset = this->tuple ? this->tuple->FillBuffer(builder)
		                                     : this->listenInfo.FillBufferLocalTuple(builder, this->udpSocket);
		// Stays null with rtcpMux on, and FlatBuffers then omits the field; RTCP shares the main
		// tuple in that case.
		flatbuffers::Offset<FBS::Transport::TransportTuple> rtcpTupleOffset;

		if (!this->rtcpMux)
		{
			// Without a remote side yet, the local end of the RTCP socket is reported, as is done
			// for the main tuple.
			rtcpTupleOffset = this->rtcpTuple
			                    ? this->rtcpTuple->FillBuffer(builder)
			                    : this->rtcpListenInfo.FillBufferLocalTuple(builder, this->rtcpUdpSocket);
		}

		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpParameters;

		if (HasSrtp())
		{
			srtpParameters = this->srtp->FillBuffer(builder);
		}

		return FBS::PlainTransport::CreateDumpResponse(
		  builder, base, this->rtcpMux, this->comedia, tupleOffset, rtcpTupleOffset, srtpParameters);
	}

	flatbuffers::Offset<FBS::PlainTransport::GetStatsResponse>
	PlainTransport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const auto base  = RTC::Transport::FillBufferStats(builder);
		const auto tupleOffset = this->tuple ? this->tuple->FillBuffer(builder)
		                                     : this->listenInfo.FillBufferLocalTuple(builder, this->udpSocket);
		flatbuffers::Offset<FBS::Transport::TransportTuple> rtcpTupleOffset;

		// Differs from the dump: the stats leave the RTCP tuple out until its remote side is
		// known, instead of falling back to the local end.
		if (!this->rtcpMux && this->rtcpTuple)
		{
			rtcpTupleOffset = this->rtcpTuple->FillBuffer(builder);
		}

		return FBS::PlainTransport::CreateGetStatsResponse(
		  builder, base, this->rtcpMux, this->comedia, tupleOffset, rtcpTupleOffset);
	}

	void PlainTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::TRANSPORT_DUMP:
			{
				const auto dump = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

				request->Accept(FBS::Response::ResponseBody::PlainTransport_DumpResponse, dump);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_GET_STATS:
			{
				const auto stats = FillBufferStats(Channel::ChannelRequest::GetBufferBuilder());

				request->Accept(FBS::Response::ResponseBody::PlainTransport_GetStatsResponse, stats);

				break;
			}

			case Channel::ChannelRequest::Method::PLAINTRANSPORT_CONNECT:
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

	// Checks and applies the request in one go. A QuorvenalError inside the try block undoes what
	// was set and leaves connectCalled false, so the host may try again; after a success a further
	// call is refused.
	void PlainTransport::HandleConnect(Channel::ChannelRequest* request)
	{
		// The tuple cannot serve as this test: in comedia mode it may be learned before the
		// connect or still be null after it, hence a flag of its own.
		if (this->connectCalled)
		{
			QV_THROW_ERROR("connect() already called");
		}

		const auto* body = request->GetBody<FBS::PlainTransport::ConnectRequest>();

		try
		{
			const auto* srtpParameters = body->srtp_parameters();

			if (HasSrtp())
			{
				if (!srtpParameters)
				{
					QV_THROW_TYPE_ERROR("missing srtpParameters (SRTP enabled)");
				}

				const auto suite = RTC::HostKeyedSrtp::CryptoSuiteFromFbs(srtpParameters->crypto_suite());

				if (!suite.has_value())
				{
					QV_THROW_TYPE_ERROR("invalid/unsupported srtpParameters.cryptoSuite");
				}

				// Set before the sessions are created, so that they are made for the suite named
				// in the request rather than the one from the constructor.
				this->srtp->SetCryptoSuite(suite.value());
				this->srtp->CreateSessions(srtpParameters->key_base64());
			}
			else if (srtpParameters)
			{
				QV_THROW_TYPE_ERROR("invalid srtpParameters (SRTP not enabled)");
			}

			// In comedia mode the ip and ports of the request are not even read; the addresses
			// come from received packets.
			if (!this->comedia)
			{
				if (!body->ip())
				{
					QV_THROW_TYPE_ERROR("missing ip");
				}

				std::string ip = body->ip()->str();

				Utils::IP::NormalizeIp(ip);

				if (!body->port().has_value())
				{
					QV_THROW_TYPE_ERROR("missing port");
				}

				// rtcp_port has to be present exactly when rtcpMux is off. With mux on, port 5000
				// plus rtcp_port 5001 is refused here; with mux off, port 5000 alone is refused by
				// the next check.
				if (this->rtcpMux && body->rtcp_port().has_value())
				{
					QV_THROW_TYPE_ERROR("cannot set rtcpPort with rtcpMux enabled");
				}

				if (!this->rtcpMux && !body->rtcp_port().has_value())
				{
					QV_THROW_TYPE_ERROR("missing rtcpPort (required with rtcpMux disabled)");
				}

				// Filled in a member because the tuple is given a pointer to it and outlives this
				// method; rtcpRemoteAddr serves the RTCP tuple in the same way.
				this->listenInfo.BuildRemoteAddress(ip, body->port().value(), this->udpSocket, this->remoteAddr);

				this->tuple = std::make_unique<RTC::TransportTuple>(
				  this->udpSocket, reinterpret_cast<const struct sockaddr*>(&this->remoteAddr));

				if (!this->listenInfo.announcedAddress.empty())
				{
					this->tuple->SetLocalAnnouncedAddress(this->listenInfo.announcedAddress);
				}

				if (!this->rtcpMux)
				{
					// Same ip, other port and socket: with port 5000 and rtcp_port 5001, RTP
					// leaves through udpSocket to 5000 and RTCP through rtcpUdpSocket to 5001.
					this->rtcpListenInfo.BuildRemoteAddress(
					  ip, body->rtcp_port().value(), this->rtcpUdpSocket, this->rtcpRemoteAddr);

					this->rtcpTuple = std::make_unique<RTC::TransportTuple>(
					  this->rtcpUdpSocket, reinterpret_cast<const struct sockaddr*>(&this->rtcpRemoteAddr));

					if (!this->rtcpListenInfo.announcedAddress.empty())
					{
						this->rtcpTuple->SetLocalAnnouncedAddress(this->rtcpListenInfo.announcedAddress);
					}
				}
			}
		}
		catch (const QuorvenalError&)
		{
			// Needed even if only the last step failed, for example when the RTCP address is
			// rejected after the sessions and the RTP tuple were already set.
			DeleteConnection();

			throw;
		}

		// Set only after the steps that may fail and be undone.
		this->connectCalled = true;

		auto& builder = Channel::ChannelRequest::GetBufferBuilder();
		// In comedia mode the tuples may still be unknown, so both offsets can stay null and the
		// answer then carries no tuple; the host gets it later from the notification.
		flatbuffers::Offset<FBS::Transport::TransportTuple> tupleOffset;
		flatbuffers::Offset<FBS::Transport::TransportTuple> rtcpTupleOffset;
		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpOffset;

		if (this->tuple)
		{
			tupleOffset = this->tuple->FillBuffer(builder);
		}

		if (this->rtcpTuple)
		{
			rtcpTupleOffset = this->rtcpTuple->FillBuffer(builder);
		}

		if (HasSrtp())
		{
			srtpOffset = this->srtp->FillBuffer(builder);
		}

		request->Accept(
		  FBS::Response::ResponseBody::PlainTransport_ConnectResponse,
		  FBS::PlainTransport::CreateConnectResponse(builder, tupleOffset, rtcpTupleOffset, srtpOffset));

		// In comedia mode the transport is connected once the tuple is learned: until then its
		// consumers could not send, and their first key-frame requests would be lost.
		if (this->tuple)
		{
			Connected();
		}
	}

	void PlainTransport::DeleteConnection()
	{
		// Learned tuples (comedia) stay: they do not come from the request.
		if (!this->comedia)
		{
			this->tuple.reset();
			this->rtcpTuple.reset();
		}

		// The sessions stem from the request in both modes, so they are removed in both.
		if (HasSrtp())
		{
			this->srtp->DeleteSessions();
		}
	}

	void PlainTransport::LearnTuple(const RTC::TransportTuple& receivedTuple, const char* logText)
	{
		// Null when the caller has already logged under its own tag, as the SCTP path does.
		if (logText)
		{
			QV_DEBUG_TAG(rtp, "%s", logText);
		}

		// The received tuple lives on the caller's stack and was built from an address pointer
		// that came with the datagram. StoreRemoteAddress() is there so that the kept tuple does
		// not depend on that pointer after the call.
		this->tuple = std::make_unique<RTC::TransportTuple>(receivedTuple);
		this->tuple->StoreRemoteAddress();

		if (!this->listenInfo.announcedAddress.empty())
		{
			this->tuple->SetLocalAnnouncedAddress(this->listenInfo.announcedAddress);
		}

		auto* notificationSender = this->shared->GetNotificationSender();
		auto& builder            = notificationSender->GetBufferBuilder();
		const auto tupleOffset   = this->tuple->FillBuffer(builder);

		notificationSender->Emit(
		  this->id,
		  FBS::Notification::NotificationEvent::PLAINTRANSPORT_TUPLE,
		  FBS::Notification::NotificationBody::PlainTransport_TupleNotification,
		  FBS::PlainTransport::CreateTupleNotification(builder, tupleOffset));

		// Called after the tuple is stored, because IsConnected() reads it, and after the host has
		// been notified of the new address.
		Connected();
	}

	void PlainTransport::OnUdpSocketPacketReceived(
	  RTC::UdpSocket* socket,
	  const uint8_t* data,
	  size_t len,
	  size_t bufferLen,
	  const struct sockaddr* remoteAddr_)
	{
		// Counts each datagram on either socket, even if it is dropped below.
		DataReceived(len);

		RTC::TransportTuple receivedTuple(socket, remoteAddr_);
		// The datagram lies in the thread's receive buffer, which may be rewritten in place.
		auto* buffer = const_cast<uint8_t*>(data);

		// Both sockets report here, and the handler is chosen by the content of the datagram, not
		// by the socket it arrived on.
		switch (RTC::UdpMediaPath::Classify(data, len))
		{
			case RTC::UdpMediaPath::Kind::RTCP:
			{
				OnRtcpDataReceived(socket, receivedTuple, buffer, len);

				break;
			}

			case RTC::UdpMediaPath::Kind::RTP:
			{
				OnRtpDataReceived(receivedTuple, buffer, len, bufferLen);

				break;
			}

			case RTC::UdpMediaPath::Kind::SCTP:
			{
				OnSctpDataReceived(receivedTuple, data, len);

				break;
			}

			case RTC::UdpMediaPath::Kind::NONE:
			{
				break;
			}
		}
	}

	void PlainTransport::OnRtpDataReceived(
	  RTC::TransportTuple& receivedTuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// Checked first, so that an oversized packet costs no decryption.
		if (RTC::UdpMediaPath::IsOversizedRtp(len))
		{
			return;
		}

		// ParseRtp() is given a null session when SRTP is off. Without this check, an SRTP
		// transport that has no keys yet could pass null as well and have its packets read as
		// plain RTP.
		if (HasSrtp() && !this->srtp->HasSessions())
		{
			return;
		}

		auto* packet = RTC::UdpMediaPath::ParseRtp(
		  data, len, bufferLen, HasSrtp() ? this->srtp->GetRecvSession() : nullptr);

		if (!packet)
		{
			return;
		}

		// The sender is examined only after parsing and, with SRTP, decryption succeeded, so a
		// packet that fails there cannot set the tuple in comedia mode.
		if (this->tuple)
		{
			if (!this->tuple->Compare(&receivedTuple))
			{
				QV_DEBUG_TAG(rtp, "ignoring RTP packet from unknown IP:port");

				// An authenticated packet from elsewhere (a replay) must not reset the SRTP state of
				// a stream that a producer of this transport receives.
				if (!this->rtpListener.GetProducerBySsrc(packet->GetSsrc()))
				{
					RecvStreamClosed(packet->GetSsrc());
				}

				// Each exit that does not reach ReceiveRtpPacket() has to free the packet itself.
				delete packet;

				return;
			}
		}
		else if (this->comedia)
		{
			// Done before the packet is processed, so the transport is already connected if
			// handling it makes something be sent back.
			LearnTuple(receivedTuple, "setting RTP tuple (comedia mode enabled)");
		}
		else
		{
			QV_DEBUG_TAG(rtp, "ignoring RTP packet while not connected");

			RecvStreamClosed(packet->GetSsrc());

			delete packet;

			return;
		}

		ReceiveRtpPacket(packet);
	}

	void PlainTransport::OnRtcpDataReceived(
	  RTC::UdpSocket* socket, RTC::TransportTuple& receivedTuple, uint8_t* data, size_t len)
	{
		if (HasSrtp())
		{
			// HasSessions() is tested first because the receive session is dereferenced right
			// after it. Decryption works in place and may change `len`, which the parse below
			// relies on.
			if (!this->srtp->HasSessions() || !this->srtp->GetRecvSession()->DecryptSrtcp(data, &len))
			{
				return;
			}
		}

		// With mux, RTCP uses the main tuple, so in comedia mode an RTCP packet that arrives first
		// connects the transport for RTP as well.
		if (this->rtcpMux)
		{
			if (this->tuple)
			{
				if (!this->tuple->Compare(&receivedTuple))
				{
					QV_DEBUG_TAG(rtcp, "ignoring RTCP packet from unknown IP:port");

					return;
				}
			}
			else if (this->comedia)
			{
				LearnTuple(receivedTuple, "setting RTP tuple (comedia mode enabled)");
			}
			else
			{
				QV_DEBUG_TAG(rtcp, "ignoring RTCP packet while not connected");

				return;
			}
		}
		else
		{
			if (this->rtcpTuple)
			{
				if (!this->rtcpTuple->Compare(&receivedTuple))
				{
					QV_DEBUG_TAG(rtcp, "ignoring RTCP packet from unknown IP:port");

					return;
				}
			}
			else if (this->comedia)
			{
				// Sets the RTCP side only and does not call Connected(). If RTCP arrives before
				// RTP, rtcpTuple is known but IsConnected() stays false, and SendRtcpData() keeps
				// dropping until the main tuple is learned too.
				QV_DEBUG_TAG(rtcp, "setting RTCP tuple (comedia mode enabled)");

				this->rtcpTuple = std::make_unique<RTC::TransportTuple>(socket, receivedTuple.GetRemoteAddress());
				// Needed for the same reason as in LearnTuple(): the address came with this
				// datagram, but the tuple is kept.
				this->rtcpTuple->StoreRemoteAddress();

				if (!this->rtcpListenInfo.announcedAddress.empty())
				{
					this->rtcpTuple->SetLocalAnnouncedAddress(this->rtcpListenInfo.announcedAddress);
				}

				auto* notificationSender = this->shared->GetNotificationSender();
				auto& builder            = notificationSender->GetBufferBuilder();
				const auto tupleOffset   = this->rtcpTuple->FillBuffer(builder);

				notificationSender->Emit(
				  this->id,
				  FBS::Notification::NotificationEvent::PLAINTRANSPORT_RTCP_TUPLE,
				  FBS::Notification::NotificationBody::PlainTransport_RtcpTupleNotification,
				  FBS::PlainTransport::CreateRtcpTupleNotification(builder, tupleOffset));
			}
			else
			{
				QV_DEBUG_TAG(rtcp, "ignoring RTCP packet while not connected");

				return;
			}
		}

		auto* packet = RTC::RTCP::Packet::Parse(data, len);

		if (!packet)
		{
			QV_WARN_TAG(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		ReceiveRtcpPacket(packet);
	}

	void PlainTransport::OnSctpDataReceived(
	  RTC::TransportTuple& receivedTuple, const uint8_t* data, size_t len)
	{
		// Without an association nothing may learn or use a tuple: twelve zero bytes from anywhere
		// look like SCTP.
		if (!HasAssociation())
		{
			ReceiveSctpData(data, len);

			return;
		}

		if (!this->tuple)
		{
			if (!this->comedia)
			{
				QV_DEBUG_TAG(sctp, "ignoring SCTP packet while not connected");

				return;
			}

			QV_DEBUG_TAG(sctp, "setting RTP/SCTP tuple (comedia mode enabled)");

			// Passes no text, since the line above has already logged this under the sctp tag.
			LearnTuple(receivedTuple, nullptr);
		}
		else if (!this->tuple->Compare(&receivedTuple))
		{
			QV_DEBUG_TAG(sctp, "ignoring SCTP packet from unknown IP:port");

			return;
		}

		// Reached only with a tuple that matches the sender or was just learned from it.
		ReceiveSctpData(data, len);
	}

	void PlainTransport::SendRtpPacket(
	  RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, onSendCallback* cb)
	{
		// A null tuple is handed on rather than handled here, so that `cb` still reaches SendRtp()
		// when the transport is not connected.
		const size_t sent = RTC::UdpMediaPath::SendRtp(
		  this->tuple.get(), packet, HasSrtp() ? this->srtp->GetSendSession() : nullptr, cb);

		if (sent > 0u)
		{
			DataSent(sent);
		}
	}

	void PlainTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		SendRtcpData(reinterpret_cast<const uint8_t*>(packet->GetCommonHeader()), packet->GetSize());
	}

	void PlainTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		// Without rtcp-mux in comedia mode the RTCP tuple may not be known yet.
		auto* rtcpPath = this->rtcpMux ? this->tuple.get() : this->rtcpTuple.get();
		// The path is null unless the main tuple is known, even if rtcpTuple is already set, which
		// matches the rule in SendRtcpData().
		const size_t sent = RTC::UdpMediaPath::SendRtcpCompound(
		  IsConnected() ? rtcpPath : nullptr, packet, HasSrtp() ? this->srtp->GetSendSession() : nullptr);

		if (sent > 0u)
		{
			DataSent(sent);
		}
	}

	void PlainTransport::SendRtcpData(const uint8_t* data, size_t len)
	{
		// Tests the main tuple even though RTCP may use the other one. With mux on both are the
		// same, so the second check below matters only with mux off.
		if (!IsConnected())
		{
			return;
		}

		auto* rtcpPath = this->rtcpMux ? this->tuple.get() : this->rtcpTuple.get();

		// Without rtcp-mux in comedia mode the RTCP tuple may not be known yet.
		if (!rtcpPath)
		{
			return;
		}

		const size_t sent = RTC::UdpMediaPath::Send(
		  rtcpPath, data, len, HasSrtp() ? this->srtp->GetSendSession() : nullptr, /*rtcp*/ true);

		if (sent > 0u)
		{
			DataSent(sent);
		}
	}

	void PlainTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer,
	  RTC::SCTP::Message message,
	  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone)
	{
		// Both arguments are moved on: `onDone` is a unique_ptr and cannot be copied, and the
		// message is not needed here afterwards.
		SendSctpMessage(dataConsumer, std::move(message), std::move(onDone));
	}

	bool PlainTransport::SendData(const uint8_t* data, size_t len)
	{
		// SCTP shares the main tuple even with rtcpMux off, and no SRTP session is involved. A
		// result of zero is reported as false and not counted.
		const size_t sent = RTC::UdpMediaPath::SendSctp(this->tuple.get(), data, len);

		if (sent == 0u)
		{
			return false;
		}

		DataSent(sent);

		return true;
	}

	void PlainTransport::RecvStreamClosed(uint32_t ssrc)
	{
		// SRTP may be enabled while no session exists yet, before the connect or after a failed
		// one, so both conditions are needed.
		if (HasSrtp() && this->srtp->GetRecvSession())
		{
			this->srtp->GetRecvSession()->RemoveStream(ssrc);
		}
	}

	void PlainTransport::SendStreamClosed(uint32_t ssrc)
	{
		// Same guard for the sending side: a stream that closes before the connect has no session
		// state to remove.
		if (HasSrtp() && this->srtp->GetSendSession())
		{
			this->srtp->GetSendSession()->RemoveStream(ssrc);
		}
	}
} // namespace RTC
