/*
 * Exercises RTC::PortManager against real sockets: binding from a range, binding a fixed port,
 * giving ports back, and the errors in between. Successful binds are recorded in the fixture, by
 * its helpers or by the test itself, and TearDown closes the handles and unbinds the range ports
 * still listed. Binds that must fail call PortManager directly and compare the thrown text, so the
 * message wording and its attempt count are part of what is checked. PortHolder and
 * NoFreeDescriptor set up the outside conditions, a taken port and exhausted descriptors.
 */
#include "RTC/transports/PortManager.hpp"
#include "core/QuorvenalError.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include "test/core/handles/SocketPeers.hpp"
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using Protocol = RTC::PortManager::Protocol;
using SocketPeers::ThrownText;

namespace
{
	class PortManagerTest : public LoopFixture
	{
	protected:
		void TearDown() override
		{
			// uv_close only requests the close, and the callback frees the handle from a later
			// loop iteration, so the closes are requested before the base class tears down.
			for (auto* handle : this->handles)
			{
				uv_close(handle, DepLibUV::FreeClosedHandle);
			}

			for (const auto& [key, port] : this->rangePorts)
			{
				RTC::PortManager::Unbind(key, port);
			}

			LoopFixture::TearDown();
		}

		static const char* Name(Protocol protocol)
		{
			return protocol == Protocol::UDP ? "udp" : "tcp";
		}

		// Asks the system which port was bound instead of trusting the request, so it also works
		// for port 0 and for a port picked from a range.
		static uint16_t PortOf(uv_handle_t* handle)
		{
			sockaddr_storage addr{};
			int len = sizeof(addr);

			if (handle->type == UV_UDP)
			{
				uv_udp_getsockname(
				  reinterpret_cast<uv_udp_t*>(handle), reinterpret_cast<struct sockaddr*>(&addr), &len);
			}
			else
			{
				uv_tcp_getsockname(
				  reinterpret_cast<uv_tcp_t*>(handle), reinterpret_cast<struct sockaddr*>(&addr), &len);
			}

			return addr.ss_family == AF_INET
			         ? ntohs(reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port)
			         : ntohs(reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port);
		}

		// A range bind whose handle and port the fixture gives back at the end.
		uint16_t BindInRange(
		  Protocol protocol,
		  std::string ip,
		  uint16_t minPort,
		  uint16_t maxPort,
		  RTC::PortManager::PortRangeKey& key,
		  RTC::SocketFlags flags = {})
		{
			auto* handle        = RTC::PortManager::Bind(protocol, ip, minPort, maxPort, flags, key);
			const uint16_t port = PortOf(handle);

			// Reached only if Bind did not throw, so the lists hold nothing but ports that are
			// really bound.
			this->handles.push_back(handle);
			this->rangePorts.emplace_back(key, port);

			return port;
		}

		uint16_t
		BindFixed(Protocol protocol, std::string ip, uint16_t port, RTC::SocketFlags flags = {})
		{
			auto* handle = RTC::PortManager::Bind(protocol, ip, port, flags);

			this->handles.push_back(handle);

			return PortOf(handle);
		}

		// Gives back the last range bind now.
		void UnbindLast()
		{
			// Pairs the ends of the two lists, so it needs a non-empty `rangePorts` and the latest
			// recorded bind to be a range bind; after a BindFixed the last handle would belong to
			// another port. On Unix uv_close closes the socket at once, so the port can be bound
			// again without running the loop.
			uv_close(this->handles.back(), DepLibUV::FreeClosedHandle);
			RTC::PortManager::Unbind(this->rangePorts.back().first, this->rangePorts.back().second);

			this->handles.pop_back();
			this->rangePorts.pop_back();
		}

