// Unprotects one datagram as SRTP or SRTCP with each crypto suite, in a copy of exactly its size
// so that the sanitizer sees any read or write past it. With bit 3 of the first byte set, the
// rest is protected first and must unprotect to the same bytes.
//
// First byte: bits 0-1 crypto suite, bit 2 RTCP, bit 3 round trip.
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/DepLibSRTP.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	using Suite = RTC::SrtpSession::CryptoSuite;

	std::unique_ptr<RTC::SrtpSession> inbound[4];

	std::vector<uint8_t> KeyFor(Suite suite)
	{
		return std::vector<uint8_t>(RTC::SrtpSession::GetKeyMaterialLength(suite), 0x5A);
	}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	DepLibSRTP::ClassInit();
	RTC::SrtpSession::ClassInit();

	for (uint8_t i = 0; i < 4; ++i)
	{
		const auto suite = static_cast<Suite>(i);
		const auto key   = KeyFor(suite);

		inbound[i] = std::make_unique<RTC::SrtpSession>(
		  RTC::SrtpSession::Type::INBOUND, suite, key.data(), key.size());
	}

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
	{
		return 0;
	}

	const uint8_t control = data[0];
	const auto suite      = static_cast<Suite>(control & 0x03);
	const bool rtcp       = (control & 0x04) != 0;
	std::vector<uint8_t> packet(data + 1, data + size);
	size_t len = packet.size();

	if ((control & 0x08) == 0)
	{
		auto& session = *inbound[control & 0x03];

		if (rtcp)
		{
			session.DecryptSrtcp(packet.data(), &len);
		}
		else
		{
			session.DecryptSrtp(packet.data(), &len);
		}

		if (len > packet.size())
		{
			std::abort();
		}

		return 0;
	}

	// Fresh sessions, so that replay protection does not refuse a repeated input.
	const auto key = KeyFor(suite);
	RTC::SrtpSession outbound(RTC::SrtpSession::Type::OUTBOUND, suite, key.data(), key.size());
	RTC::SrtpSession receiver(RTC::SrtpSession::Type::INBOUND, suite, key.data(), key.size());
	const uint8_t* protectedData = packet.data();
	size_t protectedLen          = len;
	const bool ok                = rtcp ? outbound.EncryptRtcp(&protectedData, &protectedLen)
	                                    : outbound.EncryptRtp(&protectedData, &protectedLen);

	if (!ok)
	{
		return 0;
	}

	std::vector<uint8_t> wire(protectedData, protectedData + protectedLen);
	size_t plainLen = wire.size();
	const bool back = rtcp ? receiver.DecryptSrtcp(wire.data(), &plainLen)
	                       : receiver.DecryptSrtp(wire.data(), &plainLen);

	if (!back || plainLen != len || std::memcmp(wire.data(), packet.data(), len) != 0)
	{
		std::abort();
	}

	return 0;
}
