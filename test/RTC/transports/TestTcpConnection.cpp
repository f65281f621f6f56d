/*
 * Checks how RTC::TcpConnection cuts a received byte stream into frames, a 16-bit big-endian
 * length followed by the payload, and how it frames, refuses and reports the packets it sends.
 * Each test starts a TcpTestServer and connects a client that pairs the worker's connection with
 * the peer's end of the socket. The peer writes or reads raw bytes, the loop is run until a
 * condition holds, and the frames and closings the server recorded are compared with what was
 * expected.
 */
#include "RTC/transports/TcpConnection.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "test/RTC/transports/TcpTestServer.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include "test/core/handles/SocketPeers.hpp"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using SocketPeers::Frame;
using SocketPeers::Pattern;
using SocketPeers::RunLoopUntil;

namespace
{
	using Bytes = std::vector<uint8_t>;

	Bytes Concat(const std::vector<Bytes>& parts)
	{
		Bytes all;

		for (const auto& part : parts)
		{
			all.insert(all.end(), part.begin(), part.end());
		}

		return all;
	}

	// Each byte as a write of its own.
	std::vector<Bytes> ByteByByte(const Bytes& stream)
	{
		std::vector<Bytes> writes;

		for (const auto byte : stream)
		{
			writes.push_back({ byte });
		}

		return writes;
	}

	class TcpConnectionTest : public LoopFixture
	{
	protected:
		// Compares pointers and does not dereference them, so it can be asked after the connection
		// has been freed.
		static bool IsClosed(const TcpTestServer& server, RTC::TcpConnection* connection)
		{
			return std::find(server.closed.begin(), server.closed.end(), connection) !=
			       server.closed.end();
		}

		static std::vector<Bytes> Payloads(const TcpTestServer& server)
		{
			std::vector<Bytes> payloads;

			for (const auto& frame : server.frames)
			{
				payloads.push_back(frame.data);
			}

			return payloads;
		}
	};
} // namespace

