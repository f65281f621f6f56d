/*
 * Checks the ICE candidates made from listening sockets: their priority, the candidates that a
 * listen entry adds to a list, and their serialized form. The fixture binds two UDP sockets and a
 * TCP server on loopback with port 0, so the system picks free ports and the expected ports are
 * read back from the sockets. Expected priorities come from a formula written out here, so the
 * tests do not lean on the code they check.
 */
#include "RTC/ICE/IceCandidate.hpp"
#include "RTC/transports/TcpServer.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using RTC::IceCandidate;
using Protocol = RTC::TransportTuple::Protocol;

namespace
{
	// The local preference is scaled by 256 on top of a fixed base, so it outweighs the low byte:
	// Priority(10000) is 1073741824 + 2560000 + 255 = 1076302079. With the largest 16-bit
	// preference the sum still fits 32 bits.
	constexpr uint32_t Priority(uint32_t localPreference)
	{
		return (1u << 30) + 256u * localPreference + 255u;
	}

	class IceCandidateTest : public LoopFixture
	{
	 protected:
		void SetUp() override
		{
			LoopFixture::SetUp();

			std::string ip{ "127.0.0.1" };

			this->udp1 = std::make_unique<RTC::UdpSocket>(nullptr, ip, 0, RTC::SocketFlags{});
			this->udp2 = std::make_unique<RTC::UdpSocket>(nullptr, ip, 0, RTC::SocketFlags{});
			this->tcp  = std::make_unique<RTC::TcpServer>(nullptr, nullptr, ip, 0, RTC::SocketFlags{});
		}

		void TearDown() override
		{
			// The sockets are released before the loop fixture is torn down, the reverse of
			// SetUp().
			this->udp1.reset();
			this->udp2.reset();
			this->tcp.reset();

			LoopFixture::TearDown();
		}

		// The result points into `builder`, so the caller must keep the builder alive while it
		// reads the dump. The buffer is verified before it is read, and a failed verification
		// marks the test as failed without stopping it.
		static const FBS::WebRtcTransport::IceCandidate*
		Dump(const IceCandidate& candidate, flatbuffers::FlatBufferBuilder& builder)
		{
			builder.Finish(candidate.FillBuffer(builder));

			flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());

			EXPECT_TRUE(verifier.VerifyBuffer<FBS::WebRtcTransport::IceCandidate>(nullptr));

			return flatbuffers::GetRoot<FBS::WebRtcTransport::IceCandidate>(builder.GetBufferPointer());
		}

		std::unique_ptr<RTC::UdpSocket> udp1;
		std::unique_ptr<RTC::UdpSocket> udp2;
		std::unique_ptr<RTC::TcpServer> tcp;
	};
} // namespace

TEST_F(IceCandidateTest, PriorityFollowsTheListenEntryAndThePreference)
{
	struct Case
	{
		size_t entryIndex;
		bool preferred;
		uint32_t priority;
	};

	// The local preference starts at 10000, or 11000 when preferred, and loses 100 for each step
	// of the entry index. Entry 3 preferred gives 11000 - 300 = 10700, and entry 101 gives -100,
	// which wraps to 65536 - 100 = 65436.
	const Case cases[] = {
		{ 0u, false, Priority(10000u) },
		{ 1u, false, Priority(9900u) },
		{ 2u, false, Priority(9800u) },
		{ 0u, true, Priority(11000u) },
		{ 3u, true, Priority(10700u) },
		{ 100u, false, Priority(0u) },
		// The local preference is a 16-bit value: past 100 entries it wraps.
		{ 101u, false, Priority(65436u) },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(IceCandidate::ComputePriority(c.entryIndex, c.preferred), c.priority)
		  << c.entryIndex << (c.preferred ? " preferred" : "");
	}
}

