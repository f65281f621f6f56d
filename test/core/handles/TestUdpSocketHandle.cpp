/*
 * Exercises the UDP socket handle over loopback, with errors injected into sends where the kernel
 * would not give them on demand. A recording subclass copies what arrives, and send callbacks
 * store an index and an outcome. A send either ends at once, with its callback run inside Send(),
 * or is queued and completed while the loop runs. Tests therefore look at the outcomes first
 * without running the loop, then run it and look again. Injected faults are state shared by all
 * sockets, so an error is armed right before the send that should meet it and cleared after each
 * test.
 */
#include "core/QuorvenalError.hpp"
#include "core/handles/UdpSocketHandle.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include "test/core/handles/SendFaults.hpp"
#include "test/core/handles/SocketPeers.hpp"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using SocketPeers::MakeAddress;
using SocketPeers::Pattern;
using SocketPeers::RunLoopUntil;

namespace
{
	// A socket bound on loopback at a port the system chooses, as the port manager binds them
	// (receive-many), recording what it receives.
	class RecordingSocket : public UdpSocketHandle
	{
	public:
		struct Datagram
		{
			std::vector<uint8_t> data;
			size_t bufferLen;
			struct sockaddr_storage from;
		};

	public:
		explicit RecordingSocket(const std::string& ip = "127.0.0.1") : UdpSocketHandle(Bind(ip))
		{
		}

		static uv_udp_t* Bind(const std::string& ip)
		{
			auto* handle    = static_cast<uv_udp_t*>(std::malloc(sizeof(uv_udp_t)));
			const auto addr = MakeAddress(ip, 0);

			// This flag lets libuv take several datagrams with one system call, which leads to the
			// batch flags tried further down.
			uv_udp_init_ex(DepLibUV::GetLoop(), handle, UV_UDP_RECVMMSG);
			uv_udp_bind(handle, reinterpret_cast<const struct sockaddr*>(&addr), 0);

			return handle;
		}

	protected:
		void UserOnUdpDatagramReceived(
		  const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) override
		{
			// The bytes are copied, so the record does not depend on the receive buffer after this
			// call.
			Datagram datagram{ std::vector<uint8_t>(data, data + len), bufferLen, {} };

			// The address behind the pointer may be no larger than its family needs, so copying a
			// whole sockaddr_storage could read past its end. The rest of the record stays zero.
			std::memcpy(
			  &datagram.from,
			  addr,
			  addr->sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6));

			this->datagrams.push_back(std::move(datagram));

			if (this->onDatagram)
			{
				this->onDatagram();
			}
		}

	public:
		std::vector<Datagram> datagrams;
		std::function<void()> onDatagram;
	};

	// A callback kind with its own release, as the pooled ones of sent packets have: records its
	// outcome and counts its releases.
	class ReleasedCallback : public SendCallback
	{
	public:
		// The list is held by reference, so it must outlive the callback.
		ReleasedCallback(std::vector<std::pair<size_t, bool>>& outcomes, size_t index)
		  : SendCallback([&outcomes, index](bool sent) { outcomes.emplace_back(index, sent); })
		{
			// The cast gives delete the real type of the object. The lambda captures nothing, so
			// the count it raises has to be static.
			this->release = [](const SendCallback* cb)
			{
				++released;

				delete static_cast<const ReleasedCallback*>(cb);
			};
		}

	public:
		static inline size_t released{ 0u };
	};

	class UdpSocketHandleTest : public LoopFixture
	{
	protected:
		void TearDown() override
		{
			// An error armed but not used up, for instance after a failed assertion, would
			// otherwise hit a send of the next test.
			SendFaults::Clear();

			LoopFixture::TearDown();
		}

		// A callback that records its datagram's index and outcome in `outcomes`.
		UdpSocketHandle::onSendCallback* Record(size_t index)
		{
			return new UdpSocketHandle::onSendCallback([this, index](bool sent)
			                                           { this->outcomes.emplace_back(index, sent); });
		}

		static const struct sockaddr* Addr(const struct sockaddr_storage& storage)
		{
			return reinterpret_cast<const struct sockaddr*>(&storage);
		}

		std::vector<std::pair<size_t, bool>> outcomes;
	};
} // namespace

