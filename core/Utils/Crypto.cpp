// Supplies random numbers and strings, HMAC-SHA1 and one-shot checksums. The plain and the secure
// random functions share the same range and string templates and differ only in the source passed
// in: the per-thread engine or OpenSSL. ClassInit() must run on each thread that calls
// GetHmacSha1(), because the HMAC context is thread-local and starts out null. OpenSSL failures
// end in an assertion or QV_ABORT and are not reported to the caller.
#define QV_CLASS "Utils::Crypto"

#include "core/Utils/Crypto.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Crc.hpp"
#include <climits>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace
{
	__extension__ typedef unsigned __int128 Uint128;

	constexpr std::string_view kRandomChars{ "0123456789abcdefghijklmnopqrstuvwxyz" };
	constexpr size_t kMaxRandomStringLength{ 64u };

	thread_local std::mt19937_64 randomEngine; // Default seed 5489 until ClassInit().
	thread_local EVP_MAC* hmacMac{ nullptr };
	thread_local EVP_MAC_CTX* hmacCtx{ nullptr };
	thread_local uint8_t hmacSha1Result[SHA_DIGEST_LENGTH];

	// 64 random bits from OpenSSL's generator.
	struct SecureSource
	{
		uint64_t operator()() const
		{
			uint64_t value;

			Utils::Crypto::WriteRandomBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));

			return value;
		}
	};

	// 64 random bits from the per-thread engine.
	struct EngineSource
	{
		uint64_t operator()() const
		{
			return randomEngine();
		}
	};

	// Uniform integer in [min, max] by multiply-and-shift with rejection (unbiased).
	template <typename T, typename Source> T RandomInRange(T min, T max, const Source& source)
	{
		// With min <= max this wraps to 0 only when min is 0 and max is the largest value of the
		// type.
		const T range = static_cast<T>(max - min + 1u);

		// The whole range of the type.
		if (range == 0u)
		{
			return static_cast<T>(min + static_cast<T>(source()));
		}

		// The upper 64 bits of the product are the candidate, from 0 to range - 1; the lower 64
		// decide whether it is kept.
		Uint128 product = static_cast<Uint128>(source()) * range;
		auto low        = static_cast<uint64_t>(product);

		if (low < range)
		{
			// This is 2^64 mod range, the number of low values to reject so that each result is
			// reached by equally many draws; for range 36 it is 16. It is always below range, so
			// the outer test spares the division when low is large enough.
			const uint64_t threshold = (0u - static_cast<uint64_t>(range)) % range;

			while (low < threshold)
			{
				product = static_cast<Uint128>(source()) * range;
				low     = static_cast<uint64_t>(product);
			}
		}

		return static_cast<T>(min + static_cast<T>(product >> 64));
	}

	template <typename Source> std::string RandomString(size_t len, const Source& source)
	{
		if (len > kMaxRandomStringLength)
		{
			len = kMaxRandomStringLength;
		}

		std::string result(len, '\0');

		for (auto& c : result)
		{
			// The bounds are inclusive, hence size - 1: indexes run from 0 to 35.
			c = kRandomChars[RandomInRange<uint32_t>(0u, kRandomChars.size() - 1u, source)];
		}

		return result;
	}
} // namespace

namespace Utils
{
	void Crypto::ClassInit()
	{
		std::random_device device;
		// Each call to the device yields 32 bits, so two are joined to fill the 64-bit seed.
		const uint64_t seed = (static_cast<uint64_t>(device()) << 32) | static_cast<uint32_t>(device());

		randomEngine.seed(seed);

		hmacMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);

		QV_ASSERT(hmacMac != nullptr, "OpenSSL EVP_MAC_fetch() failed");

		hmacCtx = EVP_MAC_CTX_new(hmacMac);

