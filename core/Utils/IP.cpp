// Recognises, normalises, extracts and compares IP addresses with libuv's conversion functions.
// NormalizeIp() relies on GetFamily() to choose the parser. Bad text is reported by returning 0 or
// throwing a type error, whereas a socket address of unknown family makes GetAddressInfo() abort.
#define QV_CLASS "Utils::IP"

#include "core/Utils/IP.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cstring>
#include <netinet/in.h>
#include <uv.h>

namespace
{
	constexpr size_t kMaxIpLength{ 64u };
	// One byte more than the longest accepted text, for the terminating null.
	constexpr size_t kIpBufferLength{ kMaxIpLength + 1u };
} // namespace

namespace Utils
{
	int IP::GetFamily(const std::string& ip)
	{
		if (ip.size() > kMaxIpLength)
		{
			// The same 0 stands for overlong text and for text that is no address, so callers need
			// a single test.
			return 0;
		}

		// Sized for IPv6, the larger of the two binary forms; the bytes themselves are discarded,
		// as only the parse result counts.
		uint8_t binary[sizeof(struct in6_addr)];

		if (uv_inet_pton(AF_INET, ip.c_str(), binary) == 0)
		{
			return AF_INET;
		}
		else if (uv_inet_pton(AF_INET6, ip.c_str(), binary) == 0)
		{
			return AF_INET6;
		}

		return 0;
	}

	std::string IP::NormalizeIp(std::string& ip)
	{
		char text[kIpBufferLength]{};

		switch (IP::GetFamily(ip))
		{
			case AF_INET:
			{
				struct sockaddr_in addr{};
				int err = uv_ip4_addr(ip.c_str(), 0, &addr);

				if (err != 0)
				{
					QV_THROW_TYPE_ERROR("uv_ip4_addr() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				// Printing the parsed address back gives one spelling per address: IPv6 comes out
				// in lowercase hex with a run of zero groups shortened.
				err = uv_ip4_name(&addr, text, sizeof(text));

				if (err != 0)
				{
					QV_THROW_TYPE_ERROR("uv_ipv4_name() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				break;
			}

			case AF_INET6:
			{
				struct sockaddr_in6 addr{};
				int err = uv_ip6_addr(ip.c_str(), 0, &addr);

				if (err != 0)
				{
					QV_THROW_TYPE_ERROR("uv_ip6_addr() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				err = uv_ip6_name(&addr, text, sizeof(text));

				if (err != 0)
				{
					QV_THROW_TYPE_ERROR("uv_ipv6_name() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				break;
			}

			default:
			{
				QV_THROW_TYPE_ERROR("invalid IP '%s'", ip.c_str());
			}
		}

		// The argument is overwritten only after every step has succeeded, so it is unchanged when
		// an error is thrown. The caller gets the normalised text both here and as the return
		// value.
		ip.assign(text);

		return ip;
	}

	void IP::GetAddressInfo(const struct sockaddr* addr, int& family, std::string& ip, uint16_t& port)
	{
		char text[kIpBufferLength]{};
		int err{ 0 };

		switch (addr->sa_family)
		{
			case AF_INET:
			{
				const auto* addr4 = reinterpret_cast<const struct sockaddr_in*>(addr);

				err  = uv_inet_ntop(AF_INET, &addr4->sin_addr, text, sizeof(text));
				// Socket addresses keep the port in network order; callers get it in host order.
				port = ntohs(addr4->sin_port);

				break;
			}

			case AF_INET6:
			{
				const auto* addr6 = reinterpret_cast<const struct sockaddr_in6*>(addr);

				err  = uv_inet_ntop(AF_INET6, &addr6->sin6_addr, text, sizeof(text));
				port = ntohs(addr6->sin6_port);

				break;
			}

			default:
			{
				QV_ABORT("unknown network family: %d", static_cast<int>(addr->sa_family));
			}
		}

		if (err != 0)
		{
			QV_ABORT("uv_inet_ntop() failed: %s", uv_strerror(err));
		}

		family = addr->sa_family;
		ip.assign(text);
	}

	bool IP::CompareAddresses(const struct sockaddr* addr1, const struct sockaddr* addr2)
	{
		if (addr1->sa_family != addr2->sa_family)
		{
			// An IPv4 address and its IPv6-mapped form therefore count as different.
			return false;
		}

		switch (addr1->sa_family)
		{
			case AF_INET:
			{
				const auto* addr41 = reinterpret_cast<const struct sockaddr_in*>(addr1);
				const auto* addr42 = reinterpret_cast<const struct sockaddr_in*>(addr2);

				// Both sides are in network order, so equality needs no conversion.
				return addr41->sin_port == addr42->sin_port && addr41->sin_addr.s_addr == addr42->sin_addr.s_addr;
			}

			case AF_INET6:
			{
				const auto* addr61 = reinterpret_cast<const struct sockaddr_in6*>(addr1);
				const auto* addr62 = reinterpret_cast<const struct sockaddr_in6*>(addr2);

				// Only port and address decide; flow information and scope id are not compared.
				return addr61->sin6_port == addr62->sin6_port &&
				       std::memcmp(&addr61->sin6_addr, &addr62->sin6_addr, sizeof(struct in6_addr)) == 0;
			}

			default:
			{
				// Two addresses of another family are unequal even when their bytes match.
				return false;
			}
		}
	}
} // namespace Utils
