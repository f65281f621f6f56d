/*
 * Drives the TCP server and connection handles over real loopback sockets. The server subclass
 * accepts test peers and records accepts and closes, while the connection subclass records reads.
 * Tests act on one side, then run the loop until a recorded condition holds, since reads and
 * closes by the peer are noticed only while the loop turns. Connect() returns a peer together with
 * the server's raw connection pointer, which must not be dereferenced once that connection has
 * been closed and its callback has returned. Write outcomes are collected in one list, tagged with
 * the index of the write.
 */
#include "core/QuorvenalError.hpp"
#include "core/handles/TcpServerHandle.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include "test/core/handles/SocketPeers.hpp"
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

using SocketPeers::Pattern;
using SocketPeers::RunLoopUntil;

namespace
{
	// Consumes nothing unless told to; records the buffered length at each callback.
	class RecordingConnection : public TcpConnectionHandle
	{
	public:
		explicit RecordingConnection(size_t size) : TcpConnectionHandle(size)
		{
		}

		std::vector<uint8_t> Buffered() const
		{
			// Copies just the filled part of the buffer, not its whole capacity.
			return { this->buffer, this->buffer + this->bufferDataLen };
		}

		void Consume()
		{
			this->bufferDataLen = 0u;
		}

	protected:
		void UserOnTcpConnectionDataReceived() override
		{
			// The length is cumulative as long as nothing is consumed: reads of 3 and then 5 bytes
			// are recorded as 3 and 8. It is stored before the hook runs, because the hook may
			// close the connection.
			this->dataLens.push_back(this->bufferDataLen);

			if (this->onData)
			{
				this->onData(this);
			}
		}

	public:
		std::vector<size_t> dataLens;
		std::function<void(RecordingConnection*)> onData;
	};

	class RecordingServer : public TcpServerHandle
	{
	public:
		// Bind() is static because it runs to build the base class argument, before this object's
		// members exist.
		explicit RecordingServer(size_t size = 65536u) : TcpServerHandle(Bind()), bufferSize(size)
		{
		}

		static uv_tcp_t* Bind()
		{
			auto* handle    = static_cast<uv_tcp_t*>(std::malloc(sizeof(uv_tcp_t)));
			// Port 0 lets the system pick a free port, which tests read back with GetLocalPort().
			const auto addr = SocketPeers::MakeAddress("127.0.0.1", 0);

			uv_tcp_init(DepLibUV::GetLoop(), handle);
			uv_tcp_bind(handle, reinterpret_cast<const struct sockaddr*>(&addr), 0);

			return handle;
		}

		// A peer connected and the connection the server accepted for it.
		std::pair<std::unique_ptr<SocketPeers::TcpPeer>, RecordingConnection*> Connect()
		{
			auto peer = std::make_unique<SocketPeers::TcpPeer>(GetLocalIp(), GetLocalPort());

			// Taken before the loop runs, so that a second Connect() waits for a new connection:
			// with one already accepted, the wait ends when the list reaches two.
			const size_t before = this->accepted.size();

			RunLoopUntil([&] { return this->accepted.size() > before && GetNumConnections() > 0; });

			// Null when no connection was ever accepted, which is why the tests assert on the
			// pointer first.
			return { std::move(peer), this->accepted.empty() ? nullptr : this->accepted.back() };
		}

	protected:
		void UserOnNewTcpConnection() override
		{
			auto* connection = new RecordingConnection(this->bufferSize);

			if (this->onAccept)
			{
				this->onAccept(connection);
			}

			// Entries are not removed when a connection closes, so after that they serve for
			// comparing addresses and nothing else.
			this->accepted.push_back(connection);

			AcceptTcpConnection(connection);
		}

		void UserOnTcpConnectionClosed(TcpConnectionHandle* connection) override
		{
			++closedCalls;

			this->closed.push_back(connection);
			// The flags are copied out now, while the connection still exists; tests look at them
			// long after it is gone.
			this->closedByPeer.push_back(connection->IsClosedByPeer());
			this->closedWithError.push_back(connection->HasError());
		}

	public:
		// Of every server: also counts calls made while one is being deleted.
		inline static size_t closedCalls{ 0u };

		size_t bufferSize;
		std::vector<RecordingConnection*> accepted;
		std::vector<TcpConnectionHandle*> closed;
		std::vector<bool> closedByPeer;
		std::vector<bool> closedWithError;
		std::function<void(RecordingConnection*)> onAccept;
	};

	class TcpHandlesTest : public LoopFixture
	{
	protected:
		TcpConnectionHandle::onSendCallback* Record(size_t index)
		{
			// The callback is handed over to Write() and not deleted by the tests. It writes into
			// this fixture, so it must not run after the fixture is destroyed.
			return new TcpConnectionHandle::onSendCallback([this, index](bool sent)
			                                               { this->outcomes.emplace_back(index, sent); });
		}

