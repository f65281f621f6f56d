#ifndef QUORVENAL_UTILS_IP_HPP
#define QUORVENAL_UTILS_IP_HPP

#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace Utils
{
	class IP
	{
	public:
		// AF_INET or AF_INET6 when the whole text is such an address, else 0.
		static int GetFamily(const std::string& ip);
		// Rewrites `ip` into the canonical text of its address and returns a copy of it. Throws
		// QuorvenalTypeError when `ip` is not an IP address.
		static std::string NormalizeIp(std::string& ip);
		// Family, text and port (host order) of an AF_INET or AF_INET6 socket address.
		static void GetAddressInfo(const struct sockaddr* addr, int& family, std::string& ip, uint16_t& port);
		// Equal when both are AF_INET or both AF_INET6 with the same address and port (IPv6 flow
		// information and scope id are not compared); addresses of any other family never are.
		static bool CompareAddresses(const struct sockaddr* addr1, const struct sockaddr* addr2);
	};
} // namespace Utils

#endif
