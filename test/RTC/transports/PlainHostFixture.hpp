#ifndef QUORVENAL_TEST_PLAIN_HOST_FIXTURE_HPP
#define QUORVENAL_TEST_PLAIN_HOST_FIXTURE_HPP

#include "FBS/pipeTransport_generated.h"
#include "FBS/plainTransport_generated.h"
#include "test/RTC/MediaHostFixture.hpp"
#include "test/core/handles/SocketPeers.hpp"
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace PlainHost
{
	// One listen address of a create request.
	struct ListenSpec
	{
		uint8_t protocol{ 1u };
		std::string ip{ "127.0.0.1" };
		std::optional<std::string> announcedAddress;
		uint16_t port{ 0u };
		uint16_t minPort{ 0u };
		uint16_t maxPort{ 0u };
		bool ipv6Only{ false };
		bool udpReuseAddress{ false };
		uint32_t sendBufferSize{ 0u };
		uint32_t recvBufferSize{ 0u };
	};

	struct PlainSpec
	{
		ListenSpec listen;
		std::optional<ListenSpec> rtcpListen;
		bool rtcpMux{ true };
		bool comedia{ false };
		bool enableSrtp{ false };
		std::optional<uint8_t> cryptoSuite;
	};

	struct SrtpSpec
	{
		uint8_t cryptoSuite{ 0u };
		std::optional<std::string> keyBase64;
	};

	struct ConnectSpec
	{
		std::optional<std::string> ip{ "127.0.0.1" };
		std::optional<uint16_t> port;
		std::optional<uint16_t> rtcpPort;
		std::optional<SrtpSpec> srtp;
	};

	inline flatbuffers::Offset<FBS::Transport::ListenInfo>
	BuildListenInfo(flatbuffers::FlatBufferBuilder& builder, const ListenSpec& spec)
	{
		const auto range = FBS::Transport::CreateListenPortRange(builder, spec.minPort, spec.maxPort);
		const auto flags = FBS::Transport::CreateSocketFlags(builder, spec.ipv6Only, spec.udpReuseAddress);

		return FBS::Transport::CreateListenInfoDirect(
		  builder,
		  spec.protocol,
		  spec.ip.c_str(),
		  spec.announcedAddress ? spec.announcedAddress->c_str() : nullptr,
		  false,
		  spec.port,
		  range,
		  flags,
		  spec.sendBufferSize,
		  spec.recvBufferSize);
	}

	inline flatbuffers::Offset<FBS::Transport::Options> BuildBaseOptions(flatbuffers::FlatBufferBuilder& builder)
	{
		FBS::Transport::OptionsBuilder b(builder);

		b.add_direct(false);

		return b.Finish();
	}

	inline flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters>
	BuildSrtp(flatbuffers::FlatBufferBuilder& builder, const std::optional<SrtpSpec>& spec)
	{
		if (!spec)
		{
			return 0;
		}

		return FBS::SrtpParameters::CreateSrtpParametersDirect(
		  builder,
		  static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(spec->cryptoSuite),
		  spec->keyBase64 ? spec->keyBase64->c_str() : nullptr);
	}

	// A started program (a GStreamer or ffmpeg peer) with its output in a file; killed when
	// destroyed.
	class Program
	{
	public:
		explicit Program(std::vector<std::string> argv) : args(std::move(argv))
		{
			char path[] = "/tmp/quorvenal-peer-XXXXXX";
			const int fd = ::mkstemp(path);

			this->outputPath = path;

			posix_spawn_file_actions_t actions;

			posix_spawn_file_actions_init(&actions);
			posix_spawn_file_actions_adddup2(&actions, fd, 1);
			posix_spawn_file_actions_adddup2(&actions, fd, 2);

			std::vector<char*> cargs;

			for (auto& arg : this->args)
			{
				cargs.push_back(arg.data());
			}
			cargs.push_back(nullptr);

			if (posix_spawnp(&this->pid, cargs[0], &actions, nullptr, cargs.data(), environ) != 0)
			{
				this->pid = -1;
			}

			posix_spawn_file_actions_destroy(&actions);
			::close(fd);
		}

		~Program()
		{
			Stop();
			::unlink(this->outputPath.c_str());
		}

		Program(const Program&)            = delete;
		Program& operator=(const Program&) = delete;

		bool Started() const
		{
			return this->pid > 0;
		}

		// The exit code, or -1 when it is still running after `timeoutMs` (it is then killed).
		int Wait(int timeoutMs)
		{
			for (int waited = 0; this->pid > 0; waited += 10)
			{
				int status{ 0 };

				if (::waitpid(this->pid, &status, WNOHANG) == this->pid)
				{
					this->pid = -1;

					return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
				}

				if (waited >= timeoutMs)
				{
					Stop();

					return -1;
				}

				::usleep(10000);
			}

			return -1;
		}

		void Stop()
		{
			if (this->pid > 0)
			{
				::kill(this->pid, SIGKILL);
				::waitpid(this->pid, nullptr, 0);
				this->pid = -1;
			}
		}

		std::string Output() const
		{
			std::string text;

			if (FILE* file = std::fopen(this->outputPath.c_str(), "rb"))
			{
				char chunk[4096];
				size_t read;

				while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
				{
					text.append(chunk, read);
				}

				std::fclose(file);
			}

			return text;
		}

	private:
		std::vector<std::string> args;
		std::string outputPath;
		pid_t pid{ -1 };
	};

	// A UDP port that the system just gave and took back, for a peer program to bind.
	inline uint16_t FreeUdpPort()
	{
		SocketPeers::UdpPeer probe;

		return probe.port;
	}

	// Opus from the producing endpoint, with the captured fixture's payload (grown with filler to
	// `totalLength` when given).
	inline std::vector<uint8_t> AudioRtp(uint16_t seq, size_t totalLength = 0u)
	{
		Road::RtpSpec spec;

		spec.ssrc        = Road::AudioSsrc;
		spec.payloadType = Road::OpusPayloadType;
		spec.seq         = seq;
		spec.timestamp   = 960u * seq;
		spec.payload     = Road::FixturePayload("opus_00.rtp");

		if (totalLength > 12u)
		{
			spec.payload.resize(totalLength - 12u, 0xAAu);
		}

		return Road::BuildRtp(spec);
	}

	inline size_t FileSize(const std::string& path)
	{
		struct stat st
		{
		};

		return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0u;
	}
} // namespace PlainHost

