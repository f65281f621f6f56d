/*
 * Checks the checksum, keyed-hash and random helpers of Utils::Crypto against published vectors,
 * range limits and a reference engine. The fixture calls ClassInit before a test body and
 * ClassDestroy after it, so the bodies use the static functions directly. Some state outlives a
 * single call: the HMAC result sits in a reused buffer, and the random engine can be reseeded
 * through GetRandomEngine. The thread test also calls ClassInit and ClassDestroy inside each
 * thread it starts.
 */
#include "core/Utils/Crypto.hpp"
#include "test/core/Utils/HexTestHelpers.hpp"
#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using HexTestHelpers::ToHex;

	class CryptoTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			Utils::Crypto::ClassInit();
		}

		void TearDown() override
		{
			Utils::Crypto::ClassDestroy();
		}
	};

	// Only the pointer type changes. Callers pass the length themselves, so the terminating zero
	// stays out of the hashed input.
	const uint8_t* Bytes(const char* text)
	{
		return reinterpret_cast<const uint8_t*>(text);
	}

	// Empty text passes too, so callers check the length separately.
	bool AllFromCharset(const std::string& text)
	{
		return text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos;
	}
} // namespace

TEST_F(CryptoTest, Crc32Vectors)
{
	EXPECT_EQ(Utils::Crypto::GetCRC32(Bytes("123456789"), 9), 0xCBF43926u);
	// With no input, the CRC's initial and final inversions cancel out, leaving 0.
	EXPECT_EQ(Utils::Crypto::GetCRC32(Bytes(""), 0), 0u);
	EXPECT_EQ(Utils::Crypto::GetCRC32(Bytes("The quick brown fox jumps over the lazy dog"), 43), 0x414FA339u);
}

TEST_F(CryptoTest, Crc32cVectorsAreByteReversed)
{
	const uint8_t zeros[32]{};
	uint8_t ones[32];

	std::memset(ones, 0xFF, sizeof(ones));

	// The usual CRC-32C check value for these nine digits is 0xE3069283; the function returns its
	// four bytes in the opposite order, 0x839206E3.
	EXPECT_EQ(Utils::Crypto::GetCRC32c(Bytes("123456789"), 9), 0x839206E3u);
	EXPECT_EQ(Utils::Crypto::GetCRC32c(zeros, sizeof(zeros)), 0xAA36918Au);
	// RFC 3720 B.4: 32 bytes of 0xFF give 0x62A8AB43.
	EXPECT_EQ(Utils::Crypto::GetCRC32c(ones, sizeof(ones)), 0x43ABA862u);
	EXPECT_EQ(Utils::Crypto::GetCRC32c(zeros, 0), 0u);
}

