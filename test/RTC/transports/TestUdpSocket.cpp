/*
 * Runs RTC::UdpSocket on real loopback sockets: datagrams sent by a peer reach the listener or,
 * without one, only the byte counter, and a socket taken from a port range returns its port on
 * destruction. Receiving happens inside RunLoopUntil(), so the expectations come after it.
 */
#include "RTC/transports/UdpSocket.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include "test/core/handles/SocketPeers.hpp"
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using SocketPeers::Pattern;
using SocketPeers::RunLoopUntil;

namespace
{
	class Listener : public RTC::UdpSocket::Listener
	{
	public:
		struct Datagram
		{
			RTC::UdpSocket* socket;
			std::vector<uint8_t> data;
			size_t bufferLen;
			struct sockaddr_storage from;
		};

	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* socket,
		  const uint8_t* data,
		  size_t len,
		  size_t bufferLen,
		  const struct sockaddr* remoteAddr) override
		{
			// The payload is copied, so the tests can check it after the callback has returned.
			Datagram datagram{ socket, std::vector<uint8_t>(data, data + len), bufferLen, {} };

			// An IPv4 address is enough, as the receiving socket is bound to 127.0.0.1. The rest
			// of `from` stays zero.
			std::memcpy(&datagram.from, remoteAddr, sizeof(struct sockaddr_in));

			this->datagrams.push_back(std::move(datagram));
		}

	public:
		std::vector<Datagram> datagrams;
	};

	using UdpSocketTest = LoopFixture;
} // namespace

TEST_F(UdpSocketTest, HandsEveryDatagramToItsListener)
{
	Listener listener;
	std::string ip{ "127.0.0.1" };
	RTC::UdpSocket socket(&listener, ip, 0, RTC::SocketFlags{});
	const SocketPeers::UdpPeer peer;

	EXPECT_TRUE(socket.IsFixedPort());

	for (uint8_t i = 0; i < 3; ++i)
	{
		// Sizes 10, 11 and 12 with different patterns, so merged or swapped datagrams would show.
		peer.SendTo(socket.GetLocalPort(), Pattern(10 + i, i));
	}

	ASSERT_TRUE(RunLoopUntil([&] { return listener.datagrams.size() == 3; }));

	for (uint8_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(listener.datagrams[i].socket, &socket);
		EXPECT_EQ(listener.datagrams[i].data, Pattern(10 + i, i));
		// The size of the whole receive buffer, not of the datagram.
		EXPECT_EQ(listener.datagrams[i].bufferLen, 65536u);
		EXPECT_TRUE(SocketPeers::SameAddress(listener.datagrams[i].from, peer.Address()));
	}
}

TEST_F(UdpSocketTest, WithoutListenerDropsTheDatagram)
{
	std::string ip{ "127.0.0.1" };
	RTC::UdpSocket socket(nullptr, ip, 0, RTC::SocketFlags{});
	const SocketPeers::UdpPeer peer;

	peer.SendTo(socket.GetLocalPort(), Pattern(10, 1));

	// With no callback to wait for, the counter reaching the 10 bytes sent shows that the datagram
	// was read.
	ASSERT_TRUE(RunLoopUntil([&] { return socket.GetRecvBytes() == 10u; }));
}

TEST_F(UdpSocketTest, RangeSocketGivesItsPortBackWhenDeleted)
{
	std::string ip{ "127.0.0.1" };
	RTC::PortManager::PortRangeKey key;

	// A wide range: some port of it is free whatever else runs on the machine.
	auto socket =
	  std::make_unique<RTC::UdpSocket>(nullptr, ip, 20000, 59999, RTC::SocketFlags{}, key);

	EXPECT_FALSE(socket->IsFixedPort());
	EXPECT_GE(socket->GetLocalPort(), 20000u);
	EXPECT_LE(socket->GetLocalPort(), 59999u);

	const auto* range = RTC::PortManager::GetPortRange(key);

	ASSERT_NE(range, nullptr);
	EXPECT_EQ(range->numUsedPorts, 1u);
	// Ports are indexed from the start of the range: port 20005 is entry 5.
	EXPECT_TRUE(range->ports.at(socket->GetLocalPort() - 20000u));

	socket.reset();

	// The socket held the only used port, so the whole range entry is gone and `range` must not be
	// used any more.
	EXPECT_EQ(RTC::PortManager::GetPortRange(key), nullptr);
}