		// A random range of `size` ports away from the system's ephemeral ports: other tests and
		// other programs may hold some of it, so callers retry with another one.
		static uint16_t RandomRangeStart(uint16_t size)
		{
			static std::mt19937 engine{ std::random_device{}() };

			// Both limits are inclusive: with size 4 the highest start is 29996 and the last port
			// 29999.
			return static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 30000 - size)(engine));
		}

		static size_t OpenHandles()
		{
			size_t count{ 0u };

			// uv_walk also visits handles whose close is still pending. Leaving those out lets a
			// test compare the count right after a failed Bind without running the loop first.
			uv_walk(
			  DepLibUV::GetLoop(),
			  [](uv_handle_t* handle, void* arg)
			  {
				  if (!uv_is_closing(handle))
				  {
					  ++*static_cast<size_t*>(arg);
				  }
			  },
			  &count);

			return count;
		}

		std::vector<uv_handle_t*> handles;
		std::vector<std::pair<RTC::PortManager::PortRangeKey, uint16_t>> rangePorts;
	};

	// `text` is `before`, a port number, then `after`.
	bool MatchesWithPort(const std::string& text, const std::string& before, const std::string& after)
	{
		// The size test uses <= so that at least one character is left for the port and the two
		// ends cannot overlap.
		if (
		  text.size() <= before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
		  text.compare(text.size() - after.size(), after.size(), after) != 0)
		{
			return false;
		}

		const std::string port = text.substr(before.size(), text.size() - before.size() - after.size());

		// The digit check comes first because std::stoul throws on text without a leading number
		// and stops silently at trailing letters. "20017" passes, "70000" fails the limit and
		// "20a" fails the digit check.
		return port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) <= 65535u;
	}

	// Lowers the soft descriptor limit to the lowest free descriptor, so that the next socket
	// cannot be created; restores the limit when it goes.
	class NoFreeDescriptor
	{
	public:
		// open() returns the lowest free descriptor, and RLIMIT_NOFILE is one above the highest
		// number allowed. If 0 to 8 are in use, open() gives 9, and a soft limit of 9 makes the
		// next descriptor fail while those already open keep working.
		NoFreeDescriptor()
		{
			::getrlimit(RLIMIT_NOFILE, &this->saved);

			const int lowestFree = ::open("/dev/null", O_RDONLY);

			::close(lowestFree);

			// Copying the saved limits keeps the hard limit as it is, so the soft limit can be
			// raised again without privileges.
			rlimit limit   = this->saved;
			limit.rlim_cur = static_cast<rlim_t>(lowestFree);

			this->lowered = lowestFree >= 0 && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
		}

		~NoFreeDescriptor()
		{
			::setrlimit(RLIMIT_NOFILE, &this->saved);
		}

		rlimit saved{};
		bool lowered{ false };
	};

	// A socket of another owner holding a port the system chose.
	class PortHolder
	{
	public:
		// Uses plain sockets and not PortManager, so the port table knows nothing of this port and
		// only the system can report the conflict.
		PortHolder(Protocol protocol, bool reuseAddress = false)
		{
			const auto addr = SocketPeers::MakeAddress("127.0.0.1", 0);
			const int one   = 1;

			this->fd = ::socket(AF_INET, protocol == Protocol::UDP ? SOCK_DGRAM : SOCK_STREAM, 0);

			// The option has to be set before bind() to count for it.
			if (reuseAddress)
			{
				::setsockopt(this->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
			}

			::bind(this->fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(struct sockaddr_in));

			if (protocol == Protocol::TCP)
			{
				::listen(this->fd, 1);
			}

			this->port = SocketPeers::LocalPort(this->fd);
		}

		~PortHolder()
		{
			::close(this->fd);
		}

		int fd;
		uint16_t port;
	};
} // namespace