TEST_F(CryptoTest, HmacSha1Rfc2202Vectors)
{
	struct Case
	{
		std::string key;
		std::string data;
		const char* expected;
	};

	const std::vector<Case> cases = {
		{ std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
		{ "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
		{ std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
		// A key longer than the block size is hashed first.
		{ std::string(80, '\xaa'),
		  "Test Using Larger Than Block-Size Key - Hash Key First",
		  "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
	};

	for (const auto& c : cases)
	{
		// The result must be read before the next iteration, because the next call writes into the
		// same buffer.
		const uint8_t* result = Utils::Crypto::GetHmacSha1(c.key, Bytes(c.data.data()), c.data.size());

		EXPECT_EQ(ToHex(result, 20), c.expected) << c.data;
	}
}

TEST_F(CryptoTest, HmacSha1ReusesContextAndBuffer)
{
	const uint8_t* first = Utils::Crypto::GetHmacSha1("Jefe", 4, Bytes("what do ya want for nothing?"), 28);
	// Copy the digest out as hex now: the second call overwrites the bytes that `first` points to.
	const std::string firstHex = ToHex(first, 20);
	const uint8_t* second = Utils::Crypto::GetHmacSha1("key", 3, Bytes(""), 0);

	EXPECT_EQ(first, second);
	EXPECT_EQ(firstHex, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
	EXPECT_EQ(ToHex(second, 20), "f42bb0eeb018ebbd4597ae7213711ec60760843f");
}

TEST_F(CryptoTest, RandomUIntStaysInRange)
{
	// Equal bounds are allowed and leave a single possible result.
	EXPECT_EQ(Utils::Crypto::GetRandomUInt(uint64_t{ 5 }, uint64_t{ 5 }), 5u);
	EXPECT_EQ(Utils::Crypto::GetSecureRandomUInt(uint32_t{ 7 }, uint32_t{ 7 }), 7u);

	std::set<uint32_t> seen;

	// With ten possible values, 2000 draws miss one of them with negligible probability, so the
	// size check on `seen` below also proves that both ends, 10 and 19, are reachable.
	for (int i = 0; i < 2000; ++i)
	{
		const uint32_t value = Utils::Crypto::GetRandomUInt(uint32_t{ 10 }, uint32_t{ 19 });

		ASSERT_GE(value, 10u);
		ASSERT_LE(value, 19u);
		seen.insert(value);

		const uint64_t secure = Utils::Crypto::GetSecureRandomUInt(uint64_t{ 1000 }, uint64_t{ 1003 });

		ASSERT_GE(secure, 1000u);
		ASSERT_LE(secure, 1003u);
	}

	EXPECT_EQ(seen.size(), 10u);

	// Whole ranges of the types do not wrap to a constant.
	const uint64_t a = Utils::Crypto::GetRandomUInt(uint64_t{ 0 }, std::numeric_limits<uint64_t>::max());
	const uint64_t b = Utils::Crypto::GetRandomUInt(uint64_t{ 0 }, std::numeric_limits<uint64_t>::max());

	EXPECT_NE(a, b);

	(void)Utils::Crypto::GetRandomUInt(uint32_t{ 0 }, std::numeric_limits<uint32_t>::max());
}

TEST_F(CryptoTest, WholeRangeReturnsRawEngineDraws)
{
	// Seeding both engines alike makes the draws comparable. The order of the calls matters: the
	// 64-bit call must use up exactly one draw, so that the 32-bit call gets the second one, cut
	// to its low 32 bits.
	Utils::Crypto::GetRandomEngine().seed(42u);

	std::mt19937_64 reference(42u);

	EXPECT_EQ(Utils::Crypto::GetRandomUInt(uint64_t{ 0 }, std::numeric_limits<uint64_t>::max()), reference());
	EXPECT_EQ(
	  Utils::Crypto::GetRandomUInt(uint32_t{ 0 }, std::numeric_limits<uint32_t>::max()),
	  static_cast<uint32_t>(reference()));
}

TEST_F(CryptoTest, RandomStringLengthAndCharset)
{
	EXPECT_TRUE(Utils::Crypto::GetRandomString(0).empty());
	EXPECT_EQ(Utils::Crypto::GetRandomString().size(), 8u);

	const std::string longOne = Utils::Crypto::GetRandomString(100);

	// A request above 64 characters is cut to 64, not refused; the secure variant does the same
	// with 65 below.
	EXPECT_EQ(longOne.size(), 64u);
	EXPECT_TRUE(AllFromCharset(longOne)) << longOne;

	const std::string secure = Utils::Crypto::GetSecureRandomString(32);

	EXPECT_EQ(secure.size(), 32u);
	EXPECT_TRUE(AllFromCharset(secure)) << secure;
	EXPECT_NE(secure, Utils::Crypto::GetSecureRandomString(32));
	EXPECT_EQ(Utils::Crypto::GetSecureRandomString(65).size(), 64u);
}

TEST_F(CryptoTest, WriteRandomBytesFillsBuffer)
{
	uint8_t a[64]{};
	uint8_t b[64]{};

	Utils::Crypto::WriteRandomBytes(a, sizeof(a));
	Utils::Crypto::WriteRandomBytes(b, sizeof(b));

	EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

TEST_F(CryptoTest, ThreadsDrawDifferentSequences)
{
	uint64_t drawn[2]{};
	auto draw = [&drawn](int index)
	{
		// Each thread sets up and tears down around its own draw. The two write different array
		// elements, and both are joined before the values are compared, so no lock is needed.
		Utils::Crypto::ClassInit();
		drawn[index] = Utils::Crypto::GetRandomUInt(uint64_t{ 0 }, std::numeric_limits<uint64_t>::max());
		Utils::Crypto::ClassDestroy();
	};

	std::thread first(draw, 0);
	std::thread second(draw, 1);

	first.join();
	second.join();

	EXPECT_NE(drawn[0], drawn[1]);
}
