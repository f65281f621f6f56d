/*
 * Checks how RTC::TransportTuple compares, hashes, copies, dumps, sends and closes, over UDP and
 * TCP. The fixture opens two UDP sockets on loopback, which give the tuples two different local
 * ends. A UDP tuple only points at the address it was built from until StoreRemoteAddress() copies
 * it in, so the tests keep the sockaddr_storage alive next to each tuple that has not stored it.
 * Comparing and dumping send nothing and use made-up remote addresses, while the send and TCP
 * tests talk to real loopback peers.
 */
#include "RTC/transports/TransportTuple.hpp"
#include "test/core/handles/SocketPeers.hpp"
#include "test/RTC/transports/TcpTestServer.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/un.h>
#include <utility>
#include <vector>

using SocketPeers::MakeAddress;

namespace
{
	class TransportTupleTest : public LoopFixture
	{
	protected:
		void SetUp() override
		{
			// The base fixture is set up before the sockets are made, and TearDown() undoes the
			// two steps in reverse order.
			LoopFixture::SetUp();

			std::string ip{ "127.0.0.1" };

			// Port 0 lets the system pick, so the two sockets share an IP but get different ports.
			// The listener is null because no test here receives on these sockets.
			this->socket1 = std::make_unique<RTC::UdpSocket>(nullptr, ip, 0, RTC::SocketFlags{});
			this->socket2 = std::make_unique<RTC::UdpSocket>(nullptr, ip, 0, RTC::SocketFlags{});
		}

		void TearDown() override
		{
			this->socket1.reset();
			this->socket2.reset();

			LoopFixture::TearDown();
		}

		// Serialises the tuple, verifies the bytes, then returns a view into them. The pointer
		// refers to the builder's buffer, so the caller must keep the builder alive and untouched
		// while it reads the dump.
		static const FBS::Transport::TransportTuple*
		Dump(const RTC::TransportTuple& tuple, flatbuffers::FlatBufferBuilder& builder)
		{
			builder.Finish(tuple.FillBuffer(builder));

			flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());

			// EXPECT rather than ASSERT, since an ASSERT can only return from a void function.
			EXPECT_TRUE(verifier.VerifyBuffer<FBS::Transport::TransportTuple>(nullptr));

			return flatbuffers::GetRoot<FBS::Transport::TransportTuple>(builder.GetBufferPointer());
		}

		// Casts without copying: the result is valid only as long as `storage`, so it must not be
		// given a temporary whose tuple is used later.
		static const struct sockaddr* Addr(const struct sockaddr_storage& storage)
		{
			return reinterpret_cast<const struct sockaddr*>(&storage);
		}

		std::unique_ptr<RTC::UdpSocket> socket1;
		std::unique_ptr<RTC::UdpSocket> socket2;
	};

	// Adds the two fields that MakeAddress() has no parameter for. `ip` must be an IPv6 address,
	// because the result is written to as a sockaddr_in6.
	struct sockaddr_storage
	WithScope(const std::string& ip, uint16_t port, uint32_t scopeId, uint32_t flowInfo)
	{
		auto addr   = MakeAddress(ip, port);
		auto* addr6 = reinterpret_cast<struct sockaddr_in6*>(&addr);

		addr6->sin6_scope_id = scopeId;
		addr6->sin6_flowinfo = flowInfo;

		return addr;
	}
} // namespace