TEST_F(PortManagerTest, RangeYieldsDistinctPortsUntilExhausted)
{
	for (const auto protocol : { Protocol::UDP, Protocol::TCP })
	{
		constexpr uint16_t kSize{ 4u };
		bool done{ false };

		// A range that some other socket partly holds gives fewer ports: try another one.
		for (int attempt = 0; attempt < 20 && !done; ++attempt)
		{
			const uint16_t minPort = RandomRangeStart(kSize);
			const uint16_t maxPort = minPort + kSize - 1u;
			RTC::PortManager::PortRangeKey key;
			// A set collapses duplicates, so its size reaches kSize only if every bind gave a
			// different port.
			std::set<uint16_t> ports;

			try
			{
				for (uint16_t i = 0; i < kSize; ++i)
				{
					ports.insert(BindInRange(protocol, "127.0.0.1", minPort, maxPort, key));
				}
			}
			catch (const QuorvenalError&)
			{
				// The binds that did succeed are given back before the next attempt, which draws
				// another range because `done` is still false.
				while (!this->rangePorts.empty())
				{
					UnbindLast();
				}

				continue;
			}

			// Set before the checks, so a failed expectation is reported and not retried on
			// another range.
			done = true;

			EXPECT_EQ(ports.size(), kSize) << Name(protocol);
			EXPECT_EQ(*ports.begin(), minPort) << Name(protocol);
			EXPECT_EQ(*ports.rbegin(), maxPort) << Name(protocol);

			const auto* range = RTC::PortManager::GetPortRange(key);

			ASSERT_NE(range, nullptr);
			EXPECT_EQ(range->numUsedPorts, kSize);
			EXPECT_EQ(range->ports, std::vector<bool>(kSize, true));

			// Exhausted: every port is a candidate once, and none is tried.
			const size_t openHandles = OpenHandles();
			std::string ip{ "127.0.0.1" };

			EXPECT_EQ(
			  ThrownText<QuorvenalError>(
			    [&] { RTC::PortManager::Bind(protocol, ip, minPort, maxPort, {}, key); }),
			  std::string("no more available ports [protocol:") + Name(protocol) +
			    ", ip:'127.0.0.1', numAttempt:4]");
			EXPECT_EQ(OpenHandles(), openHandles);

			// A port given back is offered again; the last one given back erases the range.
			UnbindLast();

			EXPECT_EQ(RTC::PortManager::GetPortRange(key)->numUsedPorts, kSize - 1u);

			const uint16_t again = BindInRange(protocol, "127.0.0.1", minPort, maxPort, key);

			EXPECT_EQ(ports.count(again), 1u);

			// Three unbinds lower the count; the fourth brings it to zero and removes the entry,
			// so the lookup gives null.
			while (!this->rangePorts.empty())
			{
				UnbindLast();
			}

			EXPECT_EQ(RTC::PortManager::GetPortRange(key), nullptr);
		}

		EXPECT_TRUE(done) << Name(protocol);
	}
}

TEST_F(PortManagerTest, OnePortRangeHeldByThisWorker)
{
	RTC::PortManager::PortRangeKey key;
	uint16_t port{ 0u };

	// A port the system found free a moment ago; another program may take it meanwhile.
	for (int attempt = 0; attempt < 20 && port == 0; ++attempt)
	{
		// The temporary PortHolder is destroyed at the end of this statement, so its socket is
		// closed before Bind tries the port.
		const uint16_t candidate = PortHolder(Protocol::UDP).port;

		try
		{
			port = BindInRange(Protocol::UDP, "127.0.0.1", candidate, candidate, key);
		}
		catch (const QuorvenalError&)
		{
		}
	}

	ASSERT_NE(port, 0u);

	const size_t openHandles = OpenHandles();
	std::string ip{ "127.0.0.1" };

	EXPECT_EQ(
	  ThrownText<QuorvenalError>([&]
	                             { RTC::PortManager::Bind(Protocol::UDP, ip, port, port, {}, key); }),
	  "no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:1]");
	EXPECT_EQ(OpenHandles(), openHandles);
}

TEST_F(PortManagerTest, PortsHeldByOtherSocketsAreSkipped)
{
	for (const auto protocol : { Protocol::UDP, Protocol::TCP })
	{
		const PortHolder holder(protocol);
		RTC::PortManager::PortRangeKey key;
		std::string ip{ "127.0.0.1" };

		// The only candidate is taken: the search goes on and finds none.
		EXPECT_EQ(
		  ThrownText<QuorvenalError>(
		    [&] { RTC::PortManager::Bind(protocol, ip, holder.port, holder.port, {}, key); }),
		  std::string("no more available ports [protocol:") + Name(protocol) +
		    ", ip:'127.0.0.1', numAttempt:1]")
		  << Name(protocol);

		// With more candidates it takes another one (the holder's port is never given).
		const uint16_t maxPort = holder.port < 65000 ? holder.port + 50 : holder.port;
		// The window extends upward, or downward near the top so that it does not pass 65535: port
		// 40000 gives 40000 to 40050, port 65010 gives 64960 to 65010.
		const uint16_t minPort = holder.port < 65000 ? holder.port : holder.port - 50;

		for (int i = 0; i < 5; ++i)
		{
			EXPECT_NE(BindInRange(protocol, "127.0.0.1", minPort, maxPort, key), holder.port)
			  << Name(protocol);
		}
	}
}