// A worker with a router "r" and plain transports made by request.
class PlainHostFixture : public MediaHostFixture
{
protected:
	std::optional<Message> CreatePlain(const std::string& transportId, const PlainHost::PlainSpec& spec)
	{
		return CreatePlainOn("r", transportId, spec);
	}

	std::optional<Message> CreatePlainOn(
	  const std::string& routerId, const std::string& transportId, const PlainHost::PlainSpec& spec = {})
	{
		return Request(
		  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
		  routerId,
		  FBS::Request::RequestBody::Router_CreatePlainTransportRequest,
		  [transportId, spec](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto base       = PlainHost::BuildBaseOptions(builder);
			  const auto listenInfo = PlainHost::BuildListenInfo(builder, spec.listen);
			  flatbuffers::Offset<FBS::Transport::ListenInfo> rtcpListenInfo;

			  if (spec.rtcpListen)
			  {
				  rtcpListenInfo = PlainHost::BuildListenInfo(builder, *spec.rtcpListen);
			  }

			  const auto options = FBS::PlainTransport::CreatePlainTransportOptions(
			    builder,
			    base,
			    listenInfo,
			    rtcpListenInfo,
			    spec.rtcpMux,
			    spec.comedia,
			    spec.enableSrtp,
			    spec.cryptoSuite ? flatbuffers::Optional<FBS::SrtpParameters::SrtpCryptoSuite>(
			                         static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(*spec.cryptoSuite))
			                     : flatbuffers::nullopt);

			  return FBS::Router::CreateCreatePlainTransportRequestDirect(
			           builder, transportId.c_str(), options)
			    .Union();
		  });
	}