		// Reads what the peer gets until `len` bytes have come, running the loop meanwhile.
		static std::vector<uint8_t> ReadExactly(const SocketPeers::TcpPeer& peer, size_t len)
		{
			std::vector<uint8_t> received;

			// The result of the wait is not checked here: if it ends early, the short vector makes
			// the caller's comparison fail. A chunk is appended whole, so surplus bytes show up
			// there too.
			RunLoopUntil(
			  [&]
			  {
				  const auto more = peer.ReadAvailable();

				  received.insert(received.end(), more.begin(), more.end());

				  return received.size() >= len;
			  });

			return received;
		}

		std::vector<std::pair<size_t, bool>> outcomes;
	};
} // namespace

TEST_F(TcpHandlesTest, AppendsEachReadAndCountsBytes)
{
	RecordingServer server;
	auto client      = server.Connect();
	auto& peer       = client.first;
	auto* connection = client.second;

	ASSERT_NE(connection, nullptr);
	EXPECT_EQ(connection->GetPeerIp(), "127.0.0.1");
	EXPECT_EQ(connection->GetPeerPort(), peer->port);
	EXPECT_EQ(connection->GetLocalIp(), "127.0.0.1");
	EXPECT_EQ(connection->GetLocalPort(), server.GetLocalPort());

	peer->Send({ 1, 2, 3 });
	// The first read must be seen before more is sent. TCP keeps no message borders, so both
	// pieces could otherwise arrive as one read of 8 bytes.
	ASSERT_TRUE(RunLoopUntil([&] { return connection->dataLens.size() == 1; }));

	peer->Send({ 4, 5, 6, 7, 8 });
	ASSERT_TRUE(RunLoopUntil([&] { return connection->dataLens.size() == 2; }));

	EXPECT_EQ(connection->dataLens, (std::vector<size_t>{ 3, 8 }));
	EXPECT_EQ(connection->Buffered(), (std::vector<uint8_t>{ 1, 2, 3, 4, 5, 6, 7, 8 }));
	EXPECT_EQ(connection->GetRecvBytes(), 8u);
}

TEST_F(TcpHandlesTest, PeerEndsTheConnection)
{
	struct Case
	{
		const char* name;
		bool reset;
	};

	for (const auto& c : { Case{ "orderly end", false }, Case{ "reset", true } })
	{
		RecordingServer server;
		auto client      = server.Connect();
		auto& peer       = client.first;
		auto* connection = client.second;

		ASSERT_NE(connection, nullptr) << c.name;

		if (c.reset)
		{
			// Lingering switched on with a time of zero makes close() send a reset instead of an
			// orderly end.
			const struct linger lingerOff
			{
				1, 0
			};

			::setsockopt(peer->fd, SOL_SOCKET, SO_LINGER, &lingerOff, sizeof(lingerOff));
		}

		peer->Close();

		ASSERT_TRUE(RunLoopUntil([&] { return !server.closed.empty(); })) << c.name;
		// The loop keeps turning for a while so that a second close notification would be caught
		// by the size check below.
		SocketPeers::RunLoopFor(10);

		ASSERT_EQ(server.closed.size(), 1u) << c.name;
		EXPECT_EQ(server.closed[0], connection) << c.name;
		// A reset counts as the peer closing, just like an orderly end, and not as an error.
		EXPECT_TRUE(server.closedByPeer[0]) << c.name;
		EXPECT_FALSE(server.closedWithError[0]) << c.name;
		EXPECT_EQ(server.GetNumConnections(), 0u) << c.name;
	}
}

TEST_F(TcpHandlesTest, FullBufferIsAReadError)
{
	RecordingServer server(8);
	auto client      = server.Connect();
	auto& peer       = client.first;
	auto* connection = client.second;

	ASSERT_NE(connection, nullptr);

	// Nothing consumes the data, so 20 bytes cannot fit in a buffer of 8. Once it is full the next
	// read has no room, and the connection is closed from this side with an error.
	peer->Send(Pattern(20, 1));

	ASSERT_TRUE(RunLoopUntil([&] { return !server.closed.empty(); }));

	EXPECT_FALSE(server.closedByPeer[0]);
	EXPECT_TRUE(server.closedWithError[0]);
	EXPECT_EQ(server.GetNumConnections(), 0u);
}

