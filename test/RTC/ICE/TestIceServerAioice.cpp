// An independent ICE agent (python3-aioice, full ICE) against one ICE server hosted on a real UDP
// socket on loopback, as a WebRTC transport hosts it.
#include "RTC/ICE/IceServer.hpp"
#include "RTC/ICE/StunPacket.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Crypto.hpp"
#include "core/Utils/IP.hpp"
#include "core/handles/TimerHandle.hpp"
#include "test/RTC/RTP/LoopShared.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using IceServer  = RTC::ICE::IceServer;
using IceState   = IceServer::IceState;
using StunPacket = RTC::ICE::StunPacket;

namespace
{
	constexpr const char* PeerScript{ QUORVENAL_TEST_DATA_DIR "/ice/aioice_peer.py" };
	// The peer gives up after 10 s; this is the outer bound of the whole run.
	constexpr uint64_t RunLimitMs{ 20000u };

	std::string AddressText(const struct sockaddr* addr)
	{
		int family{ 0 };
		std::string ip;
		uint16_t port{ 0u };

		Utils::IP::GetAddressInfo(addr, family, ip, port);

		return ip + " " + std::to_string(port);
	}

	std::string ReadFile(const std::string& path)
	{
		std::ifstream file(path);
		std::stringstream text;

		text << file.rdbuf();

		return text.str();
	}

	// One ICE server on one UDP socket: STUN goes to the server, anything else on a known tuple
	// counts as data and moves the selection there, as a WebRTC transport does.
	class IceHost : public RTC::UdpSocket::Listener, public IceServer::Listener
	{
	 public:
		explicit IceHost(SharedInterface* shared)
		{
			std::string ip{ "127.0.0.1" };

			// Port 0: the system chooses.
			this->socket = std::make_unique<RTC::UdpSocket>(this, ip, 0, RTC::SocketFlags{});
			this->server = std::make_unique<IceServer>(
			  this, shared, IceServer::CreateLocalCredential(), IceServer::CreateLocalCredential(), 30u);
		}

		~IceHost() override
		{
			this->server.reset();
			this->socket.reset();
		}

	 public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* udpSocket,
		  const uint8_t* data,
		  size_t len,
		  size_t /*bufferLen*/,
		  const struct sockaddr* remoteAddr) override
		{
			RTC::TransportTuple tuple(udpSocket, remoteAddr);

			if (StunPacket::IsStun(data, len))
			{
				std::vector<uint8_t> datagram(data, data + len);
				std::unique_ptr<StunPacket> packet(StunPacket::Parse(datagram.data(), datagram.size()));

				if (packet)
				{
					this->server->ProcessStunPacket(packet.get(), &tuple);
				}
				else
				{
					++this->invalidStun;
				}

				return;
			}

			if (this->server->IsValidTuple(&tuple))
			{
				this->received.emplace_back(reinterpret_cast<const char*>(data), len);
				this->server->MayForceSelectedTuple(&tuple);
			}
			else
			{
				++this->strayData;
			}
		}

		void OnIceServerSendStunPacket(
		  const IceServer* /*iceServer*/, const StunPacket* packet, RTC::TransportTuple* tuple) override
		{
			if (packet->GetClass() == StunPacket::Class::ERROR_RESPONSE)
			{
				std::string_view phrase;

				this->events.push_back("error " + std::to_string(packet->GetErrorCode(phrase)));
			}

			tuple->Send(packet->GetBuffer(), packet->GetLength());
		}

		void OnIceServerLocalUsernameFragmentAdded(
		  const IceServer* /*iceServer*/, const std::string& /*usernameFragment*/) override
		{
		}

		void OnIceServerLocalUsernameFragmentRemoved(
		  const IceServer* /*iceServer*/, const std::string& /*usernameFragment*/) override
		{
		}

		void OnIceServerTupleAdded(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("added " + AddressText(tuple->GetRemoteAddress()));
		}

		void
		OnIceServerTupleRemoved(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("removed " + AddressText(tuple->GetRemoteAddress()));
		}

		void
		OnIceServerSelectedTuple(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("selected " + AddressText(tuple->GetRemoteAddress()));
		}

		void OnIceServerConnected(const IceServer* /*iceServer*/) override
		{
			this->events.push_back("connected");
		}

		void OnIceServerCompleted(const IceServer* /*iceServer*/) override
		{
			this->events.push_back("completed");
		}

		void OnIceServerDisconnected(const IceServer* /*iceServer*/) override
		{
			this->events.push_back("disconnected");
		}