// A range bind never takes a port that another socket holds, even when both ask for address
// reuse; a fixed-port bind asking for it shares the port.
TEST_F(PortManagerTest, UdpReuseAddressOnlyForFixedPorts)
{
	const PortHolder holder(Protocol::UDP, true);
	RTC::PortManager::PortRangeKey key;
	std::string ip{ "127.0.0.1" };
	RTC::SocketFlags reuse;

	reuse.udpReuseAddress = true;

	EXPECT_EQ(
	  ThrownText<QuorvenalError>(
	    [&] { RTC::PortManager::Bind(Protocol::UDP, ip, holder.port, holder.port, reuse, key); }),
	  "no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:1]");

	// Sharing needs the option on both sockets: the holder sets it in its constructor, this one
	// through the flag.
	EXPECT_EQ(BindFixed(Protocol::UDP, "127.0.0.1", holder.port, reuse), holder.port);

	// Without it the fixed bind fails; on TCP it is ignored.
	EXPECT_EQ(
	  ThrownText<QuorvenalError>([&] { RTC::PortManager::Bind(Protocol::UDP, ip, holder.port, {}); }),
	  "uv_udp_bind() failed [protocol:udp, ip:'127.0.0.1', port:" + std::to_string(holder.port) +
	    "]: address already in use");

	const PortHolder tcpHolder(Protocol::TCP);

	// libuv reports a taken TCP port from uv_listen() and not from uv_tcp_bind(), hence the
	// different message.
	EXPECT_EQ(
	  ThrownText<QuorvenalError>(
	    [&] { RTC::PortManager::Bind(Protocol::TCP, ip, tcpHolder.port, reuse); }),
	  "uv_listen() failed [protocol:tcp, ip:'127.0.0.1', port:" + std::to_string(tcpHolder.port) +
	    "]: address already in use");
}

// Port 0 makes the system choose any port, outside the range and unknown to the table.
TEST_F(PortManagerTest, PortZeroIsNeverBoundInARange)
{
	for (const auto protocol : { Protocol::UDP, Protocol::TCP })
	{
		RTC::PortManager::PortRangeKey key;
		std::string ip{ "127.0.0.1" };
		const size_t openHandles = OpenHandles();

		// The range 0 to 0 has one candidate, which counts as an attempt but must not be bound.
		EXPECT_EQ(
		  ThrownText<QuorvenalError>([&] { RTC::PortManager::Bind(protocol, ip, 0, 0, {}, key); }),
		  std::string("no more available ports [protocol:") + Name(protocol) +
		    ", ip:'127.0.0.1', numAttempt:1]");
		EXPECT_EQ(OpenHandles(), openHandles);
	}
}

// The whole port space is 65536 ports: its size does not fit in 16 bits.
TEST_F(PortManagerTest, WholePortSpaceRange)
{
	RTC::PortManager::PortRangeKey key;

	for (int i = 0; i < 3; ++i)
	{
		const uint16_t port = BindInRange(Protocol::UDP, "127.0.0.1", 0, 65535, key);

		EXPECT_NE(port, 0u);

		const auto* range = RTC::PortManager::GetPortRange(key);

		ASSERT_NE(range, nullptr);
		EXPECT_EQ(range->ports.size(), 65536u);
		// minPort is 0 here, so the index of a port's flag equals the port.
		EXPECT_TRUE(range->ports.at(port));
		EXPECT_FALSE(range->ports.at(0));
	}

	EXPECT_EQ(RTC::PortManager::GetPortRange(key)->numUsedPorts, 3u);
}

// "Address not available" and "too many open files" will not change with another port: the
// search ends at once.
TEST_F(PortManagerTest, SearchEndsOnAddressNotAvailableAndTooManyOpenFiles)
{
	for (const auto protocol : { Protocol::UDP, Protocol::TCP })
	{
		RTC::PortManager::PortRangeKey key;
		// Not an address of this host (TEST-NET-1).
		std::string ip{ "192.0.2.1" };

		// The range has 100 ports, and "attempt:1/100" shows that the search stopped at the first.
		// MatchesWithPort is used because the test does not know which port was tried.
		EXPECT_TRUE(MatchesWithPort(
		  ThrownText<QuorvenalError>([&]
		                             { RTC::PortManager::Bind(protocol, ip, 20000, 20099, {}, key); }),
		  std::string("port bind failed due to address not available [protocol:") + Name(protocol) +
		    ", ip:'192.0.2.1', port:",
		  ", attempt:1/100]"))
		  << Name(protocol);
	}

	for (const auto protocol : { Protocol::UDP, Protocol::TCP })
	{
		RTC::PortManager::PortRangeKey key;
		std::string ip{ "127.0.0.1" };
		std::string error;

		{
			// The inner block restores the limit before the checks below, and also when the ASSERT
			// leaves the test early.
			const NoFreeDescriptor noFreeDescriptor;

			ASSERT_TRUE(noFreeDescriptor.lowered);

			error = ThrownText<QuorvenalError>(
			  [&] { RTC::PortManager::Bind(protocol, ip, 20000, 20099, {}, key); });
		}

		EXPECT_TRUE(MatchesWithPort(
		  error,
		  std::string("port bind failed due to too many open files [protocol:") + Name(protocol) +
		    ", ip:'127.0.0.1', port:",
		  ", attempt:1/100]"))
		  << Name(protocol) << ": " << error;
	}

	// The limit is back: binding works again.
	EXPECT_NE(BindFixed(Protocol::UDP, "127.0.0.1", 0), 0u);
}