	std::optional<Message> ConnectPlain(const std::string& transportId, const PlainHost::ConnectSpec& spec)
	{
		return Request(
		  Method::PLAINTRANSPORT_CONNECT,
		  transportId,
		  FBS::Request::RequestBody::PlainTransport_ConnectRequest,
		  [spec](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto srtp = PlainHost::BuildSrtp(builder, spec.srtp);

			  return FBS::PlainTransport::CreateConnectRequestDirect(
			           builder,
			           spec.ip ? spec.ip->c_str() : nullptr,
			           spec.port ? flatbuffers::Optional<uint16_t>(*spec.port) : flatbuffers::nullopt,
			           spec.rtcpPort ? flatbuffers::Optional<uint16_t>(*spec.rtcpPort) : flatbuffers::nullopt,
			           srtp)
			    .Union();
		  });
	}

	std::optional<Message> CreatePipe(
	  const std::string& routerId,
	  const std::string& transportId,
	  bool enableSrtp,
	  bool enableRtx = false,
	  const PlainHost::ListenSpec& listen = {})
	{
		return Request(
		  Method::ROUTER_CREATE_PIPE_TRANSPORT,
		  routerId,
		  FBS::Request::RequestBody::Router_CreatePipeTransportRequest,
		  [=](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto base       = PlainHost::BuildBaseOptions(builder);
			  const auto listenInfo = PlainHost::BuildListenInfo(builder, listen);
			  const auto options =
			    FBS::PipeTransport::CreatePipeTransportOptions(builder, base, listenInfo, enableRtx, enableSrtp);

			  return FBS::Router::CreateCreatePipeTransportRequestDirect(builder, transportId.c_str(), options)
			    .Union();
		  });
	}

	std::optional<Message> ConnectPipe(const std::string& transportId, const PlainHost::ConnectSpec& spec)
	{
		return Request(
		  Method::PIPETRANSPORT_CONNECT,
		  transportId,
		  FBS::Request::RequestBody::PipeTransport_ConnectRequest,
		  [spec](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto srtp = PlainHost::BuildSrtp(builder, spec.srtp);

			  return FBS::PipeTransport::CreateConnectRequestDirect(
			           builder,
			           spec.ip ? spec.ip->c_str() : nullptr,
			           spec.port ? flatbuffers::Optional<uint16_t>(*spec.port) : flatbuffers::nullopt,
			           srtp)
			    .Union();
		  });
	}

	// Waits until the producer has counted `count` packets.
	bool WaitPacketCount(const std::string& producerId, uint64_t count, int timeoutMs = 3000)
	{
		const uint64_t deadline = uv_hrtime() / 1000000u + static_cast<uint64_t>(timeoutMs);

		while (uv_hrtime() / 1000000u < deadline)
		{
			if (PacketCount(producerId) >= count)
			{
				return true;
			}

			::usleep(5000);
		}

		return false;
	}

	// The transport's local RTP (and RTCP) port from its dump.
	struct PlainPorts
	{
		uint16_t rtp{ 0u };
		uint16_t rtcp{ 0u };
	};

	static PlainPorts Ports(const std::optional<Message>& createReply)
	{
		PlainPorts ports;

		if (!createReply || !createReply->Response() || !createReply->Response()->accepted())
		{
			ADD_FAILURE() << "transport not created";

			return ports;
		}

		const auto* dump = createReply->Response()->body_as_PlainTransport_DumpResponse();

		ports.rtp = dump->tuple()->local_port();

		if (dump->rtcp_tuple())
		{
			ports.rtcp = dump->rtcp_tuple()->local_port();
		}

		return ports;
	}

	// "transport.getStats" of a plain transport.
	std::optional<Message> PlainStats(const std::string& transportId)
	{
		return Request(Method::TRANSPORT_GET_STATS, transportId);
	}

	uint64_t PacketCount(const std::string& producerId)
	{
		const auto streams = GetStats(producerId, /*consumer*/ false);

		return streams.empty() ? 0u : streams[0].packetCount;
	}
};

#endif
