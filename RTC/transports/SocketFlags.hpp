#ifndef QUORVENAL_RTC_SOCKET_FLAGS_HPP
#define QUORVENAL_RTC_SOCKET_FLAGS_HPP

namespace RTC
{
	// The socket options given with a listen address.
	struct SocketFlags
	{
		// Bind an IPv6 socket for IPv6 only (no IPv4-mapped traffic). Ignored for IPv4.
		bool ipv6Only{ false };
		// Let several UDP sockets bind the same address and port (SO_REUSEADDR). Ignored for TCP
		// and for binds within a port range.
		bool udpReuseAddress{ false };
	};
} // namespace RTC

#endif