TEST_F(TcpHandlesTest, WritesTwoPiecesAsOne)
{
	RecordingServer server;
	auto client      = server.Connect();
	auto& peer       = client.first;
	auto* connection = client.second;
	const std::vector<uint8_t> head{ 'a', 'b' };
	const std::vector<uint8_t> body{ 'c', 'd', 'e' };

	ASSERT_NE(connection, nullptr);

	// With both pieces empty there is nothing to send, and the callback gets false. The other
	// three writes send 3, 5 and 2 bytes, 10 in all, the last without a callback.
	connection->Write(head.data(), 0, body.data(), 0, Record(0));
	connection->Write(head.data(), 0, body.data(), body.size(), Record(1));
	connection->Write(head.data(), head.size(), body.data(), body.size(), Record(2));
	connection->Write(head.data(), head.size(), body.data(), 0, nullptr);

	// The loop has not run since the writes, so these outcomes were reported from inside Write().
	EXPECT_EQ(
	  this->outcomes,
	  (std::vector<std::pair<size_t, bool>>{ { 0, false }, { 1, true }, { 2, true } }));
	EXPECT_EQ(connection->GetSentBytes(), 10u);
	EXPECT_EQ(
	  ReadExactly(*peer, 10),
	  (std::vector<uint8_t>{ 'c', 'd', 'e', 'a', 'b', 'c', 'd', 'e', 'a', 'b' }));
}

TEST_F(TcpHandlesTest, PartlyQueuedWriteIsCountedOnceAndArrivesWhole)
{
	RecordingServer server;

	// A small kernel send buffer (the connection inherits it), so that the write cannot go at
	// once while the peer does not read.
	server.SetSendBufferSize(4096);

	auto client      = server.Connect();
	auto& peer       = client.first;
	auto* connection = client.second;

	ASSERT_NE(connection, nullptr);

	const std::vector<uint8_t> head{ 0x12, 0x34 };
	const auto body = Pattern(900000, 7);

	connection->Write(head.data(), head.size(), body.data(), body.size(), Record(0));

	// Part of the write is still queued, so its callback is pending, yet the byte count already
	// includes all 900002 bytes.
	EXPECT_TRUE(this->outcomes.empty());
	EXPECT_EQ(connection->GetSentBytes(), head.size() + body.size());

	const auto received = ReadExactly(*peer, head.size() + body.size());

	// The peer having all bytes does not mean that the write callback has run, so the loop may
	// need another turn.
	ASSERT_TRUE(RunLoopUntil([&] { return !this->outcomes.empty(); }));

	std::vector<uint8_t> expected(head);

	expected.insert(expected.end(), body.begin(), body.end());

	EXPECT_EQ(received, expected);
	EXPECT_EQ(this->outcomes, (std::vector<std::pair<size_t, bool>>{ { 0, true } }));
	// Unchanged after the queue drained: the queued part was not added a second time.
	EXPECT_EQ(connection->GetSentBytes(), expected.size());
}

// A peer that stops reading cannot make the worker queue without bound: writes beyond the cap
// fail whole, and what was accepted arrives whole.
TEST_F(TcpHandlesTest, PendingWritesAreCapped)
{
	RecordingServer server;
	auto client      = server.Connect();
	auto& peer       = client.first;
	auto* connection = client.second;
	const std::vector<uint8_t> head{ 0xAB };
	std::vector<uint8_t> expected;
	size_t index{ 0u };

	ASSERT_NE(connection, nullptr);

	auto* stream = reinterpret_cast<uv_stream_t*>(connection->GetUvHandle());

	// The loop is not run in here and the peer does not read, so once the kernel's buffers are
	// full the data piles up in the stream's queue until a write is refused.
	while (std::none_of(
	  this->outcomes.begin(), this->outcomes.end(), [](const auto& o) { return !o.second; }))
	{
		// The seed changes with the index, so a lost or swapped write would show in the received
		// bytes.
		const auto body = Pattern(65000, static_cast<uint8_t>(index));

		connection->Write(head.data(), head.size(), body.data(), body.size(), Record(index));

		// A queued write has no outcome yet and counts as accepted. Refusal is recognised by a
		// false outcome for this very index, reported before Write() returned.
		if (this->outcomes.empty() || this->outcomes.back() != std::make_pair(index, false))
		{
			expected.insert(expected.end(), head.begin(), head.end());
			expected.insert(expected.end(), body.begin(), body.end());
		}

		EXPECT_LE(uv_stream_get_write_queue_size(stream), TcpConnectionHandle::kMaxPendingWriteBytes);

		// Bounds the loop if no write is ever refused. It also leaves the index one past the last
		// write, so it equals the number of writes made.
		ASSERT_LT(++index, 1000u) << "never refused";
	}

	// The refused one was refused at once, before anything of it went.
	const size_t refused = index - 1;

	EXPECT_EQ(this->outcomes.back(), std::make_pair(refused, false));
	// Earlier writes are still waiting, so the refusal came from a queue in use.
	EXPECT_GT(uv_stream_get_write_queue_size(stream), 0u);

	EXPECT_EQ(ReadExactly(*peer, expected.size()), expected);

	// Each write must report exactly once, the refused one included.
	ASSERT_TRUE(RunLoopUntil([&] { return this->outcomes.size() == index; }));

	for (const auto& [i, sent] : this->outcomes)
	{
		EXPECT_EQ(sent, i != refused) << i;
	}
}