// RFC 4571 receive framing: each case is what the peer writes (one write per element, each read
// by the worker before the next is written), the frames that must come out, and whether the
// connection must be closed for it.
TEST_F(TcpConnectionTest, ReceiveFraming)
{
	const Bytes a         = Pattern(5, 1);
	const Bytes b         = Pattern(300, 2);
	const Bytes c         = Pattern(1, 3);
	// With its two length bytes this makes 65536, exactly the receive buffer size checked below.
	const Bytes largest   = Pattern(65534, 4);
	// Two such frames take 2 * 40002 = 80004 bytes, so the second one cannot fit behind the first
	// in a buffer of 65536.
	const Bytes big1      = Pattern(40000, 5);
	const Bytes big2      = Pattern(40000, 6);
	const Bytes big2Frame = Frame(big2);

	struct Case
	{
		const char* name;
		std::vector<Bytes> writes;
		std::vector<Bytes> frames;
		bool closes;
	};

	// A length of FF FF announces 65535 bytes, 65537 with the length itself, one more than the
	// buffer holds. Such a frame can never complete: with 10 bytes after it the connection waits,
	// and with 65534 the buffer is full and it closes.
	const Case cases[] = {
		{ "one frame", { Frame(a) }, { a }, false },
		{ "several frames in one read",
		  { Concat({ Frame(a), Frame(b), Frame(c) }) },
		  { a, b, c },
		  false },
		{ "three frames split at every byte",
		  ByteByByte(Concat({ Frame(a), Frame(b), Frame(c) })),
		  { a, b, c },
		  false },
		{ "length split from the body", { { 0x00 }, { 0x05 }, a }, { a }, false },
		{ "zero-length frames are skipped",
		  { Concat({ Frame({}), Frame(a), Frame({}), Frame({}), Frame(c) }) },
		  { a, c },
		  false },
		{ "only zero-length frames", { Concat({ Frame({}), Frame({}) }) }, {}, false },
		{ "largest frame fills the buffer (FF FE)", { Frame(largest) }, { largest }, false },
		{ "largest frame then another",
		  { Concat({ Frame(largest), Frame(a) }) },
		  { largest, a },
		  false },
		{ "frames across the end of the buffer",
		  { Concat({ Frame(big1), Frame(big2), Frame(a) }) },
		  { big1, big2, a },
		  false },
		{ "frame after a partial one at the end of the buffer",
		  { Concat({ Frame(big1), Bytes(big2Frame.begin(), big2Frame.begin() + 30000) }),
		    Bytes(big2Frame.begin() + 30000, big2Frame.end()) },
		  { big1, big2 },
		  false },
		// 16-bit arithmetic makes FF FF a complete one-byte frame and reads 65535 bytes from it.
		{ "FF FF length with a few bytes waits",
		  { Concat({ { 0xFF, 0xFF }, Pattern(10, 7) }) },
		  {},
		  false },
		{ "FF FF length cannot fit: closes once the buffer is full",
		  { Concat({ { 0xFF, 0xFF }, Pattern(65534, 7) }) },
		  {},
		  true },
		{ "largest frame then one that cannot fit",
		  { Frame(largest), Concat({ { 0xFF, 0xFF }, Pattern(65534, 8) }) },
		  { largest },
		  true },
	};

	for (const auto& testCase : cases)
	{
		TcpTestServer server;
		auto client = server.Connect();

		ASSERT_NE(client.connection, nullptr) << testCase.name;

		// Taken as the baseline, so the wait below counts only what this case writes.
		uint64_t expectedRecvBytes = client.connection->GetRecvBytes();

		for (const auto& write : testCase.writes)
		{
			client.peer->Send(write);
			expectedRecvBytes += write.size();

			// Until it has read all of it (or closed).
			ASSERT_TRUE(RunLoopUntil(
			  [&]
			  {
				  // The closed check comes first and short-circuits, because a closed connection
				  // may be gone and must not be asked for its bytes.
				  return IsClosed(server, client.connection) ||
				         client.connection->GetRecvBytes() == expectedRecvBytes;
			  }))
			  << testCase.name;
		}

		// Gives an unexpected extra frame or a late close time to show up.
		SocketPeers::RunLoopFor(5);

		EXPECT_EQ(Payloads(server), testCase.frames) << testCase.name;
		EXPECT_EQ(IsClosed(server, client.connection), testCase.closes) << testCase.name;

		for (const auto& frame : server.frames)
		{
			EXPECT_EQ(frame.connection, client.connection) << testCase.name;
			EXPECT_EQ(frame.bufferLen, 65536u) << testCase.name;
		}

		if (testCase.closes)
		{
			EXPECT_EQ(server.closed.size(), 1u) << testCase.name;
			EXPECT_FALSE(server.closedByPeer[0]) << testCase.name;
			EXPECT_EQ(server.server->GetNumConnections(), 0u) << testCase.name;

			Bytes rest;

			EXPECT_TRUE(client.peer->WaitForEnd(rest)) << testCase.name;
		}
	}
}

// The listener drops the connection on the first of three frames that arrived in one read: the
// connection must not be freed under its own frame loop, and no further frame is handed out.
TEST_F(TcpConnectionTest, ListenerClosesOnTheFirstOfThreeFrames)
{
	TcpTestServer server;
	auto client = server.Connect();

	ASSERT_NE(client.connection, nullptr);

	server.onFrame = [&](RTC::TcpConnection* connection)
	{
		RTC::TransportTuple tuple(connection);

		tuple.CloseTcpConnection();

		// Told at once and removed, but still readable until the frame loop returns.
		EXPECT_EQ(server.closed.size(), 1u);
		EXPECT_EQ(server.server->GetNumConnections(), 0u);
		EXPECT_TRUE(connection->IsClosed());
	};

	client.peer->Send(
	  Concat({ Frame(Pattern(100, 1)), Frame(Pattern(100, 2)), Frame(Pattern(100, 3)) }));

	ASSERT_TRUE(RunLoopUntil([&] { return !server.closed.empty(); }));

	SocketPeers::RunLoopFor(5);

	// The second and third frames were already in the buffer, yet they must not be delivered after
	// the close.
	EXPECT_EQ(Payloads(server), (std::vector<Bytes>{ Pattern(100, 1) }));
	EXPECT_EQ(server.closed.size(), 1u);

	Bytes rest;

	EXPECT_TRUE(client.peer->WaitForEnd(rest));
}