TEST_F(UdpSocketHandleTest, ReceivesABurstInOrderAndIntact)
{
	RecordingSocket socket;
	const SocketPeers::UdpPeer peer;
	std::vector<std::vector<uint8_t>> sent;
	uint64_t total{ 0u };

	// More than one receive batch, sent before the loop runs.
	for (size_t i = 0; i < 50; ++i)
	{
		// Lengths run from 1 to 1 + 49 * 29 = 1422, each with its own seed, so a swapped, merged
		// or cut datagram cannot pass for another.
		sent.push_back(Pattern(1 + i * 29, static_cast<uint8_t>(i)));
		total += sent.back().size();

		ASSERT_EQ(
		  peer.SendTo(socket.GetLocalPort(), sent.back()), static_cast<ssize_t>(sent.back().size()));
	}

	ASSERT_TRUE(RunLoopUntil([&] { return socket.datagrams.size() == sent.size(); }));

	for (size_t i = 0; i < sent.size(); ++i)
	{
		EXPECT_EQ(socket.datagrams[i].data, sent[i]) << i;
		// A datagram has the full 65536 bytes of room even when it arrives as part of a batch.
		EXPECT_EQ(socket.datagrams[i].bufferLen, 65536u) << i;
		EXPECT_TRUE(SocketPeers::SameAddress(socket.datagrams[i].from, peer.Address())) << i;
	}

	EXPECT_EQ(socket.GetRecvBytes(), total);
	EXPECT_EQ(socket.GetLocalIp(), "127.0.0.1");
	EXPECT_EQ(socket.GetLocalFamily(), AF_INET);
	EXPECT_NE(socket.GetLocalPort(), 0u);
}

TEST_F(UdpSocketHandleTest, ReceivesTheLargestDatagram)
{
	struct Case
	{
		const char* ip;
		// IPv4 counts its own header in the 65535 limit, so 20 and 8 bytes of headers leave 65507.
		// IPv6 does not count its fixed header, so just the 8 bytes of UDP come off, leaving
		// 65527.
		size_t len;
	};

	// The largest UDP payloads over IPv4 and IPv6.
	const Case cases[] = { { "127.0.0.1", 65507 }, { "::1", 65527 } };

	for (const auto& c : cases)
	{
		RecordingSocket socket(c.ip);
		const SocketPeers::UdpPeer peer(c.ip);
		const auto data = Pattern(c.len, 3);

		ASSERT_EQ(peer.SendTo(socket.GetLocalPort(), data), static_cast<ssize_t>(c.len)) << c.ip;
		ASSERT_TRUE(RunLoopUntil([&] { return !socket.datagrams.empty(); })) << c.ip;

		EXPECT_EQ(socket.datagrams[0].data, data) << c.ip;
	}
}

TEST_F(UdpSocketHandleTest, ReceiveCallbacksThatCarryNoDatagram)
{
	RecordingSocket socket;
	uint8_t bytes[8]{ 1, 2, 3, 4, 5, 6, 7, 8 };
	const uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(bytes), sizeof(bytes));
	const auto from    = MakeAddress("10.0.0.1", 1000);

	struct Case
	{
		const char* name;
		// As libuv passes it: a length when positive, an error code when negative, and zero with a
		// null address when there is nothing to read.
		ssize_t nread;
		const struct sockaddr* addr;
		unsigned int flags;
		bool delivered;
	};

	const Case cases[] = {
		{ "empty callback ending a batch", 0, nullptr, UV_UDP_MMSG_FREE, false },
		{ "nothing to read", 0, nullptr, 0, false },
		{ "receive error", UV_ECONNREFUSED, nullptr, 0, false },
		{ "truncated datagram", 8, Addr(from), UV_UDP_PARTIAL | UV_UDP_MMSG_CHUNK, false },
		{ "datagram of a batch", 8, Addr(from), UV_UDP_MMSG_CHUNK, true },
		{ "single datagram", 5, Addr(from), 0, true },
	};

	// Grows with delivered datagrams alone: it stays 0 through the first four cases, then becomes
	// 8 and 13.
	uint64_t expectedBytes{ 0u };

	for (const auto& c : cases)
	{
		socket.datagrams.clear();
		// The receive callback is called directly with prepared arguments, so no loop and no peer
		// take part.
		socket.OnUvRecv(c.nread, &buf, c.addr, c.flags);

		if (c.delivered)
		{
			expectedBytes += static_cast<uint64_t>(c.nread);

			ASSERT_EQ(socket.datagrams.size(), 1u) << c.name;
			EXPECT_EQ(socket.datagrams[0].data, std::vector<uint8_t>(bytes, bytes + c.nread)) << c.name;
		}
		else
		{
			EXPECT_TRUE(socket.datagrams.empty()) << c.name;
		}

		EXPECT_EQ(socket.GetRecvBytes(), expectedBytes) << c.name;
	}
}

