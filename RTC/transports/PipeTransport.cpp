// Binds one UDP socket at construction and carries media over it once a connect request has
// supplied the remote address and, with SRTP on, the key. The state the rest depends on is
// `tuple`: IsConnected() reads it, received media is dropped while it is null, and later packets
// must come from its address. Received datagrams are classified, decrypted if they are RTP or RTCP
// under SRTP, compared with the tuple and handed to the base class. Outgoing data goes through
// UdpMediaPath, and DataSent() counts what it reports as sent.
#define QV_CLASS "RTC::PipeTransport"

#include "RTC/transports/PipeTransport.hpp"
#include "FBS/response_generated.h"
#include "RTC/transports/UdpMediaPath.hpp"
#include "core/Channel/ChannelMessageRegistratorInterface.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/IP.hpp"

namespace RTC
{
	PipeTransport::PipeTransport(
	  SharedInterface* shared_,
	  const std::string& id_,
	  RTC::Transport::Listener* listener_,
	  const FBS::PipeTransport::PipeTransportOptions* options)
	    : RTC::Transport(shared_, id_, listener_, options->base(), /*requireAuthenticatedCookie*/ true)
	{
		// Runs before the try block because no socket exists yet, so an error here leaves nothing
		// to delete by hand.
		this->listenInfo = RTC::ListenInfo::FromFbs(options->listen_info(), "unsupported listen protocol");
		this->rtx        = options->enable_rtx();

		if (options->enable_srtp())
		{
			// Fixes the suite only; the sessions follow in HandleConnect(), which accepts no other
			// suite.
			this->srtp = std::make_unique<RTC::HostKeyedSrtp>(RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM);
		}

		// The destructor does not run for an object whose constructor throws, so the raw socket
		// pointer has to be freed in the catch block. The unique_ptr members and the base class
		// clean up after themselves.
		try
		{
			this->udpSocket = this->listenInfo.CreateUdpSocket(this);

			QV_DEBUG_TAG(
			  info,
			  "UDP socket buffer sizes [send:%u, recv:%u]",
			  this->udpSocket->GetSendBufferSize(),
			  this->udpSocket->GetRecvBufferSize());

			// Registered last, so that no request can reach this id before the socket exists.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, this);
		}
		catch (const QuorvenalError&)
		{
			// If creating the socket is what failed, the pointer is still null and the delete does
			// nothing.
			delete this->udpSocket;
			this->udpSocket = nullptr;

			throw;
		}
	}

	PipeTransport::~PipeTransport()
	{
		// Must come first: the socket, tuple and sessions still exist, and virtual calls still
		// reach this class, which is no longer so in the base destructor.
		Destroying();

		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		delete this->udpSocket;
		this->udpSocket = nullptr;

		this->tuple.reset();
		this->srtp.reset();
	}

	flatbuffers::Offset<FBS::PipeTransport::DumpResponse>
	PipeTransport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// FlatBuffers cannot build one table inside another, so the nested tables are finished
		// before the response is created.
		const auto base        = RTC::Transport::FillBuffer(builder);
		// Before the connect there is no remote side to describe, so the local one is taken from
		// the listen info and the bound socket.
		const auto tupleOffset = this->tuple ? this->tuple->FillBuffer(builder)
		                                     : this->listenInfo.FillBufferLocalTuple(builder, this->udpSocket);
		// Left at its default when SRTP is off; a null offset makes FlatBuffers omit the field.
		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpParameters;

		if (this->srtp)
		{
			srtpParameters = this->srtp->FillBuffer(builder);
		}