		QV_ASSERT(hmacCtx != nullptr, "OpenSSL EVP_MAC_CTX_new() failed");
	}

	void Crypto::ClassDestroy()
	{
		if (hmacCtx)
		{
			EVP_MAC_CTX_free(hmacCtx);
			// Clearing the pointers makes a second call do nothing and lets ClassInit() set them
			// up again.
			hmacCtx = nullptr;
		}

		if (hmacMac)
		{
			EVP_MAC_free(hmacMac);
			hmacMac = nullptr;
		}
	}

	std::mt19937_64& Crypto::GetRandomEngine()
	{
		// This is a reference, so draws made through it advance the same sequence that
		// GetRandomUInt() uses.
		return randomEngine;
	}

	uint64_t Crypto::GetRandomUInt(uint64_t min, uint64_t max)
	{
		return RandomInRange<uint64_t>(min, max, EngineSource{});
	}

	uint32_t Crypto::GetRandomUInt(uint32_t min, uint32_t max)
	{
		return RandomInRange<uint32_t>(min, max, EngineSource{});
	}

	std::string Crypto::GetRandomString(size_t len)
	{
		return RandomString(len, EngineSource{});
	}

	uint64_t Crypto::GetSecureRandomUInt(uint64_t min, uint64_t max)
	{
		return RandomInRange<uint64_t>(min, max, SecureSource{});
	}

	uint32_t Crypto::GetSecureRandomUInt(uint32_t min, uint32_t max)
	{
		return RandomInRange<uint32_t>(min, max, SecureSource{});
	}

	std::string Crypto::GetSecureRandomString(size_t len)
	{
		return RandomString(len, SecureSource{});
	}

	void Crypto::WriteRandomBytes(uint8_t* buffer, size_t len)
	{
		// RAND_bytes() takes an int length: fill in chunks that fit.
		while (len > 0u)
		{
			const size_t chunk = len > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : len;

			if (RAND_bytes(buffer, static_cast<int>(chunk)) != 1)
			{
				QV_ABORT("OpenSSL RAND_bytes() failed");
			}

			buffer += chunk;
			len -= chunk;
		}
	}

	const uint8_t* Crypto::GetHmacSha1(const std::string& key, const uint8_t* data, size_t len)
	{
		return GetHmacSha1(key.data(), key.size(), data, len);
	}

	const uint8_t*
	Crypto::GetHmacSha1(const char* key, size_t keyLen, const uint8_t* data, size_t len)
	{
		// The parameter constructor takes a non-const char pointer, hence a local array; the size
		// 0 makes OpenSSL measure the string itself.
		char digest[]             = "sha1";
		const OSSL_PARAM params[] = {
			OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
			OSSL_PARAM_construct_end(),
		};

		// Passing key and digest on every call starts a new computation, so one context serves any
		// sequence of keys.
		int ret = EVP_MAC_init(hmacCtx, reinterpret_cast<const unsigned char*>(key), keyLen, params);

		QV_ASSERT(ret == 1, "OpenSSL EVP_MAC_init() failed");

		ret = EVP_MAC_update(hmacCtx, data, len);

		QV_ASSERT(ret == 1, "OpenSSL EVP_MAC_update() failed [data len:%zu]", len);

		size_t resultLen{ 0u };

		// The result goes into the thread's single buffer, so a caller that needs two digests at
		// once must copy the first.
		ret = EVP_MAC_final(hmacCtx, hmacSha1Result, &resultLen, sizeof(hmacSha1Result));

		QV_ASSERT(ret == 1, "OpenSSL EVP_MAC_final() failed [data len:%zu]", len);
		QV_ASSERT(
		  resultLen == SHA_DIGEST_LENGTH,
		  "OpenSSL HMAC_Final() resultLen is %zu instead of 20",
		  resultLen);

		return hmacSha1Result;
	}

	uint32_t Crypto::GetCRC32(const uint8_t* data, size_t size)
	{
		return Crc::Finish(Crc::UpdateCrc32(Crc::InitialValue, data, size));
	}

	uint32_t Crypto::GetCRC32c(const uint8_t* data, size_t size)
	{
		// For "123456789" the value 0xE3069283 becomes 0x839206E3.
		return Crc::ReverseBytes(Crc32c().Update(data, size).GetValue());
	}
} // namespace Utils
