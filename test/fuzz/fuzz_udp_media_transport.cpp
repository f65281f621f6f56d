// Sends arbitrary datagrams through loopback to a plain transport (with or without comedia,
// rtcp-mux and SRTP of any suite) or a pipe transport (with or without SRTP and RTX), made anew
// for each input on a Router with a VP8 producer on the transport, its consumer elsewhere and a
// consumer on the transport; datagrams come from the connected peer or from a stranger, to the
// RTP or the RTCP socket, optionally protected with the peer's SRTP key so that they reach the
// parser behind authentication. Nothing may abort, leak or read out of bounds.
//
// Input: one byte of configuration
//   bit 0 pipe transport, bit 1 rtcp-mux, bit 2 comedia, bit 3 SRTP, bits 4-5 crypto suite,
//   bit 6 no connect, bit 7 RTX (pipe)
// then datagrams, each a flag byte
//   bit 0 from the stranger, bit 1 to the RTCP socket, bit 2 SRTP-protected, bit 3 protected as
//   RTCP, bit 4 a packet into the consumed producer first, bit 5 "transport.getStats" after
// a 2-byte big-endian length and that many bytes.
#include "RTC/transports/HostKeyedSrtp.hpp"
#include "core/DepLibSRTP.hpp"
#include "core/DepLibUV.hpp"
#include "core/DepLibWebRTC.hpp"
#include "core/DepOpenSSL.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Crypto.hpp"
#include "core/Utils/String.hpp"
#include "test/RTC/InProcessRoad.hpp"
#include "test/RTC/transports/PlainBodies.hpp"
#include "test/fuzz/FuzzCheck.hpp"
#include "test/host/PeerProgram.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using Method = FBS::Request::RequestMethod;
	using Body   = FBS::Request::RequestBody;

	const std::string TransportId{ "u" };

	struct World
	{
		InProcessRoad road;
		SocketPeers::UdpPeer peer;
		SocketPeers::UdpPeer peerRtcp;
		SocketPeers::UdpPeer stranger;
	};

	World& GetWorld()
	{
		static World* world = []
		{
			DepLibUV::ClassInit();
			DepOpenSSL::ClassInit();
			DepLibSRTP::ClassInit();
			DepLibWebRTC::ClassInit();
			Utils::Crypto::ClassInit();
			RTC::SrtpSession::ClassInit();

			// Dropped datagrams log warnings; they would only slow the run.
			Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

			auto* w = new World();

			// "d" carries the producer that the fuzzed transport consumes, and consumes its producer.
			FuzzCheck::Check(w->road.CreateDirectTransport("d"), "direct transport created");
			FuzzCheck::Check(
			  w->road.Produce("d", "src", Road::VideoProduce()), "source producer created");

			return w;
		}();

		return *world;
	}

	void RunLoop()
	{
		uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
	}

	void Drain(const SocketPeers::UdpPeer& peer)
	{
		uint8_t buffer[4096];

		while (::recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0)
		{
		}
	}

	struct Config
	{
		bool pipe;
		bool rtcpMux;
		bool comedia;
		bool srtp;
		uint8_t suite;
		bool connect;
		bool rtx;
	};

	bool CreatePlain(World& world, const Config& config, uint16_t port, uint16_t rtcpPort)
	{
		PlainHost::PlainSpec spec;

		spec.listen.port = port;
		spec.rtcpMux     = config.rtcpMux;
		spec.comedia     = config.comedia;
		spec.enableSrtp  = config.srtp;

		if (config.srtp)
		{
			spec.cryptoSuite = config.suite;
		}

		if (!config.rtcpMux)
		{
			spec.rtcpListen       = PlainHost::ListenSpec{};
			spec.rtcpListen->port = rtcpPort;
		}

		return world.road.Request(
		  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
		  "r",
		  Body::Router_CreatePlainTransportRequest,
		  [&spec](flatbuffers::FlatBufferBuilder& builder)
		  { return PlainHost::BuildCreatePlain(builder, TransportId, spec).Union(); });
	}

	bool CreatePipe(World& world, const Config& config, uint16_t port)
	{
		PlainHost::ListenSpec listen;

		listen.port = port;

		return world.road.Request(
		  Method::ROUTER_CREATE_PIPE_TRANSPORT,
		  "r",
		  Body::Router_CreatePipeTransportRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto base       = PlainHost::BuildBaseOptions(builder);
			  const auto listenInfo = PlainHost::BuildListenInfo(builder, listen);
			  const auto options    = FBS::PipeTransport::CreatePipeTransportOptions(
          builder, base, listenInfo, config.rtx, config.srtp);

			  return FBS::Router::CreateCreatePipeTransportRequestDirect(
			           builder, TransportId.c_str(), options)
			    .Union();
		  });
	}

	bool Connect(World& world, const Config& config, const std::optional<PlainHost::SrtpSpec>& srtp)
	{
		PlainHost::ConnectSpec spec;

		spec.port = world.peer.port;
		spec.srtp = srtp;

		if (config.pipe)
		{
			return world.road.Request(
			  Method::PIPETRANSPORT_CONNECT,
			  TransportId,
			  Body::PipeTransport_ConnectRequest,
			  [&spec](flatbuffers::FlatBufferBuilder& builder)
			  {
				  const auto srtpOffset = PlainHost::BuildSrtp(builder, spec.srtp);

				  return FBS::PipeTransport::CreateConnectRequestDirect(
				           builder, spec.ip->c_str(), *spec.port, srtpOffset)
				    .Union();
			  });
		}

		if (config.comedia)
		{
			spec.ip.reset();
			spec.port.reset();
		}
		else if (!config.rtcpMux)
		{
			spec.rtcpPort = world.peerRtcp.port;
		}

		return world.road.Request(
		  Method::PLAINTRANSPORT_CONNECT,
		  TransportId,
		  Body::PlainTransport_ConnectRequest,
		  [&spec](flatbuffers::FlatBufferBuilder& builder)
		  { return PlainHost::BuildConnectPlain(builder, spec).Union(); });
	}

	Road::ConsumeSpec ConsumeOn(const Config& config)
	{
		auto spec = Road::VideoConsume("src");

		if (config.pipe)
		{
			spec.type = 3u;
			spec.rtpParameters->mid.reset();
			spec.rtpParameters->encodings = Road::OneEncoding(Road::VideoMappedSsrc, 0xBBBB0001u);
		}

		return spec;
	}

	void SendIntoSource(World& world, uint16_t seq)
	{
		Road::RtpSpec spec;

		spec.ssrc        = Road::VideoSsrc;
		spec.payloadType = Road::Vp8PayloadType;
		spec.seq         = seq;
		spec.timestamp   = 3000u * seq;
		spec.marker      = true;
		spec.payload.assign(200u, 0x5Au);
		spec.payload[0] = 0x10u;
		spec.payload[1] = 0x00u;

		const auto bytes = Road::BuildRtp(spec);

		world.road.Notify(
		  FBS::Notification::NotificationEvent::PRODUCER_SEND,
		  "src",
		  FBS::Notification::NotificationBody::Producer_SendNotification,
		  [&bytes](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Producer::CreateSendNotificationDirect(builder, &bytes).Union(); });
	}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	GetWorld();

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
	{
		return 0;
	}

	auto& world = GetWorld();
	Config config{};

	config.pipe    = (data[0] & 0x01u) != 0;
	config.rtcpMux = config.pipe || (data[0] & 0x02u) != 0;
	config.comedia = !config.pipe && (data[0] & 0x04u) != 0;
	config.srtp    = (data[0] & 0x08u) != 0;
	config.suite   = config.pipe ? 0u : static_cast<uint8_t>((data[0] >> 4) & 0x03u);
	config.connect = (data[0] & 0x40u) == 0;
	config.rtx     = config.pipe && (data[0] & 0x80u) != 0;

	// The ports are given back by the system just before; another process may take one first.
	uint16_t port{ 0u };
	uint16_t rtcpPort{ 0u };
	bool created{ false };

	for (int attempt = 0; attempt < 5 && !created; ++attempt)
	{
		port     = PlainHost::FreeUdpPort();
		rtcpPort = PlainHost::FreeUdpPort();
		created =
		  config.pipe ? CreatePipe(world, config, port) : CreatePlain(world, config, port, rtcpPort);
	}

	FuzzCheck::Check(created, "transport created");

	const auto suite = RTC::HostKeyedSrtp::CryptoSuiteFromFbs(
	  static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(config.suite));
	const std::vector<uint8_t> key(RTC::SrtpSession::GetKeyMaterialLength(suite.value()), 0x3Cu);
	std::unique_ptr<RTC::SrtpSession> peerSession;

	if (config.connect)
	{
		std::optional<PlainHost::SrtpSpec> srtp;

		if (config.srtp)
		{
			srtp =
			  PlainHost::SrtpSpec{ config.suite, Utils::String::Base64Encode(key.data(), key.size()) };
			peerSession = std::make_unique<RTC::SrtpSession>(
			  RTC::SrtpSession::Type::OUTBOUND, suite.value(), key.data(), key.size());
		}

		FuzzCheck::Check(Connect(world, config, srtp), "transport connected");
	}

	FuzzCheck::Check(world.road.Produce(TransportId, "p", Road::VideoProduce()), "producer created");
	FuzzCheck::Check(
	  world.road.Consume("d", "c", Road::VideoConsume("p")), "consumer of the producer created");
	FuzzCheck::Check(
	  world.road.Consume(TransportId, "out", ConsumeOn(config)), "consumer on the transport created");

	size_t offset{ 1u };
	uint16_t sourceSeq{ 1u };

	while (offset + 3u <= size)
	{
		const uint8_t flags = data[offset];
		const size_t len    = (size_t{ data[offset + 1u] } << 8) | data[offset + 2u];

		offset += 3u;

		if (len > size - offset)
		{
			break;
		}

		if ((flags & 0x10u) != 0)
		{
			SendIntoSource(world, sourceSeq++);
		}

		const uint8_t* bytes = data + offset;
		size_t bytesLen      = len;

		offset += len;

		if ((flags & 0x04u) != 0 && peerSession)
		{
			const bool rtcp = (flags & 0x08u) != 0;

			if (!(rtcp ? peerSession->EncryptRtcp(&bytes, &bytesLen)
			           : peerSession->EncryptRtp(&bytes, &bytesLen)))
			{
				bytes    = data + offset - len;
				bytesLen = len;
			}
		}

		const auto& from   = (flags & 0x01u) != 0 ? world.stranger : world.peer;
		const uint16_t to  = (flags & 0x02u) != 0 && !config.rtcpMux ? rtcpPort : port;
		const auto address = SocketPeers::MakeAddress("127.0.0.1", to);

		::sendto(
		  from.fd,
		  bytes,
		  bytesLen,
		  0,
		  reinterpret_cast<const struct sockaddr*>(&address),
		  SocketPeers::AddressLength(address));

		RunLoop();

		if ((flags & 0x20u) != 0)
		{
			world.road.Request(Method::TRANSPORT_GET_STATS, TransportId);
			world.road.Request(Method::TRANSPORT_DUMP, TransportId);
		}
	}

	FuzzCheck::Check(
	  world.road.Request(
	    Method::ROUTER_CLOSE_TRANSPORT,
	    "r",
	    Body::Router_CloseTransportRequest,
	    [](flatbuffers::FlatBufferBuilder& builder) {
		    return FBS::Router::CreateCloseTransportRequestDirect(builder, TransportId.c_str()).Union();
	    }),
	  "transport closed");

	// The sockets' close callbacks.
	RunLoop();
	RunLoop();

	Drain(world.peer);
	Drain(world.peerRtcp);
	Drain(world.stranger);

	return 0;
}