TEST_F(TransportTupleTest, CompareAndHashUdp)
{
	sockaddr_storage unix1{};
	sockaddr_storage unix2{};

	// Only the family is set and the rest is zero, so the two addresses are identical byte for
	// byte. The case expecting them to differ therefore depends on the family alone.
	unix1.ss_family = AF_UNIX;
	unix2.ss_family = AF_UNIX;

	struct Case
	{
		const char* name;
		RTC::UdpSocket* socketA;
		// Held by value, so the tuples built in the loop can point into the table.
		struct sockaddr_storage addrA;
		RTC::UdpSocket* socketB;
		struct sockaddr_storage addrB;
		bool equal;
	};

	// Each unequal IP case changes one thing against its partner: port, address, local socket or
	// family. The scope case does the opposite: fe80::1 with scope 1 and flow 0 must equal fe80::1
	// with scope 2 and flow 77.
	const Case cases[] = {
		{ "same IPv4 path",
		  this->socket1.get(),
		  MakeAddress("10.0.0.1", 5000),
		  this->socket1.get(),
		  MakeAddress("10.0.0.1", 5000),
		  true },
		{ "other port",
		  this->socket1.get(),
		  MakeAddress("10.0.0.1", 5000),
		  this->socket1.get(),
		  MakeAddress("10.0.0.1", 5001),
		  false },
		{ "other IPv4",
		  this->socket1.get(),
		  MakeAddress("10.0.0.1", 5000),
		  this->socket1.get(),
		  MakeAddress("10.0.0.2", 5000),
		  false },
		{ "other local socket",
		  this->socket1.get(),
		  MakeAddress("10.0.0.1", 5000),
		  this->socket2.get(),
		  MakeAddress("10.0.0.1", 5000),
		  false },
		{ "same IPv6 path",
		  this->socket1.get(),
		  MakeAddress("2001:db8::1", 5000),
		  this->socket1.get(),
		  MakeAddress("2001:db8::1", 5000),
		  true },
		{ "IPv6 scope id and flow info ignored",
		  this->socket1.get(),
		  WithScope("fe80::1", 5000, 1, 0),
		  this->socket1.get(),
		  WithScope("fe80::1", 5000, 2, 77),
		  true },
		{ "other IPv6 in the last byte",
		  this->socket1.get(),
		  MakeAddress("2001:db8::1", 5000),
		  this->socket1.get(),
		  MakeAddress("2001:db8::2", 5000),
		  false },
		{ "other IPv6 in the first half",
		  this->socket1.get(),
		  MakeAddress("2001:db8::1", 5000),
		  this->socket1.get(),
		  MakeAddress("2001:db9::1", 5000),
		  false },
		{ "IPv4 and its IPv4-mapped IPv6",
		  this->socket1.get(),
		  MakeAddress("10.0.0.1", 5000),
		  this->socket1.get(),
		  MakeAddress("::ffff:10.0.0.1", 5000),
		  false },
		{ "unknown family never equal", this->socket1.get(), unix1, this->socket1.get(), unix2, false },
	};

	const RTC::TransportTuple::TupleKeyHash hash;

	for (const auto& c : cases)
	{
		const RTC::TransportTuple a(c.socketA, Addr(c.addrA));
		const RTC::TransportTuple b(c.socketB, Addr(c.addrB));

		// Compared in both directions, so that an asymmetric comparison would show. The keys must
		// give the same verdict as Compare().
		EXPECT_EQ(a.Compare(&b), c.equal) << c.name;
		EXPECT_EQ(b.Compare(&a), c.equal) << c.name;
		EXPECT_EQ(a.GetKey() == b.GetKey(), c.equal) << c.name;

		// The AF_UNIX pair enters neither branch, so nothing is asked of its hash.
		if (c.equal)
		{
			// Equal keys have to hash alike, or a hashed container would miss an entry that it
			// holds.
			EXPECT_EQ(hash(a.GetKey()), hash(b.GetKey())) << c.name;
		}
		else if (c.addrA.ss_family == AF_INET || c.addrA.ss_family == AF_INET6)
		{
			// Not required of a hash, but a collision here would mean a field is left out.
			EXPECT_NE(hash(a.GetKey()), hash(b.GetKey())) << c.name;
		}
	}
}

TEST_F(TransportTupleTest, StoredTupleOutlivesTheReceivedAddress)
{
	const RTC::TransportTuple::TupleKeyHash hash;
	auto received = std::make_unique<struct sockaddr_storage>(MakeAddress("2001:db8::7", 40000));

	RTC::TransportTuple stored(this->socket1.get(), Addr(*received));
	// Taken while the tuple still points at the received address, to show below that storing the
	// address does not change the hash.
	const uint64_t stackHash = hash(stored.GetKey());

	stored.StoreRemoteAddress();

	// The receive path reuses its storage for the next datagram.
	*received = MakeAddress("10.9.9.9", 1);
	received.reset();

	// The same address in other memory, so the tuples can only be equal by content and not by
	// pointer.
	const auto original = MakeAddress("2001:db8::7", 40000);
	const RTC::TransportTuple again(this->socket1.get(), Addr(original));

	EXPECT_TRUE(stored.Compare(&again));
	EXPECT_TRUE(again.Compare(&stored));
	EXPECT_EQ(hash(stored.GetKey()), stackHash);
	// The key holds a pointer of its own, which must have moved to the stored address too.
	EXPECT_EQ(stored.GetKey().remoteAddr, stored.GetRemoteAddress());

	// Storing again (the address is already the tuple's own) changes nothing.
	stored.StoreRemoteAddress();

	EXPECT_TRUE(stored.Compare(&again));
	EXPECT_EQ(hash(stored.GetKey()), stackHash);
}