TEST_F(UdpSocketHandleTest, SendsAtOnceWhenTheKernelTakesTheDatagram)
{
	RecordingSocket socket;
	const SocketPeers::UdpPeer peer;
	const auto to   = peer.Address();
	const auto data = Pattern(1200, 9);

	socket.Send(data.data(), data.size(), Addr(to), Record(0));

	// Called before Send() returned.
	ASSERT_EQ(this->outcomes.size(), 1u);
	EXPECT_TRUE(this->outcomes[0].second);
	EXPECT_EQ(socket.GetSentBytes(), 1200u);

	// Without a callback.
	socket.Send(data.data(), data.size(), Addr(to), nullptr);

	const auto received = peer.Receive(2);

	ASSERT_EQ(received.size(), 2u);
	EXPECT_EQ(received[0], data);
	EXPECT_EQ(received[1], data);
	// A null callback is allowed, and the bytes are counted all the same: 2 * 1200.
	EXPECT_EQ(socket.GetSentBytes(), 2400u);
}

TEST_F(UdpSocketHandleTest, EmptyDatagramIsNotSent)
{
	RecordingSocket socket;
	const SocketPeers::UdpPeer peer;
	const auto to = peer.Address();
	uint8_t byte{ 0u };

	socket.Send(&byte, 0, Addr(to), Record(0));
	socket.Send(&byte, 0, Addr(to), nullptr);

	// Two sends but one callback: the empty datagram reports false once, and without a callback it
	// is dropped silently.
	ASSERT_EQ(this->outcomes.size(), 1u);
	EXPECT_FALSE(this->outcomes[0].second);
	EXPECT_EQ(socket.GetSentBytes(), 0u);
	EXPECT_TRUE(peer.Receive(1, 50).empty());
}

// A datagram that the kernel refuses for what it is would be refused again: it fails at once
// instead of waiting in a queued copy.
TEST_F(UdpSocketHandleTest, HardSendErrorsFailAtOnce)
{
	struct Case
	{
		const char* name;
		size_t len;
		struct sockaddr_storage to;
		// The errno to force on the next send; 0 leaves it to the real system call to fail, as
		// with 70000 bytes, which is above the UDP limit.
		int injected;
	};

	const Case cases[] = {
		{ "too long (EMSGSIZE)", 70000, MakeAddress("127.0.0.1", 9), 0 },
		{ "IPv6 destination on an IPv4 socket (EAFNOSUPPORT)", 10, MakeAddress("::1", 9), 0 },
		{ "port 0 (EINVAL)", 10, MakeAddress("127.0.0.1", 0), 0 },
		{ "not permitted (EPERM)", 10, MakeAddress("127.0.0.1", 9), EPERM },
		{ "unreachable (ENETUNREACH)", 10, MakeAddress("127.0.0.1", 9), ENETUNREACH },
	};

	for (const auto& c : cases)
	{
		RecordingSocket socket;
		const auto data = Pattern(c.len, 1);

		this->outcomes.clear();

		if (c.injected != 0)
		{
			SendFaults::FailNext(1, c.injected);
		}

		socket.Send(data.data(), data.size(), Addr(c.to), Record(0));

		ASSERT_EQ(this->outcomes.size(), 1u) << c.name;
		EXPECT_FALSE(this->outcomes[0].second) << c.name;
		EXPECT_EQ(socket.GetQueuedSendBytes(), 0u) << c.name;
		EXPECT_EQ(socket.GetSentBytes(), 0u) << c.name;

		// Gives the loop time to run, so that a second callback for the same datagram would be
		// noticed.
		SocketPeers::RunLoopFor(5);

		EXPECT_EQ(this->outcomes.size(), 1u) << c.name;
	}
}

