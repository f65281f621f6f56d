// Opens libuv UDP and TCP handles on a local address, at a given port or within a port range, and
// keeps a table of the range ports in use. Both Bind() forms turn the IP text into an address with
// BuildAddress() and pass it to tryBind(), which returns failures as data so that the range form
// can go on to another port. The range form also fills a key, which the caller later passes to
// Unbind() with the port. Fixed ports never enter the table. It is thread-local, so a port must be
// given back on the thread that bound it.
#define QV_CLASS "PortManager"

#include "RTC/transports/PortManager.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Crypto.hpp"
#include "core/Utils/Hash.hpp"
#include "core/Utils/IP.hpp"
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

namespace
{
	// The TCP server handle listens again with its own backlog and callback when it takes the
	// handle over; listening here already makes a port taken by another listener fail now.
	constexpr int kBindListenBacklog{ 256 };

	const char* protocolText(RTC::PortManager::Protocol protocol)
	{
		return protocol == RTC::PortManager::Protocol::UDP ? "udp" : "tcp";
	}

	// uv_listen() requires a connection callback; this one ignores its arguments and accepts
	// nothing.
	void onNoopConnection(uv_stream_t* /*handle*/, int /*status*/)
	{
	}

	// libuv bind flags. UV_UDP_IPV6ONLY and UV_TCP_IPV6ONLY are the same bit.
	unsigned int uvBindFlags(
	  RTC::PortManager::Protocol protocol,
	  int family,
	  const RTC::SocketFlags& flags,
	  bool allowReuseAddress)
	{
		unsigned int uvFlags{ 0u };

		// libuv refuses the IPv6-only flag on an IPv4 address, so the flag is dropped for that
		// family instead of making the bind fail.
		if (flags.ipv6Only && family == AF_INET6)
		{
			uvFlags |= UV_UDP_IPV6ONLY;
		}

		if (flags.udpReuseAddress && allowReuseAddress && protocol == RTC::PortManager::Protocol::UDP)
		{
			uvFlags |= UV_UDP_REUSEADDR;
		}

		return uvFlags;
	}

	// Expects an address made by BuildAddress(), since a family other than AF_INET is taken as
	// IPv6. The port is stored in network byte order: 5000 (0x1388) becomes the bytes 13 88.
	void setPort(struct sockaddr_storage& addr, uint16_t port)
	{
		if (addr.ss_family == AF_INET)
		{
			reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port = htons(port);
		}
		else
		{
			reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port = htons(port);
		}
	}

	// One try at one port: the bound handle, or null with the failed libuv call and its error.
	// A handle that could not be created is freed (`created` false), one that could not be bound
	// or listen is closed.
	struct Attempt
	{
		uv_handle_t* handle{ nullptr };
		bool created{ true };
		const char* failedCall{ nullptr };
		// A libuv error code: 0 on success, negative on failure.
		int err{ 0 };
	};

