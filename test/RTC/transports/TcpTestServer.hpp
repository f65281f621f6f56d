#ifndef QUORVENAL_TEST_TCP_TEST_SERVER_HPP
#define QUORVENAL_TEST_TCP_TEST_SERVER_HPP

#include "RTC/transports/TcpServer.hpp"
#include "test/core/handles/SocketPeers.hpp"
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An RTC::TcpServer on loopback (port chosen by the system) whose listeners record what they are
// told, and a client peer connected to it.
class TcpTestServer : public RTC::TcpServer::Listener, public RTC::TcpConnection::Listener
{
public:
	struct Frame
	{
		RTC::TcpConnection* connection;
		std::vector<uint8_t> data;
		size_t bufferLen;
	};

	// A peer connected to the server and the connection the server made for it.
	struct Client
	{
		std::unique_ptr<SocketPeers::TcpPeer> peer;
		RTC::TcpConnection* connection;
	};

public:
	explicit TcpTestServer(const std::string& ip = "127.0.0.1")
	{
		std::string serverIp = ip;

		this->server = std::make_unique<RTC::TcpServer>(this, this, serverIp, 0, RTC::SocketFlags{});
	}

	// Connects a peer and learns its connection from a first frame, which is then forgotten.
	Client Connect()
	{
		Client client;

		client.peer = std::make_unique<SocketPeers::TcpPeer>(
		  this->server->GetLocalIp(), this->server->GetLocalPort());
		client.peer->Send(SocketPeers::Frame({ 'h', 'i' }));

		const size_t before = this->frames.size();

		SocketPeers::RunLoopUntil([&] { return this->frames.size() > before; });

		client.connection = this->frames.empty() ? nullptr : this->frames.back().connection;

		this->frames.clear();

		return client;
	}

	/* Pure virtual methods inherited from RTC::TcpServer::Listener. */
public:
	void
	OnRtcTcpConnectionClosed(RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* connection) override
	{
		this->closed.push_back(connection);
		this->closedByPeer.push_back(connection->IsClosedByPeer());
	}

	/* Pure virtual methods inherited from RTC::TcpConnection::Listener. */
public:
	void OnTcpConnectionPacketReceived(
	  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) override
	{
		this->frames.push_back({ connection, std::vector<uint8_t>(data, data + len), bufferLen });

		if (this->onFrame)
		{
			this->onFrame(connection);
		}
	}

public:
	std::unique_ptr<RTC::TcpServer> server;
	std::vector<Frame> frames;
	std::vector<RTC::TcpConnection*> closed;
	std::vector<bool> closedByPeer;
	std::function<void(RTC::TcpConnection*)> onFrame;
};

#endif
