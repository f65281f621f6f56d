// Parses a datagram as a STUN message and, when it parses, reads every attribute, checks its
// authentication (which must leave the bytes as they were), clones it, dumps it and, for a
// request, builds the success and error responses the ICE server would send and parses them
// back.
#include "RTC/ICE/StunPacket.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/Crypto.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string_view>
#include <vector>

namespace
{
	using StunPacket = RTC::ICE::StunPacket;
	using PacketPtr  = std::unique_ptr<StunPacket>;

	void ReadAll(const StunPacket& packet)
	{
		std::string_view phrase;
		struct sockaddr_storage addr;

		(void)packet.GetClass();
		(void)packet.GetMethod();
		(void)packet.GetUsername();
		(void)packet.GetPriority();
		(void)packet.GetIceControlling();
		(void)packet.GetIceControlled();
		(void)packet.GetNomination();
		(void)packet.GetSoftware();
		(void)packet.GetErrorCode(phrase);
		(void)packet.GetXorMappedAddress(&addr);
		(void)packet.GetFingerprint();
		packet.Dump();
	}

	// Builds, protects and parses back one response; a response that does not parse again is a
	// bug of the builder.
	void CheckResponse(StunPacket* response, const struct sockaddr* addr, std::string_view password)
	{
		PacketPtr owned(response);

		if (addr)
		{
			owned->AddXorMappedAddress(addr);
		}

		if (password.empty())
		{
			owned->Protect();
		}
		else
		{
			owned->Protect(password);
		}

		std::vector<uint8_t> bytes(owned->GetBuffer(), owned->GetBuffer() + owned->GetLength());

		// A response to a method from 0x080 up begins with byte 3, which the demultiplexing rule
		// does not take for STUN.
		if (bytes[0] == 3u)
		{
			return;
		}

		PacketPtr parsed(StunPacket::Parse(bytes.data(), bytes.size()));

		if (!parsed)
		{
			std::abort();
		}

		if (
		  !password.empty() &&
		  parsed->CheckAuthentication(password) != StunPacket::AuthenticationResult::OK)
		{
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	if (!std::freopen("/dev/null", "w", stdout))
	{
		std::abort();
	}

	Utils::Crypto::ClassInit();

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// The packet lives in the datagram: give it a buffer of exactly its size so that the
	// sanitizer sees any read past it.
	std::vector<uint8_t> datagram(data, data + size);
	PacketPtr packet(StunPacket::Parse(datagram.data(), datagram.size()));

	if (!packet)
	{
		// A rejected datagram is left untouched.
		if (size > 0u && std::memcmp(datagram.data(), data, size) != 0)
		{
			std::abort();
		}

		return 0;
	}

	ReadAll(*packet);

	// The fragment that the RFC 5769 request carries, and its password.
	(void)packet->CheckAuthentication("evtj", "VOkJxbRl1RmTxUk/WvJxBt");
	(void)packet->CheckAuthentication("VOkJxbRl1RmTxUk/WvJxBt");

	if (std::memcmp(datagram.data(), data, size) != 0)
	{
		std::abort();
	}

	std::vector<uint8_t> cloneBuffer(size);
	PacketPtr clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));

	ReadAll(*clone);

	if (packet->GetClass() == StunPacket::Class::REQUEST)
	{
		static uint8_t responseBuffer[65536];
		struct sockaddr_in6 addr
		{
		};

		addr.sin6_family = AF_INET6;
		addr.sin6_port   = htons(5000);
		std::memcpy(&addr.sin6_addr, data + 4, 16);

		CheckResponse(
		  packet->CreateSuccessResponse(responseBuffer, sizeof(responseBuffer)),
		  reinterpret_cast<const struct sockaddr*>(&addr),
		  packet->GetUsername());
		CheckResponse(
		  packet->CreateErrorResponse(
		    responseBuffer, sizeof(responseBuffer), 487, packet->GetSoftware()),
		  nullptr,
		  "");
	}

	return 0;
}