TEST_F(TcpHandlesTest, CloseAndNotifyShutsDownGracefully)
{
	RecordingServer server;
	auto client      = server.Connect();
	auto& peer       = client.first;
	auto* connection = client.second;
	const auto body  = Pattern(300000, 1);

	ASSERT_NE(connection, nullptr);

	// Closed from inside its own callback, twice: the second does nothing, and the connection is
	// deleted only after the callback returns.
	connection->onData = [&](RecordingConnection* self)
	{
		self->Write(body.data(), body.size(), nullptr, 0, nullptr);
		self->CloseAndNotify();

		// The close takes effect and the server is told within the call itself, while the object
		// stays readable until this callback returns.
		EXPECT_TRUE(self->IsClosed());
		EXPECT_EQ(server.closed.size(), 1u);

		self->CloseAndNotify();

		EXPECT_EQ(server.closed.size(), 1u);
		EXPECT_EQ(self->dataLens.size(), 1u);
	};

	peer->Send({ 1 });

	std::vector<uint8_t> received;

	// The queued bytes go out before the end of the stream.
	EXPECT_TRUE(peer->WaitForEnd(received));
	EXPECT_EQ(received, body);
	EXPECT_EQ(server.closed.size(), 1u);
	// This side closed the connection, so neither the peer nor an error is given as the cause.
	EXPECT_FALSE(server.closedByPeer[0]);
	EXPECT_FALSE(server.closedWithError[0]);
	EXPECT_EQ(server.GetNumConnections(), 0u);
}

TEST_F(TcpHandlesTest, DeletingTheServerClosesItsConnectionsSilently)
{
	auto server  = std::make_unique<RecordingServer>();
	auto client1 = server->Connect();
	auto& peer1  = client1.first;
	auto* c1     = client1.second;
	auto client2 = server->Connect();
	auto& peer2  = client2.first;
	auto* c2     = client2.second;

	ASSERT_NE(c1, nullptr);
	ASSERT_NE(c2, nullptr);
	ASSERT_EQ(server->GetNumConnections(), 2u);

	// Other tests may already have raised this static counter, so its value is compared before and
	// after. The server's own lists cannot be used, as they are destroyed with it.
	const size_t closedCalls = RecordingServer::closedCalls;

	server.reset();

	EXPECT_EQ(RecordingServer::closedCalls, closedCalls);

	std::vector<uint8_t> received;

	// Both peers see the stream end, and the shared vector stays empty because no data was ever
	// written to them.
	EXPECT_TRUE(peer1->WaitForEnd(received));
	EXPECT_TRUE(peer2->WaitForEnd(received));
	EXPECT_TRUE(received.empty());
}

TEST_F(TcpHandlesTest, ServerDeletedFromAConnectionCallback)
{
	// A raw pointer, because the callback deletes the server; setting it to null is also what ends
	// the wait below.
	auto* server = new RecordingServer();
	auto client  = server->Connect();
	auto& peer   = client.first;
	auto* conn   = client.second;

	ASSERT_NE(conn, nullptr);

	// The owner of the server goes away while one of its connections handles its data.
	conn->onData = [&](RecordingConnection* self)
	{
		delete server;
		server = nullptr;

		// The running connection outlives its server until the callback returns, with its received
		// bytes still in place.
		EXPECT_TRUE(self->IsClosed());
		EXPECT_EQ(self->Buffered(), (std::vector<uint8_t>{ 9, 9 }));
	};

	peer->Send({ 9, 9 });

	ASSERT_TRUE(RunLoopUntil([&] { return server == nullptr; }));

	std::vector<uint8_t> received;

	EXPECT_TRUE(peer->WaitForEnd(received));
}

TEST_F(TcpHandlesTest, BufferSizes)
{
	RecordingServer server;

	EXPECT_EQ(
	  SocketPeers::ThrownText<QuorvenalTypeError>([&] { server.SetSendBufferSize(0); }),
	  "invalid size: 0");
	// The size is taken as a signed 32-bit value, so 0x80000000 turns into -2147483648 and is
	// rejected like zero.
	EXPECT_EQ(
	  SocketPeers::ThrownText<QuorvenalTypeError>([&] { server.SetRecvBufferSize(0x80000000u); }),
	  "invalid size: -2147483648");

	server.SetSendBufferSize(16384);
	server.SetRecvBufferSize(16384);

	// A lower bound, because the kernel may grant more than was asked for.
	EXPECT_GE(server.GetSendBufferSize(), 16384u);
	EXPECT_GE(server.GetRecvBufferSize(), 16384u);
}
