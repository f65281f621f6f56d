// Parses one datagram as a compound RTCP packet, then serialises every packet of the chain into
// the thread's RTCP buffer and checks that exactly GetSize() bytes were written (or none, for a
// report or SDES packet without content), and that the bytes written parse again and serialise
// to the same bytes, for every packet type. Dumps go to /dev/null (they read every field too).
#include "RTC/RTCP/Packet.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	void DeleteChain(RTC::RTCP::Packet* packet)
	{
		while (packet)
		{
			auto* next = packet->GetNext();

			delete packet;
			packet = next;
		}
	}

	// Guard bytes after the serialised packet detect writes past GetSize().
	constexpr size_t GuardSize{ 64u };
	constexpr uint8_t GuardByte{ 0xA5 };
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	if (!std::freopen("/dev/null", "w", stdout))
	{
		std::abort();
	}

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// The parsed packets point into the datagram: give them a buffer of exactly its size so
	// that the sanitizer sees any read past it.
	std::vector<uint8_t> datagram(data, data + size);
	auto* first = RTC::RTCP::Packet::Parse(datagram.data(), datagram.size());

	for (auto* packet = first; packet; packet = packet->GetNext())
	{
		packet->Dump();

		const size_t packetSize = packet->GetSize();

		if (packetSize % 4u != 0u || packetSize + GuardSize > RTC::RTCP::BufferSize)
		{
			std::abort();
		}

		std::memset(RTC::RTCP::Buffer, GuardByte, packetSize + GuardSize);

		const size_t written = packet->Serialize(RTC::RTCP::Buffer);

		if (written != packetSize && written != 0u)
		{
			std::abort();
		}

		for (size_t i = written; i < packetSize + GuardSize; ++i)
		{
			if (RTC::RTCP::Buffer[i] != GuardByte)
			{
				std::abort();
			}
		}

		if (written == 0u)
		{
			continue;
		}

		std::vector<uint8_t> copy(RTC::RTCP::Buffer, RTC::RTCP::Buffer + written);
		auto* again = RTC::RTCP::Packet::Parse(copy.data(), copy.size());

		if (!again)
		{
			std::abort();
		}

		std::vector<uint8_t> twice(written + GuardSize, GuardByte);

		if (again->Serialize(twice.data()) != written || std::memcmp(twice.data(), copy.data(), written) != 0)
		{
			std::abort();
		}

		DeleteChain(again);
	}

	DeleteChain(first);

	return 0;
}
