// Converts bytes to Base64 text and back through one per-thread scratch buffer. Encoding turns
// groups of 3 bytes into 4 characters and copies the result into a string; decoding counts the
// usable characters first, then rebuilds the bytes in the buffer and returns a pointer to it. Both
// check the size before the first write, since the loops do no bounds checks of their own.
#define QV_CLASS "Utils::String"

#include "core/Utils/String.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <array>

namespace
{
	constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	constexpr uint8_t kPad{ '=' };
	// Marks a byte that is neither in the alphabet nor the padding character.
	constexpr uint8_t kSkip{ 0xFF };
	// Marks the padding character.
	constexpr uint8_t kPadValue{ 0xFE };

	// Inverts kAlphabet at compile time: 'A' maps to 0 and '/' to 63, and bytes not set here stay
	// kSkip. Both markers lie above 63, so they cannot collide with a 6-bit value.
	constexpr std::array<uint8_t, 256> MakeDecodeTable()
	{
		std::array<uint8_t, 256> table{};

		table.fill(kSkip);

		for (uint8_t i = 0; i < 64u; ++i)
		{
			table[static_cast<uint8_t>(kAlphabet[i])] = i;
		}

		table[kPad] = kPadValue;

		return table;
	}

	constexpr std::array<uint8_t, 256> kDecodeTable{ MakeDecodeTable() };

	thread_local uint8_t buffer[Utils::String::kBufferLength];
} // namespace

namespace Utils
{
	std::string String::Base64Encode(const uint8_t* data, size_t len)
	{
		// An upper bound, not the exact length: 4 bytes give 9 here but 8 characters. A len above
		// SIZE_MAX / 4 could wrap the product, hence the second test below.
		const size_t olen = len * 4u / 3u + 4u;

		if (olen < len || len > SIZE_MAX / 4u)
		{
			QV_THROW_TYPE_ERROR("integer overflow");
		}
		else if (olen > kBufferLength - 1u)
		{
			QV_THROW_TYPE_ERROR("data too big");
		}

		uint8_t* out = buffer;
		size_t i{ 0u };

		for (; i + 3u <= len; i += 3u)
		{
			const uint32_t group = uint32_t{ data[i] } << 16 | uint32_t{ data[i + 1] } << 8 | data[i + 2];

			*out++ = kAlphabet[(group >> 18) & 0x3Fu];
			*out++ = kAlphabet[(group >> 12) & 0x3Fu];
			*out++ = kAlphabet[(group >> 6) & 0x3Fu];
			*out++ = kAlphabet[group & 0x3Fu];
		}

		if (len - i == 1u)
		{
			const uint32_t group = uint32_t{ data[i] } << 16;

			*out++ = kAlphabet[(group >> 18) & 0x3Fu];
			*out++ = kAlphabet[(group >> 12) & 0x3Fu];
			*out++ = kPad;
			*out++ = kPad;
		}
		else if (len - i == 2u)
		{
			const uint32_t group = uint32_t{ data[i] } << 16 | uint32_t{ data[i + 1] } << 8;

			*out++ = kAlphabet[(group >> 18) & 0x3Fu];
			*out++ = kAlphabet[(group >> 12) & 0x3Fu];
			*out++ = kAlphabet[(group >> 6) & 0x3Fu];
			*out++ = kPad;
		}

		return { reinterpret_cast<const char*>(buffer), static_cast<size_t>(out - buffer) };
	}

	std::string String::Base64Encode(const std::string& str)
	{
		return Base64Encode(reinterpret_cast<const uint8_t*>(str.data()), str.size());
	}

	uint8_t* String::Base64Decode(const uint8_t* data, size_t len, size_t& outLen)
	{
		if (len > kBufferLength - 1u)
		{
			QV_THROW_TYPE_ERROR("data too big");
		}

		size_t count{ 0u };

		for (size_t i = 0; i < len; ++i)
		{
			if (kDecodeTable[data[i]] != kSkip)
			{
				++count;
			}
		}

		// Padding counts too, so only whole groups of four pass. Empty input, or input made of
		// skipped bytes alone, is rejected.
		if (count == 0u || count % 4u != 0u)
		{
			QV_THROW_TYPE_ERROR("invalid data");
		}

		// At most 65535 / 4 * 3 bytes: the buffer always has room.
		uint8_t* out = buffer;
		uint32_t group{ 0u };
		size_t inGroup{ 0u };
		size_t pads{ 0u };

		for (size_t i = 0; i < len; ++i)
		{
			const uint8_t value = kDecodeTable[data[i]];

			if (value == kSkip)
			{
				continue;
			}

			if (value == kPadValue)
			{
				++pads;
				// A pad shifts in six zero bits so that the real bits keep their place: "TQ=="
				// gives 0x4D0000, and with two pads only the top byte, 0x4D, is written.
				group <<= 6;
			}
			else
			{
				group = (group << 6) | value;
			}

			if (++inGroup < 4u)
			{
				continue;
			}

			if (pads > 2u)
			{
				QV_THROW_TYPE_ERROR("integer padding");
			}

			*out++ = static_cast<uint8_t>(group >> 16);

			if (pads < 2u)
			{
				*out++ = static_cast<uint8_t>(group >> 8);
			}

			if (pads < 1u)
			{
				*out++ = static_cast<uint8_t>(group);
			}

			if (pads > 0u)
			{
				break;
			}

			group   = 0u;
			inGroup = 0u;
		}

		outLen = static_cast<size_t>(out - buffer);

		return buffer;
	}

	uint8_t* String::Base64Decode(const std::string& str, size_t& outLen)
	{
		return Base64Decode(reinterpret_cast<const uint8_t*>(str.data()), str.size(), outLen);
	}
} // namespace Utils