	// Does not throw on a libuv error: the fixed-port Bind() turns the result into an exception,
	// while the range Bind() may try the next port.
	Attempt tryBind(
	  RTC::PortManager::Protocol protocol, const struct sockaddr_storage& addr, unsigned int uvFlags)
	{
		Attempt attempt;
		const bool udp       = protocol == RTC::PortManager::Protocol::UDP;
		const auto* sockAddr = reinterpret_cast<const struct sockaddr*>(&addr);
		auto* handle =
		  static_cast<uv_handle_t*>(std::malloc(udp ? sizeof(uv_udp_t) : sizeof(uv_tcp_t)));

		// UDP: receive-many, one system call reads a batch of datagrams.
		attempt.err =
		  udp
		    ? uv_udp_init_ex(DepLibUV::GetLoop(), reinterpret_cast<uv_udp_t*>(handle), UV_UDP_RECVMMSG)
		    : uv_tcp_init(DepLibUV::GetLoop(), reinterpret_cast<uv_tcp_t*>(handle));

		if (attempt.err != 0)
		{
			// A handle whose init failed does not belong to the loop, so its memory is freed
			// directly.
			std::free(handle);

			attempt.created    = false;
			attempt.failedCall = udp ? "uv_udp_init_ex" : "uv_tcp_init";

			return attempt;
		}

		if (udp)
		{
			attempt.err        = uv_udp_bind(reinterpret_cast<uv_udp_t*>(handle), sockAddr, uvFlags);
			attempt.failedCall = "uv_udp_bind";
		}
		else
		{
			attempt.err        = uv_tcp_bind(reinterpret_cast<uv_tcp_t*>(handle), sockAddr, uvFlags);
			attempt.failedCall = "uv_tcp_bind";

			// libuv reports EADDRINUSE of a TCP bind only at listen().
			if (attempt.err == 0)
			{
				attempt.err =
				  uv_listen(reinterpret_cast<uv_stream_t*>(handle), kBindListenBacklog, onNoopConnection);
				attempt.failedCall = "uv_listen";
			}
		}

		if (attempt.err != 0)
		{
			// After a successful init the loop knows the handle, so its memory must stay valid
			// until the close callback runs.
			uv_close(handle, DepLibUV::FreeClosedHandle);

			return attempt;
		}

		// The call name was set before its result was known, so success has to clear it.
		attempt.failedCall = nullptr;
		attempt.handle     = handle;

		return attempt;
	}
} // namespace

namespace RTC
{
	// Compares field by field because sockaddr_storage has bytes that mean nothing for the family
	// in use. The port inside the address is not compared.
	bool PortManager::PortRangeKey::operator==(const PortRangeKey& other) const
	{
		if (
		  this->protocol != other.protocol || this->minPort != other.minPort ||
		  this->maxPort != other.maxPort || this->address.ss_family != other.address.ss_family)
		{
			return false;
		}

		switch (this->address.ss_family)
		{
		case AF_INET:
		{
			return std::memcmp(
			         &reinterpret_cast<const struct sockaddr_in*>(&this->address)->sin_addr,
			         &reinterpret_cast<const struct sockaddr_in*>(&other.address)->sin_addr,
			         sizeof(struct in_addr)) == 0;
		}

		case AF_INET6:
		{
			return std::memcmp(
			         &reinterpret_cast<const struct sockaddr_in6*>(&this->address)->sin6_addr,
			         &reinterpret_cast<const struct sockaddr_in6*>(&other.address)->sin6_addr,
			         sizeof(struct in6_addr)) == 0;
		}

		// A key of another family equals nothing, not even itself, so a lookup with it finds no
		// entry.
		default:
		{
			return false;
		}
		}
	}

	// Mixes in just the fields that operator== compares, so that equal keys get equal hashes. A
	// field added to one must be handled in the other too.
	uint64_t PortManager::PortRangeKeyHash::operator()(const PortRangeKey& key) const
	{
		uint64_t seed{ 0u };

		Utils::Hash::Combine(seed, static_cast<uint8_t>(key.protocol));
		Utils::Hash::Combine(seed, static_cast<uint16_t>(key.address.ss_family));

		switch (key.address.ss_family)
		{
		case AF_INET:
		{
			uint32_t addr;

			std::memcpy(
			  &addr, &reinterpret_cast<const struct sockaddr_in*>(&key.address)->sin_addr, sizeof(addr));

			Utils::Hash::Combine(seed, addr);

			break;
		}

		case AF_INET6:
		{
			// The 16 bytes of an IPv6 address are hashed as two 64-bit numbers.
			uint64_t halves[2];

			std::memcpy(
			  halves,
			  &reinterpret_cast<const struct sockaddr_in6*>(&key.address)->sin6_addr,
			  sizeof(halves));

			Utils::Hash::Combine(seed, halves[0]);
			Utils::Hash::Combine(seed, halves[1]);

			break;
		}

		default:;
		}

		Utils::Hash::Combine(seed, key.minPort);
		Utils::Hash::Combine(seed, key.maxPort);

		return seed;
	}