// Copies and moves of a stored tuple must point at their own storage, not at the original's:
// under AddressSanitizer a copy that still pointed into the freed original is a
// heap-use-after-free on every use below.
TEST_F(TransportTupleTest, CopiesAndMovesOfAStoredTupleOwnTheirAddress)
{
	const auto addr = MakeAddress("192.0.2.10", 3478);
	const RTC::TransportTuple reference(this->socket1.get(), Addr(addr));
	const RTC::TransportTuple::TupleKeyHash hash;

	// On the heap, so that it can be deleted while its copies live on.
	auto* original = new RTC::TransportTuple(this->socket1.get(), Addr(addr));

	original->StoreRemoteAddress();
	original->SetLocalAnnouncedAddress("media.example.com");

	RTC::TransportTuple copied(*original);
	RTC::TransportTuple temporary(*original);
	RTC::TransportTuple moved(std::move(temporary));
	// Both assignment targets start on socket2. They match the reference on socket1 only if
	// assignment replaces the socket as well as the address.
	RTC::TransportTuple copyAssigned(this->socket2.get(), Addr(addr));
	RTC::TransportTuple moveAssigned(this->socket2.get(), Addr(addr));

	copyAssigned = *original;
	moveAssigned = RTC::TransportTuple(*original);

	std::vector<RTC::TransportTuple> grown;

	// Reallocations move the elements.
	for (int i = 0; i < 20; ++i)
	{
		grown.push_back(*original);
	}

	delete original;

	// Pointers into `grown` are taken only after its last push_back(), since a reallocation would
	// leave them dangling. `temporary` is left out because it has been moved from.
	std::vector<const RTC::TransportTuple*> tuples{ &copied, &moved, &copyAssigned, &moveAssigned };

	for (const auto& tuple : grown)
	{
		tuples.push_back(&tuple);
	}

	for (const auto* tuple : tuples)
	{
		const auto* begin  = reinterpret_cast<const uint8_t*>(tuple);
		const auto* remote = reinterpret_cast<const uint8_t*>(tuple->GetRemoteAddress());

		// The remote address must lie within the bytes of the tuple object itself, which rules out
		// a pointer to the original or to a shared allocation.
		EXPECT_TRUE(remote >= begin && remote < begin + sizeof(RTC::TransportTuple));
		EXPECT_EQ(tuple->GetKey().remoteAddr, tuple->GetRemoteAddress());
		EXPECT_TRUE(tuple->Compare(&reference));
		EXPECT_EQ(hash(tuple->GetKey()), hash(reference.GetKey()));

		flatbuffers::FlatBufferBuilder builder;
		const auto* dump = Dump(*tuple, builder);

		EXPECT_EQ(dump->remote_ip()->str(), "192.0.2.10");
		EXPECT_EQ(dump->remote_port(), 3478u);
		// The announced address has to travel with each copy and move too.
		EXPECT_EQ(dump->local_address()->str(), "media.example.com");
	}
}

TEST_F(TransportTupleTest, CopyOfAStackTupleKeepsPointingAtTheDatagramAddress)
{
	auto addr = MakeAddress("10.0.0.1", 5000);
	const RTC::TransportTuple stack(this->socket1.get(), Addr(addr));
	const RTC::TransportTuple copy(stack);

	// Pointers are compared here, not contents: copying a tuple that has not stored its address
	// does not store it, so the copy too is valid only as long as `addr`.
	EXPECT_EQ(copy.GetRemoteAddress(), Addr(addr));
	EXPECT_EQ(copy.GetKey().remoteAddr, Addr(addr));
}

TEST_F(TransportTupleTest, DumpUdp)
{
	struct Case
	{
		const char* name;
		struct sockaddr_storage remote;
		// Empty means that no address is announced, in which case the dump shows the IP the socket
		// is bound to.
		std::string announced;
		std::string localAddress;
		std::string remoteIp;
		uint16_t remotePort;
	};

	// The IPv6 remote stands for 2001:db8:0:0:1:0:0:1, which has two zero runs of equal length.
	// The expected text shortens the first one.
	const Case cases[] = {
		{ "IPv4 remote", MakeAddress("10.1.2.3", 4567), "", "127.0.0.1", "10.1.2.3", 4567 },
		{ "IPv6 remote", MakeAddress("2001:db8::1:0:0:1", 9), "", "127.0.0.1", "2001:db8::1:0:0:1", 9 },
		{ "announced address",
		  MakeAddress("10.1.2.3", 4567),
		  "203.0.113.5",
		  "203.0.113.5",
		  "10.1.2.3",
		  4567 },
	};

	for (const auto& c : cases)
	{
		RTC::TransportTuple tuple(this->socket1.get(), Addr(c.remote));

		if (!c.announced.empty())
		{
			tuple.SetLocalAnnouncedAddress(c.announced);
		}

		flatbuffers::FlatBufferBuilder builder;
		const auto* dump = Dump(tuple, builder);

		EXPECT_EQ(dump->local_address()->str(), c.localAddress) << c.name;
		// An announced address replaces only the IP; the port stays that of the socket.
		EXPECT_EQ(dump->local_port(), this->socket1->GetLocalPort()) << c.name;
		EXPECT_EQ(dump->remote_ip()->str(), c.remoteIp) << c.name;
		EXPECT_EQ(dump->remote_port(), c.remotePort) << c.name;
		EXPECT_EQ(dump->protocol(), 1u) << c.name;
	}

	// The same numbers that the dumps carry in protocol(): 1 for UDP and 2 for TCP.
	EXPECT_EQ(RTC::TransportTuple::ProtocolToFbs(RTC::TransportTuple::Protocol::UDP), 1u);
	EXPECT_EQ(RTC::TransportTuple::ProtocolToFbs(RTC::TransportTuple::Protocol::TCP), 2u);
}

