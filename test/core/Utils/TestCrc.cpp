/*
 * Checks the CRC functions against known values and against each other. The plain byte loops serve
 * as the reference for the faster forms, with input that is the same on every run. The update
 * functions share one signature, so Whole() can run any of them from the initial value to the
 * finished result. The incremental class and the Crypto functions are then checked for the same
 * input cut into pieces and for their own byte order.
 */
#include "core/Utils/Crc.hpp"
#include "core/Utils/Crypto.hpp"
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace
{
	const uint8_t* Bytes(const char* text)
	{
		return reinterpret_cast<const uint8_t*>(text);
	}

	using Update = uint32_t (*)(uint32_t, const uint8_t*, size_t);

	// The update functions take and return the running state, not a CRC. The result is comparable
	// only after starting from InitialValue and passing through Finish().
	uint32_t Whole(Update update, const uint8_t* data, size_t size)
	{
		return Utils::Crc::Finish(update(Utils::Crc::InitialValue, data, size));
	}

	std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
	{
		// The output of mt19937 is fixed by the standard for a given seed, so a failure can be
		// repeated.
		std::mt19937 engine(seed);
		std::vector<uint8_t> bytes(size);

		for (auto& byte : bytes)
		{
			byte = static_cast<uint8_t>(engine());
		}

		return bytes;
	}
} // namespace

TEST(CrcTest, CheckValues)
{
	// The catalogue check values: CRC of the ASCII digits 1 to 9.
	struct Case
	{
		const char* name;
		Update update;
		uint32_t expected;
	};

	std::vector<Case> cases = {
		{ "crc32", Utils::Crc::UpdateCrc32, 0xCBF43926u },
		{ "crc32 bytewise", Utils::Crc::UpdateCrc32Bytewise, 0xCBF43926u },
		{ "crc32c", Utils::Crc::UpdateCrc32c, 0xE3069283u },
		{ "crc32c bytewise", Utils::Crc::UpdateCrc32cBytewise, 0xE3069283u },
		{ "crc32c slicing", Utils::Crc::UpdateCrc32cSlicing, 0xE3069283u },
	};

	// The hardware form is called only where the processor supports it.
	if (Utils::Crc::HasHardwareCrc32c())
	{
		cases.push_back({ "crc32c hardware", Utils::Crc::UpdateCrc32cHardware, 0xE3069283u });
	}

	for (const auto& c : cases)
	{
		EXPECT_EQ(Whole(c.update, Bytes("123456789"), 9), c.expected) << c.name;
		// With no input the state stays at its initial value, which Finish() turns into 0.
		EXPECT_EQ(Whole(c.update, Bytes(""), 0), 0u) << c.name;
	}

	EXPECT_EQ(Utils::Crc32c().Update(Bytes("123456789"), 9).GetValue(), 0xE3069283u);
}

// Every fast form against the byte loop, over lengths that cross each block size and start
// addresses of every alignment.
TEST(CrcTest, FastFormsMatchTheByteLoop)
{
	// Large enough for the furthest read: offset 7 plus 1291 bytes is 1298.
	const auto data = RandomBytes(1300, 7u);

	for (size_t offset = 0; offset < 8; ++offset)
	{
		for (size_t size : { 0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1200u, 1291u })
		{
			const uint8_t* p      = data.data() + offset;
			const uint32_t crc32  = Whole(Utils::Crc::UpdateCrc32Bytewise, p, size);
			const uint32_t crc32c = Whole(Utils::Crc::UpdateCrc32cBytewise, p, size);

			ASSERT_EQ(Whole(Utils::Crc::UpdateCrc32, p, size), crc32) << offset << " " << size;
			ASSERT_EQ(Whole(Utils::Crc::UpdateCrc32cSlicing, p, size), crc32c) << offset << " " << size;
			ASSERT_EQ(Whole(Utils::Crc::UpdateCrc32c, p, size), crc32c) << offset << " " << size;

			if (Utils::Crc::HasHardwareCrc32c())
			{
				ASSERT_EQ(Whole(Utils::Crc::UpdateCrc32cHardware, p, size), crc32c)
				  << offset << " " << size;
			}
		}
	}
}

TEST(CrcTest, IncrementalCrc32cEqualsOneShot)
{
	const auto data      = RandomBytes(1200, 11u);
	const uint32_t whole = Utils::Crc32c().Update(data.data(), data.size()).GetValue();

	// The splits at 0 and 1200 leave one part empty, which must not change the result.
	for (size_t split : { 0u, 1u, 5u, 8u, 12u, 600u, 1199u, 1200u })
	{
		Utils::Crc32c crc;

		crc.Update(data.data(), split).Update(data.data() + split, data.size() - split);

		EXPECT_EQ(crc.GetValue(), whole) << split;
	}

	// Zeros fed without a buffer of zeros.
	auto withZeros = data;

	// Clears bytes 8 to 44, the range that UpdateZeros(37) stands for below; the next piece
	// therefore starts at 8 + 37 = 45.
	std::memset(withZeros.data() + 8, 0, 37);

	Utils::Crc32c pieces;

	pieces.Update(data.data(), 8).UpdateZeros(37).Update(data.data() + 45, data.size() - 45);

	EXPECT_EQ(
	  pieces.GetValue(), Utils::Crc32c().Update(withZeros.data(), withZeros.size()).GetValue());
}

TEST(CrcTest, CryptoFormsKeepTheirValues)
{
	const uint8_t zeros[32]{};

	EXPECT_EQ(Utils::Crypto::GetCRC32(Bytes("123456789"), 9), 0xCBF43926u);
	// This form returns the bytes in reverse order: 0xE3069283 becomes 0x839206E3.
	EXPECT_EQ(Utils::Crypto::GetCRC32c(Bytes("123456789"), 9), 0x839206E3u);
	EXPECT_EQ(Utils::Crypto::GetCRC32c(zeros, sizeof(zeros)), 0xAA36918Au);
	EXPECT_EQ(Utils::Crypto::GetCRC32c(zeros, 0), 0u);
}
