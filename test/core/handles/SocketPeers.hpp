#ifndef QUORVENAL_TEST_SOCKET_PEERS_HPP
#define QUORVENAL_TEST_SOCKET_PEERS_HPP

#include "core/DepLibUV.hpp"
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Plain-socket peers of the worker's sockets on loopback, and a loop runner. Every port is chosen
// by the system.
namespace SocketPeers
{
	// Runs this thread's loop until `done` holds or `timeoutMs` passes; false on timeout.
	inline bool RunLoopUntil(const std::function<bool()>& done, uint64_t timeoutMs = 5000u)
	{
		const uint64_t deadline = uv_hrtime() / 1000000u + timeoutMs;

		while (!done())
		{
			if (uv_hrtime() / 1000000u > deadline)
			{
				return false;
			}

			uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);

			if (!done())
			{
				::usleep(200);
			}
		}

		return true;
	}

	// Runs the loop for about `ms`: for checking that nothing happens.
	inline void RunLoopFor(uint64_t ms)
	{
		RunLoopUntil([] { return false; }, ms);
	}

	inline struct sockaddr_storage MakeAddress(const std::string& ip, uint16_t port)
	{
		sockaddr_storage addr{};

		if (ip.find(':') == std::string::npos)
		{
			auto* addr4       = reinterpret_cast<struct sockaddr_in*>(&addr);
			addr4->sin_family = AF_INET;
			addr4->sin_port   = htons(port);
			::inet_pton(AF_INET, ip.c_str(), &addr4->sin_addr);
		}
		else
		{
			auto* addr6        = reinterpret_cast<struct sockaddr_in6*>(&addr);
			addr6->sin6_family = AF_INET6;
			addr6->sin6_port   = htons(port);
			::inet_pton(AF_INET6, ip.c_str(), &addr6->sin6_addr);
		}

		return addr;
	}

	// Same family, address and port.
	inline bool SameAddress(const struct sockaddr_storage& a, const struct sockaddr_storage& b)
	{
		if (a.ss_family != b.ss_family)
		{
			return false;
		}

		if (a.ss_family == AF_INET)
		{
			const auto* a4 = reinterpret_cast<const struct sockaddr_in*>(&a);
			const auto* b4 = reinterpret_cast<const struct sockaddr_in*>(&b);

			return a4->sin_port == b4->sin_port && a4->sin_addr.s_addr == b4->sin_addr.s_addr;
		}

		const auto* a6 = reinterpret_cast<const struct sockaddr_in6*>(&a);
		const auto* b6 = reinterpret_cast<const struct sockaddr_in6*>(&b);

		return a6->sin6_port == b6->sin6_port &&
		       std::memcmp(&a6->sin6_addr, &b6->sin6_addr, sizeof(a6->sin6_addr)) == 0;
	}

	inline socklen_t AddressLength(const struct sockaddr_storage& addr)
	{
		return addr.ss_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
	}

	inline uint16_t LocalPort(int fd)
	{
		sockaddr_storage addr{};
		socklen_t len = sizeof(addr);

		::getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);

		return addr.ss_family == AF_INET
		         ? ntohs(reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port)
		         : ntohs(reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port);
	}

	// A non-blocking UDP socket bound at `ip`, port chosen by the system.
	class UdpPeer
	{
	public:
		explicit UdpPeer(const std::string& peerIp = "127.0.0.1") : ip(peerIp)
		{
			const auto addr = MakeAddress(ip, 0);

			this->fd = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK, 0);

			if (
			  this->fd < 0 ||
			  ::bind(this->fd, reinterpret_cast<const struct sockaddr*>(&addr), AddressLength(addr)) != 0)
			{
				throw std::runtime_error(std::string("UdpPeer: ") + std::strerror(errno));
			}

			this->port = LocalPort(this->fd);
		}

		~UdpPeer()
		{
			::close(this->fd);
		}

		UdpPeer(const UdpPeer&)            = delete;
		UdpPeer& operator=(const UdpPeer&) = delete;

		struct sockaddr_storage Address() const
		{
			return MakeAddress(this->ip, this->port);
		}

		ssize_t SendTo(uint16_t toPort, const std::vector<uint8_t>& data) const
		{
			const auto addr = MakeAddress(this->ip, toPort);

			return ::sendto(
			  this->fd,
			  data.data(),
			  data.size(),
			  0,
			  reinterpret_cast<const struct sockaddr*>(&addr),
			  AddressLength(addr));
		}

		// The datagrams waiting, waiting up to `timeoutMs` for `count` of them.
		std::vector<std::vector<uint8_t>> Receive(size_t count, int timeoutMs = 2000) const
		{
			std::vector<std::vector<uint8_t>> datagrams;
			std::vector<uint8_t> buffer(65536);
			const uint64_t deadline = uv_hrtime() / 1000000u + static_cast<uint64_t>(timeoutMs);

			while (datagrams.size() < count && uv_hrtime() / 1000000u <= deadline)
			{
				struct pollfd pfd
				{
					this->fd, POLLIN, 0
				};

				if (::poll(&pfd, 1, 10) <= 0)
				{
					continue;
				}

				const ssize_t len = ::recv(this->fd, buffer.data(), buffer.size(), 0);

				if (len >= 0)
				{
					datagrams.emplace_back(buffer.begin(), buffer.begin() + len);
				}
			}

			return datagrams;
		}

	public:
		std::string ip;
		int fd{ -1 };
		uint16_t port{ 0u };
	};

	// A blocking TCP client connected to `ip`:`port` (the server's backlog accepts it at once).
	class TcpPeer
	{
	public:
		TcpPeer(const std::string& serverIp, uint16_t serverPort)
		{
			const auto addr = MakeAddress(serverIp, serverPort);

			this->fd = ::socket(addr.ss_family, SOCK_STREAM, 0);

			const int one = 1;

			::setsockopt(this->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

			if (
			  this->fd < 0 ||
			  ::connect(this->fd, reinterpret_cast<const struct sockaddr*>(&addr), AddressLength(addr)) !=
			    0)
			{
				throw std::runtime_error(std::string("TcpPeer: ") + std::strerror(errno));
			}

			this->port = LocalPort(this->fd);
		}

		~TcpPeer()
		{
			Close();
		}

		TcpPeer(const TcpPeer&)            = delete;
		TcpPeer& operator=(const TcpPeer&) = delete;

		void Send(const std::vector<uint8_t>& data) const
		{
			size_t done{ 0u };

			while (done < data.size())
			{
				const ssize_t len = ::send(this->fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);

				if (len < 0)
				{
					throw std::runtime_error(std::string("TcpPeer::Send: ") + std::strerror(errno));
				}

				done += static_cast<size_t>(len);
			}
		}

		// What has arrived, without waiting.
		std::vector<uint8_t> ReadAvailable() const
		{
			std::vector<uint8_t> data;
			uint8_t buffer[65536];

			while (true)
			{
				const ssize_t len = ::recv(this->fd, buffer, sizeof(buffer), MSG_DONTWAIT);

				if (len <= 0)
				{
					return data;
				}

				data.insert(data.end(), buffer, buffer + len);
			}
		}

		// True when the worker closed its end (end of stream, or a reset), waiting up to `timeoutMs`
		// while running the loop; `received` gets the bytes read on the way.
		bool WaitForEnd(std::vector<uint8_t>& received, uint64_t timeoutMs = 5000u) const
		{
			bool ended{ false };

			RunLoopUntil(
			  [&]
			  {
				  uint8_t buffer[65536];
				  const ssize_t len = ::recv(this->fd, buffer, sizeof(buffer), MSG_DONTWAIT);

				  if (len > 0)
				  {
					  received.insert(received.end(), buffer, buffer + len);
				  }
				  else if (len == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
				  {
					  ended = true;
				  }

				  return ended;
			  },
			  timeoutMs);

			return ended;
		}

		void Close()
		{
			if (this->fd >= 0)
			{
				::close(this->fd);
				this->fd = -1;
			}
		}

	public:
		int fd{ -1 };
		uint16_t port{ 0u };
	};

	// RFC 4571 framing of one payload.
	inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload)
	{
		std::vector<uint8_t> frame(payload.size() + 2u);

		frame[0] = static_cast<uint8_t>(payload.size() >> 8);
		frame[1] = static_cast<uint8_t>(payload.size());

		std::copy(payload.begin(), payload.end(), frame.begin() + 2);

		return frame;
	}

	// The text of the `Error` that `fn` throws; "(no error)" when it throws none.
	template <typename Error> std::string ThrownText(const std::function<void()>& fn)
	{
		try
		{
			fn();
		}
		catch (const Error& error)
		{
			return error.what();
		}

		return "(no error)";
	}

	// `len` bytes of a pattern that differs per `seed`.
	inline std::vector<uint8_t> Pattern(size_t len, uint8_t seed)
	{
		std::vector<uint8_t> data;

		data.reserve(len);

		for (size_t i = 0; i < len; ++i)
		{
			data.push_back(static_cast<uint8_t>(seed + i * 7u + (i >> 8)));
		}

		return data;
	}
} // namespace SocketPeers

#endif