TEST_F(TransportTupleTest, UdpTupleSendsToItsRemoteAddress)
{
	const SocketPeers::UdpPeer peer;
	const auto peerAddr = peer.Address();
	RTC::TransportTuple tuple(this->socket1.get(), Addr(peerAddr));
	bool sent{ false };

	// The length 4 leaves out the terminating zero of "ping". The callback is handed over as a raw
	// pointer that the test does not delete, and it captures `sent` by reference, so it has to run
	// before the test returns.
	tuple.Send(
	  reinterpret_cast<const uint8_t*>("ping"),
	  4,
	  new RTC::TransportTuple::onSendCallback([&](bool ok) { sent = ok; }));

	const auto datagrams = peer.Receive(1);

	EXPECT_TRUE(sent);
	ASSERT_EQ(datagrams.size(), 1u);
	EXPECT_EQ(std::string(datagrams[0].begin(), datagrams[0].end()), "ping");
}

TEST_F(TransportTupleTest, CloseTcpConnectionOnAUdpTupleAborts)
{
	const auto addr = MakeAddress("10.0.0.1", 5000);
	RTC::TransportTuple tuple(this->socket1.get(), Addr(addr));

	// EXPECT_DEATH runs the call in a child process and matches its error output, so the abort
	// does not end the test run.
	EXPECT_DEATH(tuple.CloseTcpConnection(), "cannot delete a UDP socket");
}

TEST_F(TransportTupleTest, TcpTuples)
{
	TcpTestServer server;
	auto client1 = server.Connect();
	auto client2 = server.Connect();

	// ASSERT, because the tuples below are built from these connections.
	ASSERT_NE(client1.connection, nullptr);
	ASSERT_NE(client2.connection, nullptr);

	const RTC::TransportTuple::TupleKeyHash hash;
	const RTC::TransportTuple a(client1.connection);
	const RTC::TransportTuple sameConnection(client1.connection);
	const RTC::TransportTuple other(client2.connection);
	// The remote IP and port of client1 on a UDP socket, so the remote address alone cannot tell
	// this tuple from the TCP one.
	const auto udpAddr = MakeAddress("127.0.0.1", client1.peer->port);
	const RTC::TransportTuple udp(this->socket1.get(), Addr(udpAddr));

	EXPECT_TRUE(a.Compare(&sameConnection));
	EXPECT_EQ(hash(a.GetKey()), hash(sameConnection.GetKey()));
	EXPECT_FALSE(a.Compare(&other));
	EXPECT_FALSE(a.Compare(&udp));
	EXPECT_FALSE(udp.Compare(&a));

	flatbuffers::FlatBufferBuilder builder;
	const auto* dump = Dump(a, builder);

	EXPECT_EQ(dump->local_address()->str(), "127.0.0.1");
	EXPECT_EQ(dump->local_port(), server.server->GetLocalPort());
	EXPECT_EQ(dump->remote_ip()->str(), "127.0.0.1");
	EXPECT_EQ(dump->remote_port(), client1.peer->port);
	EXPECT_EQ(dump->protocol(), 2u);

	// Sending frames the payload.
	RTC::TransportTuple sender(client1.connection);

	sender.Send(reinterpret_cast<const uint8_t*>("abc"), 3);

	std::vector<uint8_t> received;

	// TCP may deliver the bytes in pieces, so they are gathered until 5 have come: a two-byte
	// big-endian length, 0 and 3, then the three payload bytes.
	SocketPeers::RunLoopUntil(
	  [&]
	  {
		  const auto more = client1.peer->ReadAvailable();

		  received.insert(received.end(), more.begin(), more.end());

		  return received.size() >= 5;
	  });

	EXPECT_EQ(received, (std::vector<uint8_t>{ 0, 3, 'a', 'b', 'c' }));

	// Closing through the tuple tells the server's listener, which forgets the connection.
	sender.CloseTcpConnection();

	ASSERT_EQ(server.closed.size(), 1u);
	// Only the pointer value is compared; the connection must not be used any more, nor the tuples
	// that refer to it.
	EXPECT_EQ(server.closed[0], client1.connection);
	// The connection of client2 is the one left.
	EXPECT_EQ(server.server->GetNumConnections(), 1u);

	std::vector<uint8_t> rest;

	// The client's side must see the end of the stream too.
	EXPECT_TRUE(client1.peer->WaitForEnd(rest));
}
