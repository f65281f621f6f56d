#ifndef QUORVENAL_UTILS_CRYPTO_HPP
#define QUORVENAL_UTILS_CRYPTO_HPP

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace Utils
{
	// Random values, HMAC-SHA1 and the CRC-32 / CRC-32C checksums. All state is per thread.
	class Crypto
	{
	public:
		// Seeds this thread's random engine from the system's random device and creates the HMAC
		// context. Once per worker thread.
		static void ClassInit();
		static void ClassDestroy();

		// Uniform integer in [min, max] (min <= max) from the per-thread engine. Not for secrets.
		static uint64_t GetRandomUInt(uint64_t min, uint64_t max);
		static uint32_t GetRandomUInt(uint32_t min, uint32_t max);
		// min(len, 64) characters of [0-9a-z] from the per-thread engine. Not for secrets.
		static std::string GetRandomString(size_t len = 8);

		// The same selections drawn from OpenSSL's generator: for values that become credentials
		// or verification tags (ICE username fragments and passwords, SCTP tags).
		static uint64_t GetSecureRandomUInt(uint64_t min, uint64_t max);
		static uint32_t GetSecureRandomUInt(uint32_t min, uint32_t max);
		static std::string GetSecureRandomString(size_t len = 8);

		// Fills `buffer` from OpenSSL's generator.
		static void WriteRandomBytes(uint8_t* buffer, size_t len);

		// HMAC-SHA1 of `data` under `key`. The result (SHA_DIGEST_LENGTH bytes) is valid until this
		// thread's next call. Only between ClassInit() and ClassDestroy().
		static const uint8_t* GetHmacSha1(
		  const std::string& key, const uint8_t* data, size_t len);
		static const uint8_t* GetHmacSha1(
		  const char* key, size_t keyLen, const uint8_t* data, size_t len);

		// CRC-32 (IEEE 802.3, zlib).
		static uint32_t GetCRC32(const uint8_t* data, size_t size);
		// CRC-32C (Castagnoli) with its four bytes reversed: written in network order it puts the
		// least significant byte first, as SCTP wants (RFC 9260 appendix A).
		static uint32_t GetCRC32c(const uint8_t* data, size_t size);

	public:
		// The per-thread engine; other components draw from it through GetRandomUInt().
		static std::mt19937_64& GetRandomEngine();
	};
} // namespace Utils

#endif
