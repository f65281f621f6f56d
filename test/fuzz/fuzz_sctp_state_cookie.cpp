// Feeds bytes to the state cookie's recogniser, parser, MAC check and implementation guess, reads
// a parsed cookie through its getters and dump and clones it into a buffer of exactly its size;
// then writes a cookie from the input's first bytes (with and without a key) and checks that it
// parses back to the same values and that only the authenticated form passes VerifyMac().
#include "RTC/SCTP/association/StateCookie.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	using namespace RTC::SCTP;

	constexpr uint8_t Key[32]{ 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
		                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };

	volatile size_t sink;

	// Aborts, naming the line of the failed check.
	void Check(bool condition, int line = __builtin_LINE())
	{
		if (!condition)
		{
			std::fprintf(stderr, "check failed at line %d\n", line);
			std::abort();
		}
	}

	void WriteAndParseBack(const uint8_t* data, size_t size, bool withKey)
	{
		// 36 bytes of field values.
		if (size < 36u)
		{
			return;
		}

		Capabilities capabilities;

		capabilities.maxOutboundStreams  = Utils::Byte::Get2Bytes(data, 28);
		capabilities.maxInboundStreams   = Utils::Byte::Get2Bytes(data, 30);
		capabilities.partialReliability  = (data[32] & 1u) != 0u;
		capabilities.messageInterleaving = (data[32] & 2u) != 0u;
		capabilities.reConfig            = (data[32] & 4u) != 0u;
		capabilities.zeroChecksumAlternateErrorDetectionMethod =
		  static_cast<ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod>(data[33] & 1u);

		const uint32_t localTag  = Utils::Byte::Get4Bytes(data, 0) | 1u;
		const uint32_t remoteTag = Utils::Byte::Get4Bytes(data, 4) | 1u;
		const uint64_t nowMs     = Utils::Byte::Get8Bytes(data, 20);
		std::vector<uint8_t> buffer(
		  withKey ? StateCookie::AuthenticatedStateCookieLength : StateCookie::StateCookieLength);

		StateCookie::Write(
		  buffer.data(),
		  buffer.size(),
		  localTag,
		  remoteTag,
		  Utils::Byte::Get4Bytes(data, 8),
		  Utils::Byte::Get4Bytes(data, 12),
		  Utils::Byte::Get4Bytes(data, 16),
		  Utils::Byte::Get8Bytes(data, 20) ^ 0x5555u,
		  capabilities,
		  nowMs,
		  withKey ? Key : nullptr,
		  withKey ? sizeof(Key) : 0u);

		auto* cookie = StateCookie::Parse(buffer.data(), buffer.size());

		Check(cookie != nullptr);
		Check(
		  cookie->GetLocalVerificationTag() == localTag &&
		  cookie->GetRemoteVerificationTag() == remoteTag);
		Check(cookie->GetLocalInitialTsn() == Utils::Byte::Get4Bytes(data, 8));
		Check(cookie->GetRemoteInitialTsn() == Utils::Byte::Get4Bytes(data, 12));
		Check(cookie->GetRemoteAdvertisedReceiverWindowCredit() == Utils::Byte::Get4Bytes(data, 16));
		Check(cookie->GetTieTag() == (Utils::Byte::Get8Bytes(data, 20) ^ 0x5555u));
		Check(cookie->GetRemoteCapabilities() == capabilities);
		Check(cookie->IsAuthenticated() == withKey);
		Check(!withKey || cookie->GetCreationTimestampMs() == nowMs);
		Check(StateCookie::VerifyMac(buffer.data(), buffer.size(), Key, sizeof(Key)) == withKey);

		delete cookie;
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
	const std::vector<uint8_t> bytes(data, data + size);

	sink = static_cast<size_t>(StateCookie::DetermineSctpImplementation(bytes.data(), bytes.size()));
	sink = StateCookie::VerifyMac(bytes.data(), bytes.size(), Key, sizeof(Key));

	const bool recognised = StateCookie::IsQuorvenalStateCookie(bytes.data(), bytes.size());

	if (auto* cookie = StateCookie::Parse(bytes.data(), bytes.size()))
	{
		Check(recognised);

		cookie->Dump();

		sink = cookie->GetTieTag() + cookie->GetCreationTimestampMs() +
		       cookie->GetRemoteCapabilities().maxOutboundStreams;

		std::vector<uint8_t> cloneBuffer(cookie->GetLength());
		auto* clone = cookie->Clone(cloneBuffer.data(), cloneBuffer.size());

		Check(std::memcmp(cloneBuffer.data(), bytes.data(), bytes.size()) == 0);
		Check(clone->GetRemoteCapabilities() == cookie->GetRemoteCapabilities());

		delete clone;
		delete cookie;
	}

	WriteAndParseBack(data, size, false);
	WriteAndParseBack(data, size, true);

	return 0;
}