TEST_F(IceCandidateTest, ListenEntriesYieldTheirCandidatesInOrder)
{
	struct Expected
	{
		const char* foundation;
		uint32_t priority;
		std::string address;
		Protocol protocol;
		uint16_t port;
	};

	struct Case
	{
		const char* name;
		std::vector<IceCandidate> candidates;
		std::vector<Expected> expected;
	};

	std::vector<Case> cases;

	// Two UDP entries and one TCP entry, without preferences.
	{
		std::vector<IceCandidate> candidates;

		IceCandidate::AppendCandidates(
		  candidates, this->udp1.get(), IceCandidate::ComputePriority(0u, false), "", false);
		IceCandidate::AppendCandidates(
		  candidates, this->udp2.get(), IceCandidate::ComputePriority(1u, false), "", false);
		IceCandidate::AppendCandidates(
		  candidates, this->tcp.get(), IceCandidate::ComputePriority(2u, false), "", false);

		cases.push_back({ "two UDP entries and a TCP entry",
		                  candidates,
		                  { { "udpcandidate",
		                      Priority(10000u),
		                      "127.0.0.1",
		                      Protocol::UDP,
		                      this->udp1->GetLocalPort() },
		                    { "udpcandidate",
		                      Priority(9900u),
		                      "127.0.0.1",
		                      Protocol::UDP,
		                      this->udp2->GetLocalPort() },
		                    { "tcpcandidate",
		                      Priority(9800u),
		                      "127.0.0.1",
		                      Protocol::TCP,
		                      this->tcp->GetLocalPort() } } });
	}

	// An announced address, with and without the internal one.
	{
		std::vector<IceCandidate> candidates;

		// With an announced address and a last argument of true, one socket gives two candidates:
		// the announced address first, then the bound one. The second loses 1000 from the final
		// priority, not from the local preference, so it still ranks above the next entry, which
		// is 100 * 256 = 25600 lower.
		IceCandidate::AppendCandidates(
		  candidates, this->udp1.get(), IceCandidate::ComputePriority(0u, false), "203.0.113.9", true);
		// A host name is accepted as the announced address and is expected back as the same text.
		// With false as the last argument, the bound address is not added.
		IceCandidate::AppendCandidates(
		  candidates,
		  this->tcp.get(),
		  IceCandidate::ComputePriority(1u, false),
		  "media.example.com",
		  false);

		cases.push_back({ "announced addresses",
		                  candidates,
		                  { { "udpcandidate",
		                      Priority(10000u),
		                      "203.0.113.9",
		                      Protocol::UDP,
		                      this->udp1->GetLocalPort() },
		                    { "udpcandidate",
		                      Priority(10000u) - 1000u,
		                      "127.0.0.1",
		                      Protocol::UDP,
		                      this->udp1->GetLocalPort() },
		                    { "tcpcandidate",
		                      Priority(9900u),
		                      "media.example.com",
		                      Protocol::TCP,
		                      this->tcp->GetLocalPort() } } });
	}

	// A server whose UDP entries are not offered: they still count, so the TCP entry keeps its
	// priority; the preferred TCP gets the higher base.
	{
		std::vector<IceCandidate> candidates;

		// Index 2 counts although nothing was appended for entries 0 and 1: 11000 - 200 = 10800.
		IceCandidate::AppendCandidates(
		  candidates, this->tcp.get(), IceCandidate::ComputePriority(2u, true), "", false);

		cases.push_back({ "UDP entries skipped, TCP preferred",
		                  candidates,
		                  { { "tcpcandidate",
		                      Priority(10800u),
		                      "127.0.0.1",
		                      Protocol::TCP,
		                      this->tcp->GetLocalPort() } } });
	}

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Stops here when the counts differ, since the loop below uses the same index for both
		// lists.
		ASSERT_EQ(c.candidates.size(), c.expected.size());

		for (size_t i = 0; i < c.candidates.size(); ++i)
		{
			const auto& candidate = c.candidates[i];
			const auto& expected  = c.expected[i];

			EXPECT_EQ(candidate.GetFoundation(), expected.foundation) << i;
			EXPECT_EQ(candidate.GetPriority(), expected.priority) << i;
			EXPECT_EQ(candidate.GetAddress(), expected.address) << i;
			EXPECT_EQ(candidate.GetProtocol(), expected.protocol) << i;
			EXPECT_EQ(candidate.GetPort(), expected.port) << i;
			EXPECT_EQ(candidate.GetType(), IceCandidate::CandidateType::HOST) << i;
		}
	}
}

TEST_F(IceCandidateTest, DumpGivesTcpTypeOnlyForTcp)
{
	// The UDP candidate is given an address, while the TCP one is not and must report the address
	// its server is bound to.
	const IceCandidate udpCandidate(this->udp1.get(), 1234u, "203.0.113.9");
	const IceCandidate tcpCandidate(this->tcp.get(), 5678u);

	{
		flatbuffers::FlatBufferBuilder builder;
		const auto* dump = Dump(udpCandidate, builder);

		EXPECT_EQ(dump->foundation()->str(), "udpcandidate");
		EXPECT_EQ(dump->priority(), 1234u);
		EXPECT_EQ(dump->address()->str(), "203.0.113.9");
		// Compared with the wire number rather than an enum name, so a renumbering would fail the
		// test: 1 is UDP and, below, 2 is TCP.
		EXPECT_EQ(dump->protocol(), 1u);
		EXPECT_EQ(dump->port(), this->udp1->GetLocalPort());
		EXPECT_EQ(dump->type(), 0u);
		EXPECT_FALSE(dump->tcp_type().has_value());
	}

	{
		flatbuffers::FlatBufferBuilder builder;
		const auto* dump = Dump(tcpCandidate, builder);

		EXPECT_EQ(dump->foundation()->str(), "tcpcandidate");
		EXPECT_EQ(dump->priority(), 5678u);
		EXPECT_EQ(dump->address()->str(), "127.0.0.1");
		EXPECT_EQ(dump->protocol(), 2u);
		EXPECT_EQ(dump->port(), this->tcp->GetLocalPort());
		EXPECT_EQ(dump->type(), 0u);
		// Presence is tested on its own because the value is 0: a present 0 must differ from the
		// absent field of the UDP candidate. It also guards the dereference below.
		ASSERT_TRUE(dump->tcp_type().has_value());
		EXPECT_EQ(*dump->tcp_type(), 0u);
	}
}
