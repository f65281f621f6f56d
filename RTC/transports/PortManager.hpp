#ifndef QUORVENAL_RTC_PORT_MANAGER_HPP
#define QUORVENAL_RTC_PORT_MANAGER_HPP

#include "RTC/transports/SocketFlags.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <uv.h>
#include <vector>

namespace RTC
{
	// Creates and binds the libuv handles behind the worker's UDP sockets and TCP servers: at a
	// fixed port, or at a free port of a range picked at random. Remembers the range ports this
	// thread holds and never offers one again until it is given back. One port table per thread.
	class PortManager
	{
	public:
		enum class Protocol : uint8_t
		{
			UDP = 1,
			TCP = 2
		};

		// One range on one local address.
		struct PortRangeKey
		{
			Protocol protocol{ Protocol::UDP };
			// The normalised IP with port 0.
			sockaddr_storage address{};
			uint16_t minPort{ 0u };
			uint16_t maxPort{ 0u };

			bool operator==(const PortRangeKey& other) const;
		};

		struct PortRangeKeyHash
		{
			uint64_t operator()(const PortRangeKey& key) const;
		};

		struct PortRange
		{
			// One flag per port of the range, set while this thread holds the port.
			std::vector<bool> ports;
			uint16_t minPort{ 0u };
			uint32_t numUsedPorts{ 0u };
		};

	public:
		// Binds at `port` (0: the system chooses). Rewrites `ip` into its normalised form. The caller
		// owns the returned handle: a uv_udp_t for UDP, a listening uv_tcp_t for TCP.
		static uv_handle_t*
		Bind(Protocol protocol, std::string& ip, uint16_t port, const RTC::SocketFlags& flags);
		// Binds at a free port of [minPort, maxPort] and fills `portRangeKey` for Unbind(). The port
		// bound is the handle's local port. `flags.udpReuseAddress` is ignored, so that a range never
		// takes a port that another socket holds.
		static uv_handle_t* Bind(
		  Protocol protocol,
		  std::string& ip,
		  uint16_t minPort,
		  uint16_t maxPort,
		  const RTC::SocketFlags& flags,
		  PortRangeKey& portRangeKey);
		// Gives back a port bound by the range Bind().
		static void Unbind(const PortRangeKey& portRangeKey, uint16_t port);

		// The range held for `portRangeKey`, or null.
		static const PortRange* GetPortRange(const PortRangeKey& portRangeKey);

	private:
		// Normalises `ip` in place and builds its address with port 0; returns the family.
		static int BuildAddress(std::string& ip, sockaddr_storage& addr);

	private:
		inline static thread_local Utils::UnorderedMap<PortRangeKey, PortRange, PortRangeKeyHash>
		  mapPortRanges;
	};
} // namespace RTC

#endif
