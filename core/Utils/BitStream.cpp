// Moves values in and out of a fixed byte buffer through one bit cursor that reads and writes
// share. Longer reads and writes are loops over single bits, so the bit order is settled in
// ReadBit() and PutBitAt(). Writing leaves the length alone.
#define QV_CLASS "Utils::BitStream"

#include "core/Utils/BitStream.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace Utils
{
	BitStream::BitStream(const uint8_t* bytes, std::size_t len)
	  : length(static_cast<uint32_t>(len))
	{
		std::memcpy(this->data, bytes, len);
	}

	void BitStream::Reset()
	{
		std::memset(this->data, 0, sizeof(this->data));
		this->length = MaxLength;
		this->offset = 0;
	}

	uint8_t BitStream::ReadBit()
	{
		const uint32_t byteOffset = this->offset / 8;
		const uint32_t bitOffset  = 7 - (this->offset % 8);

		++this->offset;

		return (this->data[byteOffset] >> bitOffset) & 0x01;
	}

	uint32_t BitStream::ReadBits(uint32_t count)
	{
		uint32_t bits{ 0 };

		for (uint32_t i = 0; i < count; ++i)
		{
			// The first bit read ends up highest: 1, 0, 1 gives 5.
			bits = (bits << 1) | ReadBit();
		}

		return bits;
	}

	void BitStream::PutBit(uint8_t bit)
	{
		PutBitAt(this->offset, bit);
	}

	void BitStream::PutBits(uint32_t bitOffset, uint32_t count, uint32_t bits)
	{
		QV_ASSERT(count <= 32, "count cannot be bigger than 32 [count:%u, bits:%u]", count, bits);

		for (uint32_t i = 0; i < count; ++i)
		{
			PutBitAt(bitOffset + i, static_cast<uint8_t>((bits >> (count - 1 - i)) & 0x01));
		}
	}

	void BitStream::PutBitAt(uint32_t position, uint8_t bit)
	{
		const uint32_t byteOffset = position / 8;
		const uint8_t mask        = static_cast<uint8_t>(1u << (7 - (position % 8)));

		if (bit)
		{
			this->data[byteOffset] |= mask;
		}
		else
		{
			// A 0 must replace a 1 left by an earlier write at this position.
			this->data[byteOffset] &= static_cast<uint8_t>(~mask);
		}

		++this->offset;
	}

	std::optional<uint32_t> BitStream::ReadNonSymmetric(uint32_t n)
	{
		uint32_t w{ 0 };

		for (uint32_t x = n; x != 0; x >>= 1)
		{
			++w;
		}

		// ns(0) has no value.
		if (w == 0 || GetLeftBits() < w - 1)
		{
			return std::nullopt;
		}

		const uint32_t v = ReadBits(w - 1);
		// For n = 5, w = 3 and m = 8 - 5 = 3: two-bit values 0 to 2 are final, while 3 takes one
		// more bit and gives 6 - 3 + bit, so 3 or 4. The shift is 64 bits wide because w can be
		// 32.
		const uint32_t m = static_cast<uint32_t>((uint64_t{ 1 } << w) - n);

		if (v < m)
		{
			return v;
		}

		if (GetLeftBits() == 0)
		{
			return std::nullopt;
		}

		const uint32_t extraBit = ReadBit();

		return (v << 1) - m + extraBit;
	}
} // namespace Utils