		return FBS::PipeTransport::CreateDumpResponse(builder, base, tupleOffset, this->rtx, srtpParameters);
	}

	flatbuffers::Offset<FBS::PipeTransport::GetStatsResponse>
	PipeTransport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const auto base        = RTC::Transport::FillBufferStats(builder);
		const auto tupleOffset = this->tuple ? this->tuple->FillBuffer(builder)
		                                     : this->listenInfo.FillBufferLocalTuple(builder, this->udpSocket);

		return FBS::PipeTransport::CreateGetStatsResponse(builder, base, tupleOffset);
	}

	void PipeTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::TRANSPORT_DUMP:
			{
				const auto dump = FillBuffer(Channel::ChannelRequest::GetBufferBuilder());

				request->Accept(FBS::Response::ResponseBody::PipeTransport_DumpResponse, dump);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_GET_STATS:
			{
				const auto stats = FillBufferStats(Channel::ChannelRequest::GetBufferBuilder());

				request->Accept(FBS::Response::ResponseBody::PipeTransport_GetStatsResponse, stats);

				break;
			}

			case Channel::ChannelRequest::Method::PIPETRANSPORT_CONNECT:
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

	// Applies the request as a whole or not at all: on a QuorvenalError the tuple and the sessions
	// are removed again, so the host can repeat the call.
	void PipeTransport::HandleConnect(Channel::ChannelRequest* request)
	{
		// Stays outside the try block: a second connect must not reach the catch, which would tear
		// down the working connection.
		if (this->tuple)
		{
			QV_THROW_ERROR("connect() already called");
		}

		const auto* body = request->GetBody<FBS::PipeTransport::ConnectRequest>();

		try
		{
			const auto* srtpParameters = body->srtp_parameters();

			if (this->srtp)
			{
				if (!srtpParameters)
				{
					QV_THROW_TYPE_ERROR("missing srtpParameters (SRTP enabled)");
				}

				if (srtpParameters->crypto_suite() != FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_256_GCM)
				{
					QV_THROW_TYPE_ERROR("invalid/unsupported srtpParameters.cryptoSuite");
				}

				// Created before the address is checked, so a missing ip or port leaves sessions
				// behind that the catch block has to delete.
				this->srtp->CreateSessions(srtpParameters->key_base64());
			}
			else if (srtpParameters)
			{
				QV_THROW_TYPE_ERROR("invalid srtpParameters (SRTP not enabled)");
			}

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

			// The address is written to a member, not a local, so that the pointer given to the
			// tuple remains valid after this method returns.
			this->listenInfo.BuildRemoteAddress(ip, body->port().value(), this->udpSocket, this->remoteAddr);

			this->tuple = std::make_unique<RTC::TransportTuple>(
			  this->udpSocket, reinterpret_cast<const struct sockaddr*>(&this->remoteAddr));

			if (!this->listenInfo.announcedAddress.empty())
			{
				this->tuple->SetLocalAnnouncedAddress(this->listenInfo.announcedAddress);
			}
		}
		catch (const QuorvenalError&)
		{
			this->tuple.reset();

			if (this->srtp)
			{
				this->srtp->DeleteSessions();
			}

			throw;
		}

		auto& builder          = Channel::ChannelRequest::GetBufferBuilder();
		const auto tupleOffset = this->tuple->FillBuffer(builder);

		request->Accept(
		  FBS::Response::ResponseBody::PipeTransport_ConnectResponse,
		  FBS::PipeTransport::CreateConnectResponse(builder, tupleOffset));

		// Follows the answer to the host and needs the tuple in place, since IsConnected() reads
		// it.
		Connected();
	}

	void PipeTransport::OnUdpSocketPacketReceived(
	  RTC::UdpSocket* socket,
	  const uint8_t* data,
	  size_t len,
	  size_t bufferLen,
	  const struct sockaddr* remoteAddr_)
	{
		// Counts the datagram before any check, so dropped ones are included in the received
		// bytes.
		DataReceived(len);

		const auto kind = RTC::UdpMediaPath::Kind(RTC::UdpMediaPath::Classify(data, len));

		if (kind == RTC::UdpMediaPath::Kind::NONE)
		{
			return;
		}

		if (kind == RTC::UdpMediaPath::Kind::RTP && RTC::UdpMediaPath::IsOversizedRtp(len))
		{
			return;
		}

		// Everything before the connect is dropped without a word.
		if (!this->tuple)
		{
			return;
		}

		RTC::TransportTuple receivedTuple(socket, remoteAddr_);
		// The datagram lies in the thread's receive buffer, which may be rewritten in place.
		auto* buffer = const_cast<uint8_t*>(data);

		switch (kind)
		{
			case RTC::UdpMediaPath::Kind::RTP:
			{
				// HandleConnect() creates the sessions before the tuple, so past the tuple check a
				// missing receive session means that SRTP is off.
				auto* packet = RTC::UdpMediaPath::ParseRtp(buffer, len, bufferLen, RecvSession());

				if (!packet)
				{
					return;
				}

				if (!this->tuple->Compare(&receivedTuple))
				{
					QV_DEBUG_TAG(rtp, "ignoring RTP packet from unknown IP:port");

					// An authenticated packet from elsewhere (a replay) must not reset the SRTP state
					// of a stream that a producer of this transport receives.
					if (!this->rtpListener.GetProducerBySsrc(packet->GetSsrc()))
					{
						// Decrypting may have left state for this SSRC in the session; with no
						// producer for it, nothing else here would remove it.
						RecvStreamClosed(packet->GetSsrc());
					}

					// The packet belongs to this method until it is handed to ReceiveRtpPacket(),
					// so this exit has to free it.
					delete packet;

					return;
				}

				ReceiveRtpPacket(packet);

				return;
			}

			case RTC::UdpMediaPath::Kind::RTCP:
			{
				// `len` goes in by pointer, so the parse below uses the length that decryption
				// leaves.
				if (RecvSession() && !RecvSession()->DecryptSrtcp(buffer, &len))
				{
					return;
				}

				if (!this->tuple->Compare(&receivedTuple))
				{
					QV_DEBUG_TAG(rtcp, "ignoring RTCP packet from unknown IP:port");

					return;
				}

				auto* packet = RTC::RTCP::Packet::Parse(buffer, len);

				if (!packet)
				{
					QV_WARN_TAG(rtcp, "received data is not a valid RTCP compound or single packet");

					return;
				}

				ReceiveRtcpPacket(packet);

				return;
			}

			case RTC::UdpMediaPath::Kind::SCTP:
			{
				// The SRTP sessions cover RTP and RTCP; SCTP data is passed on as received,
				// without a decryption step.
				if (!this->tuple->Compare(&receivedTuple))
				{
					QV_DEBUG_TAG(sctp, "ignoring SCTP packet from unknown IP:port");

					return;
				}

				ReceiveSctpData(data, len);

				return;
			}

			case RTC::UdpMediaPath::Kind::NONE:
			{
				return;
			}
		}
	}

	void PipeTransport::SendRtpPacket(
	  RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, onSendCallback* cb)
	{
		// No early return when unconnected: the null tuple is passed on together with `cb`, which
		// a return here would silently drop.
		const size_t sent = RTC::UdpMediaPath::SendRtp(this->tuple.get(), packet, SendSession(), cb);

		if (sent > 0u)
		{
			DataSent(sent);
		}
	}

	void PipeTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		const size_t sent = RTC::UdpMediaPath::Send(
		  this->tuple.get(),
		  reinterpret_cast<const uint8_t*>(packet->GetCommonHeader()),
		  packet->GetSize(),
		  SendSession(),
		  /*rtcp*/ true);

		if (sent > 0u)
		{
			DataSent(sent);
		}
	}

	void PipeTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		const size_t sent = RTC::UdpMediaPath::SendRtcpCompound(this->tuple.get(), packet, SendSession());

		if (sent > 0u)
		{
			DataSent(sent);
		}
	}

	void PipeTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer,
	  RTC::SCTP::Message message,
	  std::unique_ptr<RTC::DataConsumer::SendCallback> onDone)
	{
		SendSctpMessage(dataConsumer, std::move(message), std::move(onDone));
	}

	bool PipeTransport::SendData(const uint8_t* data, size_t len)
	{
		// Zero bytes sent, for whatever reason, becomes false for the caller and is not counted.
		const size_t sent = RTC::UdpMediaPath::SendSctp(this->tuple.get(), data, len);

		if (sent == 0u)
		{
			return false;
		}

		DataSent(sent);

		return true;
	}

	void PipeTransport::RecvStreamClosed(uint32_t ssrc)
	{
		// Does nothing with SRTP off or before the connect, when there is no session to clean.
		if (RecvSession())
		{
			RecvSession()->RemoveStream(ssrc);
		}
	}

	void PipeTransport::SendStreamClosed(uint32_t ssrc)
	{
		if (SendSession())
		{
			SendSession()->RemoveStream(ssrc);
		}
	}
} // namespace RTC