	int PortManager::BuildAddress(std::string& ip, sockaddr_storage& addr)
	{
		Utils::IP::NormalizeIp(ip);

		const int family = Utils::IP::GetFamily(ip);

		// Clears the whole storage first, because the family-specific structures fill only a part
		// of it.
		std::memset(&addr, 0, sizeof(addr));

		if (family == AF_INET)
		{
			const int err = uv_ip4_addr(ip.c_str(), 0, reinterpret_cast<struct sockaddr_in*>(&addr));

			if (err != 0)
			{
				QV_THROW_ERROR("uv_ip4_addr() failed: %s", uv_strerror(err));
			}
		}
		else if (family == AF_INET6)
		{
			const int err = uv_ip6_addr(ip.c_str(), 0, reinterpret_cast<struct sockaddr_in6*>(&addr));

			if (err != 0)
			{
				QV_THROW_ERROR("uv_ip6_addr() failed: %s", uv_strerror(err));
			}
		}
		else
		{
			QV_THROW_ERROR("unknown IP family");
		}

		return family;
	}

	// Leaves no entry in the port table, so a port bound here must not be passed to Unbind().
	uv_handle_t* PortManager::Bind(
	  Protocol protocol, std::string& ip, uint16_t port, const RTC::SocketFlags& flags)
	{
		sockaddr_storage addr;
		const int family = PortManager::BuildAddress(ip, addr);

		setPort(addr, port);

		const Attempt attempt = tryBind(protocol, addr, uvBindFlags(protocol, family, flags, true));

		if (!attempt.created)
		{
			QV_THROW_ERROR("%s() failed: %s", attempt.failedCall, uv_strerror(attempt.err));
		}

		if (!attempt.handle)
		{
			QV_THROW_ERROR(
			  "%s() failed [protocol:%s, ip:'%s', port:%hu]: %s",
			  attempt.failedCall,
			  protocolText(protocol),
			  ip.c_str(),
			  port,
			  uv_strerror(attempt.err));
		}

		return attempt.handle;
	}

