/*
 * Checks how Utils::IP classifies address text, rewrites it in canonical form and unpacks socket
 * addresses. The text tests run tables of cases; the socket tests build addresses with libuv and
 * read them back through output parameters.
 */
#include "core/QuorvenalError.hpp"
#include "core/Utils/IP.hpp"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <uv.h>

TEST(IPTest, GetFamily)
{
	struct Case
	{
		std::string ip;
		// 0 stands for text that is not an IP address.
		int family;
	};

	const Case cases[] = {
		{ "1.2.3.4", AF_INET },
		{ "0.0.0.0", AF_INET },
		{ "1::1", AF_INET6 },
		{ "a:b:c:D::0", AF_INET6 },
		{ "::", AF_INET6 },
		{ "::ffff:1.2.3.4", AF_INET6 },
		{ "1.2.3.256", 0 },
		{ "1.2.3.01", 0 },
		{ "1::abcde", 0 },
		{ "::0:", 0 },
		{ "3::3:1:", 0 },
		{ "1.2.3.4 ", 0 },
		{ " 1.2.3.4", 0 },
		{ "", 0 },
		{ "localhost", 0 },
		{ std::string(65, '1'), 0 },
		// 65 characters that would otherwise be a valid address.
		{ "0000:0000:0000:0000:0000:0000:0000:0001" + std::string(26, ' '), 0 },
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(Utils::IP::GetFamily(c.ip), c.family) << "'" << c.ip << "'";
	}
}

TEST(IPTest, NormalizeIp)
{
	struct Case
	{
		std::string ip;
		std::string normalized;
	};

	const Case cases[] = {
		{ "1.2.3.4", "1.2.3.4" },
		{ "aA::0:0008", "aa::8" },
		{ "0000:0000:0000:0000:0000:0000:0000:0001", "::1" },
		{ "2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1" },
	};

	for (const auto& c : cases)
	{
		// Work on a copy, since NormalizeIp rewrites its argument as well as returning the result.
		std::string ip = c.ip;

		EXPECT_EQ(Utils::IP::NormalizeIp(ip), c.normalized);
		EXPECT_EQ(ip, c.normalized);
	}

	for (const char* invalid : { "001.2.3.4", "1::2::3", "1.2.3.4 ", "" })
	{
		std::string ip = invalid;

		try
		{
			Utils::IP::NormalizeIp(ip);
			ADD_FAILURE() << "expected QuorvenalTypeError for '" << invalid << "'";
		}
		catch (const QuorvenalTypeError& error)
		{
			EXPECT_EQ(std::string(error.what()), std::string("invalid IP '") + invalid + "'");
		}

		// A rejected string must be left as it was.
		EXPECT_EQ(ip, invalid);
	}
}

TEST(IPTest, GetAddressInfo)
{
	struct sockaddr_in addr4{};

	// Port 10251 is 0x280B, so a missing conversion from network byte order would show up as
	// 0x0B28, or 2856, on a little-endian host.
	ASSERT_EQ(uv_ip4_addr("192.0.2.10", 10251, &addr4), 0);

	int family{ 0 };
	std::string ip;
	uint16_t port{ 0 };

	Utils::IP::GetAddressInfo(reinterpret_cast<const struct sockaddr*>(&addr4), family, ip, port);

	EXPECT_EQ(family, AF_INET);
	EXPECT_EQ(ip, "192.0.2.10");
	EXPECT_EQ(port, 10251u);

	struct sockaddr_in6 addr6{};

	ASSERT_EQ(uv_ip6_addr("2001:db8::7", 65535, &addr6), 0);

	// The same output variables are reused, so the IPv4 results must be fully replaced.
	Utils::IP::GetAddressInfo(reinterpret_cast<const struct sockaddr*>(&addr6), family, ip, port);

	EXPECT_EQ(family, AF_INET6);
	EXPECT_EQ(ip, "2001:db8::7");
	EXPECT_EQ(port, 65535u);
}

TEST(IPTest, GetAddressInfoAbortsOnUnknownFamily)
{
	struct sockaddr_storage storage{};

	storage.ss_family = AF_UNIX;

	int family{ 0 };
	std::string ip;
	uint16_t port{ 0 };

	// The statement runs in a child process, so the abort does not end the test run; the text is
	// matched against the child's stderr.
	EXPECT_DEATH(
	  Utils::IP::GetAddressInfo(reinterpret_cast<const struct sockaddr*>(&storage), family, ip, port),
	  "unknown network family");
}