	 public:
		std::unique_ptr<RTC::UdpSocket> socket;
		std::unique_ptr<IceServer> server;
		std::vector<std::string> events;
		std::vector<std::string> received;
		size_t invalidStun{ 0u };
		size_t strayData{ 0u };
	};

	// Runs the peer script while the loop serves the host; stops once the peer has exited and
	// its data has arrived (or a grace period has passed), or at the run limit.
	class PeerRun : public TimerHandleInterface::Listener
	{
	 public:
		PeerRun(IceHost& host_, const std::string& role) : host(host_)
		{
			char outTemplate[] = "/tmp/quorvenal-aioice-out.XXXXXX";
			char errTemplate[] = "/tmp/quorvenal-aioice-err.XXXXXX";
			const int outFd    = mkstemp(outTemplate);
			const int errFd    = mkstemp(errTemplate);

			this->outPath = outTemplate;
			this->errPath = errTemplate;

			const std::string port = std::to_string(this->host.socket->GetLocalPort());

			this->pid = fork();

			if (this->pid == 0)
			{
				dup2(outFd, STDOUT_FILENO);
				dup2(errFd, STDERR_FILENO);
				execl(
				  "/usr/bin/python3",
				  "python3",
				  PeerScript,
				  role.c_str(),
				  this->host.server->GetUsernameFragment().c_str(),
				  this->host.server->GetPassword().c_str(),
				  this->host.socket->GetLocalIp().c_str(),
				  port.c_str(),
				  static_cast<char*>(nullptr));
				_exit(127);
			}

			close(outFd);
			close(errFd);

			this->timer = std::make_unique<TimerHandle>(this);
			this->timer->Start(10u, 10u);
		}

		~PeerRun() override
		{
			if (!this->exited && this->pid > 0)
			{
				kill(this->pid, SIGKILL);
				waitpid(this->pid, nullptr, 0);
			}

			unlink(this->outPath.c_str());
			unlink(this->errPath.c_str());
		}

		void OnTimer(TimerHandleInterface* /*timer*/) override
		{
			this->elapsedMs += 10u;

			if (!this->exited)
			{
				int status{ 0 };

				if (waitpid(this->pid, &status, WNOHANG) == this->pid)
				{
					this->exited     = true;
					this->exitStatus = status;
					this->exitedAtMs = this->elapsedMs;
				}
			}

			const bool drained =
			  this->exited && (!this->host.received.empty() || this->elapsedMs - this->exitedAtMs >= 1000u);

			if (drained || this->elapsedMs >= RunLimitMs)
			{
				this->timer->Stop();
			}
		}

		std::string Output() const
		{
			return ReadFile(this->outPath);
		}

		std::string Errors() const
		{
			return ReadFile(this->errPath);
		}

	 public:
		IceHost& host;
		std::string outPath;
		std::string errPath;
		pid_t pid{ -1 };
		bool exited{ false };
		int exitStatus{ -1 };
		uint64_t elapsedMs{ 0u };
		uint64_t exitedAtMs{ 0u };
		std::unique_ptr<TimerHandle> timer;
	};

	class IceServerAioiceTest : public LoopFixture
	{
	 protected:
		void SetUp() override
		{
			LoopFixture::SetUp();
			Utils::Crypto::ClassInit();
		}

		void TearDown() override
		{
			Utils::Crypto::ClassDestroy();
			LoopFixture::TearDown();
		}

		// Runs the peer in the given role against a fresh host and checks that ICE completed on the
		// peer's own address, with `before` the events that precede the tuple's.
		void ExpectCompletedCheck(const std::string& role, const std::vector<std::string>& before)
		{
			LoopShared shared;
			IceHost host(&shared);

			{
				PeerRun run(host, role);

				// The loop runs until the run's timer stops (the socket keeps it alive otherwise).
				while (run.timer->IsActive())
				{
					uv_run(DepLibUV::GetLoop(), UV_RUN_ONCE);
				}

				const std::string output = run.Output();

				ASSERT_TRUE(run.exited) << "the peer did not finish\n" << output << run.Errors();
				ASSERT_TRUE(WIFEXITED(run.exitStatus) && WEXITSTATUS(run.exitStatus) == 0)
				  << "the peer failed (python3-aioice missing?)\n"
				  << output << run.Errors();

				std::istringstream lines(output);
				std::string word;
				std::string ip;
				std::string port;

				lines >> word >> ip >> port;
				ASSERT_EQ(word, "local") << output;

				const std::string peer            = ip + " " + port;
				std::vector<std::string> expected = before;

				expected.insert(
				  expected.end(), { "added " + peer, "selected " + peer, "connected", "completed" });

				EXPECT_EQ(host.events, expected) << output << run.Errors();
				EXPECT_NE(output.find("\nconnected\n"), std::string::npos) << output;
				EXPECT_NE(output.find("\nsent\n"), std::string::npos) << output;

				EXPECT_EQ(host.server->GetState(), IceState::COMPLETED);
				ASSERT_NE(host.server->GetSelectedTuple(), nullptr);
				EXPECT_EQ(AddressText(host.server->GetSelectedTuple()->GetRemoteAddress()), peer);
				EXPECT_EQ(host.received, (std::vector<std::string>{ "data after ICE" }));
				EXPECT_EQ(host.invalidStun, 0u);
				EXPECT_EQ(host.strayData, 0u);
			}

			uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
		}
	};
} // namespace

// As the controlling side it checks without USE-CANDIDATE first (the worker is lite) and then
// nominates: connected, then completed.
TEST_F(IceServerAioiceTest, ControllingPeerCompletesItsChecks)
{
	ExpectCompletedCheck("controlling", {});
}

// As the controlled side it claims ICE-CONTROLLED; the authenticated 487 makes it switch role and
// check again as the controlling side.
TEST_F(IceServerAioiceTest, ControlledPeerSwitchesRoleOnTheRoleConflict)
{
	ExpectCompletedCheck("controlled", { "error 487" });
}