	// Probes each port of the range at most once, from a random start and wrapping round at the
	// end. Throws when none can be bound.
	uv_handle_t* PortManager::Bind(
	  Protocol protocol,
	  std::string& ip,
	  uint16_t minPort,
	  uint16_t maxPort,
	  const RTC::SocketFlags& flags,
	  PortRangeKey& portRangeKey)
	{
		// Must come before the port count: for 5000 down to 4000 the unsigned subtraction below
		// would wrap to 4294966297 ports.
		if (maxPort < minPort)
		{
			QV_THROW_TYPE_ERROR("maxPort cannot be less than minPort");
		}

		sockaddr_storage addr;
		const int family = PortManager::BuildAddress(ip, addr);

		portRangeKey.protocol = protocol;
		// Copied while the port is still 0; the loop's setPort() calls change only the local
		// address.
		portRangeKey.address  = addr;
		portRangeKey.minPort  = minPort;
		portRangeKey.maxPort  = maxPort;

		// 32 bits: the range 0-65535 has 65536 ports.
		const uint32_t numPorts = uint32_t{ maxPort } - uint32_t{ minPort } + 1u;

		auto it = PortManager::mapPortRanges.find(portRangeKey);

		if (it == PortManager::mapPortRanges.end())
		{
			PortRange portRange;

			portRange.ports.assign(numPorts, false);
			portRange.minPort = minPort;

			it = PortManager::mapPortRanges.emplace(portRangeKey, std::move(portRange)).first;
		}

		// Stays valid through the loop because nothing is added to or erased from the map there.
		auto& portRange        = it.value();
		const unsigned uvFlags = uvBindFlags(protocol, family, flags, false);
		const uint32_t start   = Utils::Crypto::GetRandomUInt(0u, numPorts - 1u);

		// With ports 40000 to 40003 and a start of 2, the indexes are 3, 0, 1, 2, so 40003 is
		// tried first and 40002 last.
		for (size_t attemptNum = 1; attemptNum <= numPorts; ++attemptNum)
		{
			const uint32_t portIdx = static_cast<uint32_t>((start + attemptNum) % numPorts);
			const auto port        = static_cast<uint16_t>(minPort + portIdx);

			// Port 0 would make the system choose any port; it counts as an attempt.
			if (port == 0 || portRange.ports[portIdx])
			{
				continue;
			}

			setPort(addr, port);

			const Attempt attempt = tryBind(protocol, addr, uvFlags);

			if (!attempt.created)
			{
				QV_THROW_ERROR("%s() failed: %s", attempt.failedCall, uv_strerror(attempt.err));
			}

			if (attempt.handle)
			{
				// The flag and the counter change together; Unbind() relies on the counter to know
				// when the range is empty.
				portRange.ports[portIdx] = true;
				++portRange.numUsedPorts;

				return attempt.handle;
			}

			// A missing address or exhausted descriptors would fail for the other ports as well,
			// so these two errors end the search.
			switch (attempt.err)
			{
			case UV_EADDRNOTAVAIL:
			{
				QV_THROW_ERROR(
				  "port bind failed due to address not available [protocol:%s, ip:'%s', port:%hu, "
				  "attempt:%zu/%zu]",
				  protocolText(protocol),
				  ip.c_str(),
				  port,
				  attemptNum,
				  size_t{ numPorts });
			}

			case UV_EMFILE:
			{
				QV_THROW_ERROR(
				  "port bind failed due to too many open files [protocol:%s, ip:'%s', port:%hu, "
				  "attempt:%zu/%zu]",
				  protocolText(protocol),
				  ip.c_str(),
				  port,
				  attemptNum,
				  size_t{ numPorts });
			}

			// Taken by another socket (of this process or another): the next one.
			default:;
			}
		}

		QV_THROW_ERROR(
		  "no more available ports [protocol:%s, ip:'%s', numAttempt:%zu]",
		  protocolText(protocol),
		  ip.c_str(),
		  size_t{ numPorts });
	}

	// Changes only the table and leaves the handle alone. An unknown key is logged and ignored,
	// while a port that is not held fails an assertion.
	void PortManager::Unbind(const PortRangeKey& portRangeKey, uint16_t port)
	{
		auto it = PortManager::mapPortRanges.find(portRangeKey);

		if (it == PortManager::mapPortRanges.end())
		{
			QV_ERROR(
			  "port range key [minPort:%hu, maxPort:%hu] doesn't exist in the map",
			  portRangeKey.minPort,
			  portRangeKey.maxPort);

			return;
		}

		auto& portRange = it.value();

		// The lower bound is tested first so that the subtraction cannot wrap. In a range of four
		// ports from 40000, port 40003 gives 3 and passes, and 40004 gives 4 and fails.
		QV_ASSERT(
		  port >= portRange.minPort && size_t{ port } - portRange.minPort < portRange.ports.size(),
		  "port %hu is out of range",
		  port);

		const size_t portIdx = port - portRange.minPort;

		QV_ASSERT(portRange.ports.at(portIdx) == true, "port %hu is not used", port);
		QV_ASSERT(portRange.numUsedPorts > 0u, "number of used ports is 0");

		portRange.ports[portIdx] = false;
		--portRange.numUsedPorts;

		// An unused range takes no memory; the next Bind() for the key creates it again with clear
		// flags.
		if (portRange.numUsedPorts == 0u)
		{
			PortManager::mapPortRanges.unordered_erase(it);
		}
	}

	// The pointer leads into the map, so use it before the next Bind() or Unbind() on this thread.
	const PortManager::PortRange* PortManager::GetPortRange(const PortRangeKey& portRangeKey)
	{
		auto it = PortManager::mapPortRanges.find(portRangeKey);

		return it == PortManager::mapPortRanges.end() ? nullptr : &it->second;
	}
} // namespace RTC