TEST_F(PortManagerTest, IpIsNormalisedAndFamiliesAreSeparate)
{
	struct Case
	{
		std::string ip;
		std::string normalised;
		int family;
	};

	const Case cases[] = {
		{ "0:0:0:0:0:0:0:1", "::1", AF_INET6 },
		{ "127.0.0.1", "127.0.0.1", AF_INET },
	};

	for (const auto& c : cases)
	{
		std::string fixedIp = c.ip;
		// Called directly and not through BindFixed, whose by-value ip would hide the rewritten
		// string.
		auto* handle        = RTC::PortManager::Bind(Protocol::UDP, fixedIp, 0, {});

		this->handles.push_back(handle);

		EXPECT_EQ(fixedIp, c.normalised);

		std::string rangeIp = c.ip;
		RTC::PortManager::PortRangeKey key;
		auto* rangeHandle = RTC::PortManager::Bind(Protocol::UDP, rangeIp, 20000, 29999, {}, key);

		this->handles.push_back(rangeHandle);
		this->rangePorts.emplace_back(key, PortOf(rangeHandle));

		EXPECT_EQ(rangeIp, c.normalised);
		EXPECT_EQ(key.address.ss_family, c.family);
		EXPECT_EQ(key.minPort, 20000u);
		EXPECT_EQ(key.maxPort, 29999u);
	}

	// The bound check comes before anything is done with the ip.
	std::string ip{ "0:0::1" };
	RTC::PortManager::PortRangeKey key;

	// An accepted "0:0::1" would come back as "::1"; the unchanged text shows that the bounds were
	// rejected first.
	EXPECT_EQ(
	  ThrownText<QuorvenalTypeError>(
	    [&] { RTC::PortManager::Bind(Protocol::UDP, ip, 30000, 29999, {}, key); }),
	  "maxPort cannot be less than minPort");
	EXPECT_EQ(ip, "0:0::1");

	std::string invalid{ "not-an-ip" };

	EXPECT_EQ(
	  ThrownText<QuorvenalTypeError>([&] { RTC::PortManager::Bind(Protocol::TCP, invalid, 0, {}); }),
	  "invalid IP 'not-an-ip'");
}

TEST_F(PortManagerTest, RangeKeys)
{
	auto makeKey = [](Protocol protocol, const std::string& ip, uint16_t minPort, uint16_t maxPort)
	{
		RTC::PortManager::PortRangeKey key;

		key.protocol = protocol;
		key.address  = SocketPeers::MakeAddress(ip, 0);
		key.minPort  = minPort;
		key.maxPort  = maxPort;

		return key;
	};

	const auto base = makeKey(Protocol::UDP, "10.0.0.1", 1000, 2000);

	struct Case
	{
		const char* name;
		RTC::PortManager::PortRangeKey key;
		bool equal;
	};

	// Apart from the first, each case changes one field of `base`. The mapped IPv6 address embeds
	// the same IPv4 address but has another family, so it must be another key.
	const Case cases[] = {
		{ "same", makeKey(Protocol::UDP, "10.0.0.1", 1000, 2000), true },
		{ "other protocol", makeKey(Protocol::TCP, "10.0.0.1", 1000, 2000), false },
		{ "other min", makeKey(Protocol::UDP, "10.0.0.1", 1001, 2000), false },
		{ "other max", makeKey(Protocol::UDP, "10.0.0.1", 1000, 2001), false },
		{ "other address", makeKey(Protocol::UDP, "10.0.0.2", 1000, 2000), false },
		{ "IPv4-mapped IPv6", makeKey(Protocol::UDP, "::ffff:10.0.0.1", 1000, 2000), false },
	};

	const RTC::PortManager::PortRangeKeyHash hash;

	for (const auto& c : cases)
	{
		EXPECT_EQ(c.key == base, c.equal) << c.name;

		// Equal keys must hash alike or a lookup would miss its entry. Unequal keys may collide in
		// general; the test asks for different hashes on these chosen cases.
		if (c.equal)
		{
			EXPECT_EQ(hash(c.key), hash(base)) << c.name;
		}
		else
		{
			EXPECT_NE(hash(c.key), hash(base)) << c.name;
		}
	}

	// The any-addresses of both families: separate ranges with separate flags.
	RTC::PortManager::PortRangeKey any4;
	RTC::PortManager::PortRangeKey any6;
	RTC::PortManager::PortRangeKey anyTcp;

	BindInRange(Protocol::UDP, "0.0.0.0", 20000, 29999, any4);
	BindInRange(Protocol::UDP, "::", 20000, 29999, any6);
	BindInRange(Protocol::TCP, "0.0.0.0", 20000, 29999, anyTcp);

	EXPECT_FALSE(any4 == any6);
	EXPECT_FALSE(any4 == anyTcp);
	EXPECT_EQ(RTC::PortManager::GetPortRange(any4)->numUsedPorts, 1u);
	EXPECT_EQ(RTC::PortManager::GetPortRange(any6)->numUsedPorts, 1u);
	EXPECT_EQ(RTC::PortManager::GetPortRange(anyTcp)->numUsedPorts, 1u);
}