// The kernel's push-back (EAGAIN, or ENOBUFS from a full device queue) queues a copy; every
// later datagram queues behind it, so the callbacks come once each and in order.
TEST_F(UdpSocketHandleTest, QueuedSendsCompleteOncePerDatagramInOrder)
{
	for (const int pushBack : { EAGAIN, ENOBUFS })
	{
		RecordingSocket socket;
		const SocketPeers::UdpPeer peer;
		const auto to = peer.Address();
		std::vector<std::vector<uint8_t>> sent;

		this->outcomes.clear();

		// Two go at once, the kernel then refuses one, and the rest queue behind it.
		for (size_t i = 0; i < 12; ++i)
		{
			// One failure is enough. Datagrams 0 and 1 go directly, 2 meets the error and is
			// queued, and 3 to 11 queue behind it although the kernel would now take them. Sending
			// those directly would let them overtake number 2.
			if (i == 2)
			{
				SendFaults::FailNext(1, pushBack);
			}

			auto scratch = Pattern(100 + i, static_cast<uint8_t>(i));

			// Kept before the scratch buffer is overwritten, as this is what the peer must
			// receive.
			sent.push_back(scratch);
			socket.Send(scratch.data(), scratch.size(), Addr(to), Record(i));

			// The buffer is the caller's again once Send() returns: a queued datagram is a copy.
			std::fill(scratch.begin(), scratch.end(), 0xEE);
		}

		// Just datagrams 0 and 1 have reported so far, since the loop has not run yet.
		ASSERT_EQ(this->outcomes.size(), 2u) << pushBack;
		EXPECT_GT(socket.GetQueuedSendBytes(), 0u) << pushBack;

		ASSERT_TRUE(RunLoopUntil([&] { return this->outcomes.size() == sent.size(); })) << pushBack;

		for (size_t i = 0; i < sent.size(); ++i)
		{
			EXPECT_EQ(this->outcomes[i], std::make_pair(i, true)) << pushBack;
		}

		EXPECT_EQ(socket.GetQueuedSendBytes(), 0u) << pushBack;

		const auto received = peer.Receive(sent.size());

		// Equality covers order and content; a queue that kept pointers instead of copies would
		// deliver bytes of 0xEE.
		EXPECT_EQ(received, sent) << pushBack;

		SocketPeers::RunLoopFor(5);

		EXPECT_EQ(this->outcomes.size(), sent.size()) << pushBack;
	}
}

TEST_F(UdpSocketHandleTest, QueuedBytesAreCapped)
{
	RecordingSocket socket;
	const SocketPeers::UdpPeer peer;
	const auto to    = peer.Address();
	const auto data  = Pattern(1000, 5);
	// Integer division gives the number of whole datagrams under the cap. What is left over is
	// less than 1000 bytes, so one more cannot fit.
	const size_t fit = UdpSocketHandle::kMaxQueuedSendBytes / data.size();

	// The first datagram meets this error and is queued. The loop does not run while the others
	// are added, so nothing drains and they all stay in the queue.
	SendFaults::FailNext(1, EAGAIN);

	for (size_t i = 0; i < fit; ++i)
	{
		socket.Send(data.data(), data.size(), Addr(to), Record(i));
	}

	EXPECT_TRUE(this->outcomes.empty());
	EXPECT_EQ(socket.GetQueuedSendBytes(), fit * data.size());

	// One more does not fit: refused at once.
	socket.Send(data.data(), data.size(), Addr(to), Record(fit));

	ASSERT_EQ(this->outcomes.size(), 1u);
	EXPECT_EQ(this->outcomes[0], std::make_pair(fit, false));
	// Queued datagrams are counted as sent when they are accepted; the refused one is not.
	EXPECT_EQ(socket.GetSentBytes(), fit * data.size());

	ASSERT_TRUE(RunLoopUntil([&] { return this->outcomes.size() == fit + 1; }));

	EXPECT_EQ(socket.GetQueuedSendBytes(), 0u);

	for (size_t i = 1; i < this->outcomes.size(); ++i)
	{
		// The refusal reported first and holds position 0, so datagram i - 1 is found at position
		// i.
		EXPECT_EQ(this->outcomes[i], std::make_pair(i - 1, true));
	}

	// Drained: the next one goes at once again.
	this->outcomes.clear();
	socket.Send(data.data(), data.size(), Addr(to), Record(0));

	ASSERT_EQ(this->outcomes.size(), 1u);
	EXPECT_TRUE(this->outcomes[0].second);
}

TEST_F(UdpSocketHandleTest, NoCallbackAfterTheSocketIsDeleted)
{
	const SocketPeers::UdpPeer peer;
	const auto to   = peer.Address();
	const auto data = Pattern(300, 2);
	auto socket     = std::make_unique<RecordingSocket>();

	// The first datagram is queued by the error and the other four behind it, so five are pending
	// when the socket is deleted.
	SendFaults::FailNext(1, EAGAIN);

	for (size_t i = 0; i < 5; ++i)
	{
		socket->Send(data.data(), data.size(), Addr(to), Record(i));
	}

	socket.reset();

	SocketPeers::RunLoopFor(20);

	// Their copies and callbacks were freed without a call (the leak checker sees the rest).
	EXPECT_TRUE(this->outcomes.empty());
}

