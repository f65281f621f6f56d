#ifndef QUORVENAL_UTILS_BIT_STREAM_HPP
#define QUORVENAL_UTILS_BIT_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Utils
{
	// Reads and writes values bit by bit, most significant bit first, over its own copy of at
	// most 255 bytes (the largest header-extension value). Bit i lies in byte i / 8 at weight
	// 2^(7 - i % 8).
	//
	// Reads and skips do not check bounds: callers ask GetLeftBits() before each read.
	class BitStream
	{
	public:
		static constexpr std::size_t MaxLength{ 255 };

	public:
		BitStream() = default;
		// The caller guarantees len <= MaxLength.
		BitStream(const uint8_t* bytes, std::size_t len);

	public:
		// Zeroes the buffer and makes all MaxLength bytes writable from bit 0.
		void Reset();
		uint8_t ReadBit();
		uint32_t ReadBits(uint32_t count);
		void SkipBits(uint32_t count)
		{
			this->offset += count;
		}
		uint32_t GetLeftBits() const
		{
			const uint32_t total = 8u * this->length;

			return this->offset >= total ? 0u : total - this->offset;
		}
		uint32_t GetLength() const
		{
			return this->length;
		}
		uint32_t GetOffset() const
		{
			return this->offset;
		}
		const uint8_t* GetData() const
		{
			return this->data;
		}
		void PutBit(uint8_t bit);
		// Writes the `count` low bits of `bits`, most significant first, from bit `bitOffset` on;
		// every bit written advances the stream's offset by one.
		void PutBits(uint32_t bitOffset, uint32_t count, uint32_t bits);
		void PutBits(uint32_t count, uint32_t bits)
		{
			PutBits(this->offset, count, bits);
		}
		// ns(n), the non-symmetric unsigned value of the AV1 bitstream (4.10.10); empty when
		// too few bits are left.
		std::optional<uint32_t> ReadNonSymmetric(uint32_t n);

	private:
		// Writes one bit at the given position and advances the stream's offset by one.
		void PutBitAt(uint32_t position, uint8_t bit);

	private:
		uint8_t data[MaxLength]{};
		uint32_t length{ 0 };
		uint32_t offset{ 0 };
	};
} // namespace Utils

#endif