TEST_F(TcpConnectionTest, SendFramesEachPacket)
{
	TcpTestServer server;
	auto client = server.Connect();
	std::vector<std::pair<size_t, bool>> outcomes;
	auto record = [&](size_t index)
	{
		return new RTC::TcpConnection::onSendCallback([&outcomes, index](bool sent)
		                                              { outcomes.emplace_back(index, sent); });
	};

	ASSERT_NE(client.connection, nullptr);

	// The largest value a 16-bit length can carry. Sending allows one byte more than the receive
	// buffer could take in, since 65534 is the limit there.
	const Bytes largest = Pattern(65535, 1);
	const Bytes tooLong = Pattern(65536, 2);
	const Bytes small   = Pattern(3, 3);

	client.connection->Send(largest.data(), largest.size(), record(0));
	// Its length does not fit in 16 bits: refused, nothing written.
	client.connection->Send(tooLong.data(), tooLong.size(), record(1));
	client.connection->Send(small.data(), small.size(), record(2));

	const Bytes expected = Concat({ Frame(largest), Frame(small) });
	Bytes received;

	ASSERT_TRUE(RunLoopUntil(
	  [&]
	  {
		  const auto more = client.peer->ReadAvailable();

		  received.insert(received.end(), more.begin(), more.end());

		  return received.size() >= expected.size() && outcomes.size() == 3;
	  }));

	// A refusal can be reported before earlier writes have finished, so the order of the callbacks
	// is not part of the check.
	std::sort(outcomes.begin(), outcomes.end());

	EXPECT_EQ(received, expected);
	EXPECT_EQ(
	  outcomes, (std::vector<std::pair<size_t, bool>>{ { 0, true }, { 1, false }, { 2, true } }));
	EXPECT_FALSE(client.connection->IsClosed());
	// Counts the length bytes too: 65537 + 5 = 65542, with nothing for the refused packet.
	EXPECT_EQ(client.connection->GetSentBytes(), expected.size());
}

// A peer that stops reading: frames beyond the pending-bytes cap are refused whole, so the
// stream it reads later is a sequence of whole frames.
TEST_F(TcpConnectionTest, FramesBeyondThePendingCapAreRefusedWhole)
{
	TcpTestServer server;
	auto client = server.Connect();
	std::vector<Bytes> accepted;
	std::vector<std::pair<size_t, bool>> outcomes;
	size_t refused{ 0u };

	ASSERT_NE(client.connection, nullptr);

	// The kernel takes a few MB first.
	for (size_t i = 0; i < 1000 && refused == 0; ++i)
	{
		// Gone at the end of the iteration, while the loop is not run in between. The stream read
		// later can only match if Send keeps its own copy of what it could not write.
		const Bytes payload = Pattern(60001, static_cast<uint8_t>(i));

		client.connection->Send(
		  payload.data(),
		  payload.size(),
		  new RTC::TcpConnection::onSendCallback([&outcomes, i](bool sent)
		                                         { outcomes.emplace_back(i, sent); }));

		// A refusal is reported from inside Send, so it is already the last outcome here;
		// otherwise the frame counts as accepted.
		if (!outcomes.empty() && outcomes.back() == std::make_pair(i, false))
		{
			++refused;
		}
		else
		{
			accepted.push_back(payload);
		}
	}

	ASSERT_EQ(refused, 1u);

	Bytes received;
	const Bytes expected = Concat(
	  [&]
	  {
		  std::vector<Bytes> frames;

		  for (const auto& payload : accepted)
		  {
			  frames.push_back(Frame(payload));
		  }

		  return frames;
	  }());

	ASSERT_TRUE(RunLoopUntil(
	  [&]
	  {
		  const auto more = client.peer->ReadAvailable();

		  received.insert(received.end(), more.begin(), more.end());

		  return received.size() >= expected.size();
	  }));

	// Gives stray bytes, such as part of the refused frame, time to arrive and spoil the
	// comparison.
	SocketPeers::RunLoopFor(10);

	const auto more = client.peer->ReadAvailable();

	received.insert(received.end(), more.begin(), more.end());

	EXPECT_EQ(received, expected);

	ASSERT_TRUE(RunLoopUntil([&] { return outcomes.size() == accepted.size() + 1; }));

	// Accepted frames have the indexes 0 to n - 1, so the refused one has index n, the number of
	// accepted frames.
	EXPECT_EQ(
	  std::count(outcomes.begin(), outcomes.end(), std::make_pair(accepted.size(), false)), 1);
	EXPECT_EQ(
	  std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.second; }),
	  static_cast<long>(accepted.size()));
}