// A callback with its own release is handed to it, never deleted, on every path: sent at once,
// refused, queued and sent, queued when the socket goes away.
TEST_F(UdpSocketHandleTest, CallbacksWithTheirOwnReleaseAreReleasedOnEveryPath)
{
	const SocketPeers::UdpPeer peer;
	const auto to   = peer.Address();
	const auto data = Pattern(300, 2);
	auto socket     = std::make_unique<RecordingSocket>();

	// The counter is static and keeps its value between tests.
	ReleasedCallback::released = 0u;

	socket->Send(data.data(), data.size(), Addr(to), new ReleasedCallback(this->outcomes, 0));
	// A length of zero takes the path of a send refused at once.
	socket->Send(data.data(), 0u, Addr(to), new ReleasedCallback(this->outcomes, 1));

	SendFaults::FailNext(1, EAGAIN);
	socket->Send(data.data(), data.size(), Addr(to), new ReleasedCallback(this->outcomes, 2));

	// The queue has to be empty before the next error is armed, so that the fourth datagram meets
	// it itself and is still pending when the socket goes away.
	ASSERT_TRUE(RunLoopUntil([&] { return this->outcomes.size() == 3u; }));

	SendFaults::FailNext(1, EAGAIN);
	socket->Send(data.data(), data.size(), Addr(to), new ReleasedCallback(this->outcomes, 3));
	socket.reset();

	SocketPeers::RunLoopFor(20);

	// Three outcomes but four releases: the callback pending at deletion is released without being
	// called.
	EXPECT_EQ(
	  this->outcomes,
	  (std::vector<std::pair<size_t, bool>>{ { 0u, true }, { 1u, false }, { 2u, true } }));
	EXPECT_EQ(ReleasedCallback::released, 4u);
}

TEST_F(UdpSocketHandleTest, CallbackMayDeleteTheSocket)
{
	const SocketPeers::UdpPeer peer;
	const auto to   = peer.Address();
	const auto data = Pattern(300, 2);
	auto* socket    = new RecordingSocket();

	// This makes the first callback run later, from the loop. If the datagram went at once, the
	// callback would delete the socket inside Send() and the second Send() below would use a null
	// pointer.
	SendFaults::FailNext(1, EAGAIN);

	socket->Send(
	  data.data(),
	  data.size(),
	  Addr(to),
	  new UdpSocketHandle::onSendCallback(
	    [&](bool sent)
	    {
		    this->outcomes.emplace_back(0, sent);

		    delete socket;
		    socket = nullptr;
	    }));
	// Queued behind the first, so it is still waiting when that callback deletes the socket. It
	// must be dropped without a call, which is why one outcome is expected.
	socket->Send(data.data(), data.size(), Addr(to), Record(1));

	ASSERT_TRUE(RunLoopUntil([&] { return socket == nullptr; }));

	SocketPeers::RunLoopFor(20);

	ASSERT_EQ(this->outcomes.size(), 1u);
	EXPECT_EQ(this->outcomes[0], std::make_pair(size_t{ 0 }, true));
}

TEST_F(UdpSocketHandleTest, BufferSizes)
{
	RecordingSocket socket;

	struct Case
	{
		uint32_t size;
		const char* error;
	};

	// The unsigned argument is read as a signed 32-bit value, so 0xFFFFFFFF is reported as -1.
	// Zero and negative values are refused for both buffers.
	const Case cases[] = {
		{ 0u, "invalid size: 0" },
		{ 0x80000000u, "invalid size: -2147483648" },
		{ 0xFFFFFFFFu, "invalid size: -1" },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(
		  SocketPeers::ThrownText<QuorvenalTypeError>([&] { socket.SetRecvBufferSize(c.size); }),
		  c.error);
		EXPECT_EQ(
		  SocketPeers::ThrownText<QuorvenalTypeError>([&] { socket.SetSendBufferSize(c.size); }),
		  c.error);
	}

	socket.SetRecvBufferSize(65536);
	socket.SetSendBufferSize(32768);

	// Linux doubles what it is given, for its bookkeeping.
	EXPECT_GE(socket.GetRecvBufferSize(), 65536u);
	EXPECT_GE(socket.GetSendBufferSize(), 32768u);
}