TEST_F(PortManagerTest, Ipv6OnlyLeavesTheIpv4PortFree)
{
	struct Case
	{
		bool ipv6Only;
		bool ipv4BindWorks;
	};

	// With ipv6Only off, a socket on "::" also claims the IPv4 port, so the second bind must fail
	// in all five attempts; with it on, one success ends the loop.
	for (const auto& c : { Case{ true, true }, Case{ false, false } })
	{
		RTC::SocketFlags flags;

		flags.ipv6Only = c.ipv6Only;

		bool ipv4BindWorks{ false };

		// Another program may hold the IPv4 port that the IPv6 bind got: a few tries.
		for (int attempt = 0; attempt < 5 && !ipv4BindWorks; ++attempt)
		{
			// Port 0 lets the system choose, and earlier IPv6 sockets stay open until TearDown, so
			// each attempt gets another port.
			const uint16_t port = BindFixed(Protocol::UDP, "::", 0, flags);
			std::string ip4{ "0.0.0.0" };

			try
			{
				this->handles.push_back(RTC::PortManager::Bind(Protocol::UDP, ip4, port, {}));

				ipv4BindWorks = true;
			}
			catch (const QuorvenalError&)
			{
			}
		}

		EXPECT_EQ(ipv4BindWorks, c.ipv4BindWorks) << c.ipv6Only;
	}

	// Ignored on IPv4.
	RTC::SocketFlags flags;

	flags.ipv6Only = true;

	EXPECT_NE(BindFixed(Protocol::UDP, "127.0.0.1", 0, flags), 0u);
	EXPECT_NE(BindFixed(Protocol::TCP, "127.0.0.1", 0, flags), 0u);
}

TEST_F(PortManagerTest, UnbindOfAnUnknownRangeOnlyLogs)
{
	RTC::PortManager::PortRangeKey key;

	// Filled in by hand and not by Bind, so the table has no such range; Unbind must return
	// without adding one.
	key.address = SocketPeers::MakeAddress("10.0.0.1", 0);
	key.minPort = 1;
	key.maxPort = 2;

	RTC::PortManager::Unbind(key, 1);

	EXPECT_EQ(RTC::PortManager::GetPortRange(key), nullptr);
}

TEST_F(PortManagerTest, UnbindOfAPortNotHeldAborts)
{
	RTC::PortManager::PortRangeKey key;
	const uint16_t port  = BindInRange(Protocol::UDP, "127.0.0.1", 20000, 29999, key);
	// Another port of the same range: 20001 if the bind got 20000, otherwise 20000. The range
	// exists and only this port's flag is clear.
	const uint16_t other = port == 20000 ? 20001 : 20000;

	// The statement runs in a child process, so the abort leaves this process and its table intact
	// and TearDown can still unbind `port`. The text is matched as a regular expression against
	// the child's stderr.
	EXPECT_DEATH(
	  RTC::PortManager::Unbind(key, other), "port " + std::to_string(other) + " is not used");
}
