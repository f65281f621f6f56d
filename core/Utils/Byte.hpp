/*
 * Assembles and splits integers byte by byte with shifts, so the result depends neither on the
 * host's byte order nor on the alignment of the data. The 8-byte forms are built on the 4-byte
 * ones, and the signed 24-bit read on the unsigned one.
 */
#ifndef QUORVENAL_UTILS_BYTE_HPP
#define QUORVENAL_UTILS_BYTE_HPP

#include <cstddef>
#include <cstdint>

// Big-endian (network order) reads and writes at a byte offset. The caller has checked that
// the bytes are inside the buffer.
namespace Utils
{
	namespace Byte
	{
		inline uint8_t Get1Byte(const uint8_t* data, std::size_t i)
		{
			return data[i];
		}

		inline uint16_t Get2Bytes(const uint8_t* data, std::size_t i)
		{
			// The shift works on int, so the cast brings the result back to 16 bits: 0x12, 0x34
			// gives 0x1234.
			return static_cast<uint16_t>(uint16_t{ data[i] } << 8 | uint16_t{ data[i + 1] });
		}

		inline uint32_t Get3Bytes(const uint8_t* data, std::size_t i)
		{
			return uint32_t{ data[i] } << 16 | uint32_t{ data[i + 1] } << 8 | uint32_t{ data[i + 2] };
		}

		inline uint32_t Get4Bytes(const uint8_t* data, std::size_t i)
		{
			// Without the widening, a first byte of 0x80 or more would be shifted into the sign
			// bit of an int.
			return uint32_t{ data[i] } << 24 | uint32_t{ data[i + 1] } << 16 |
			       uint32_t{ data[i + 2] } << 8 | uint32_t{ data[i + 3] };
		}

		inline uint64_t Get8Bytes(const uint8_t* data, std::size_t i)
		{
			return uint64_t{ Get4Bytes(data, i) } << 32 | Get4Bytes(data, i + 4);
		}

		inline void Set1Byte(uint8_t* data, std::size_t i, uint8_t value)
		{
			data[i] = value;
		}

		inline void Set2Bytes(uint8_t* data, std::size_t i, uint16_t value)
		{
			data[i]     = static_cast<uint8_t>(value >> 8);
			data[i + 1] = static_cast<uint8_t>(value);
		}

		inline void Set3Bytes(uint8_t* data, std::size_t i, uint32_t value)
		{
			// Bits 24 to 31 of the value are dropped, so only values up to 0xFFFFFF read back
			// unchanged.
			data[i]     = static_cast<uint8_t>(value >> 16);
			data[i + 1] = static_cast<uint8_t>(value >> 8);
			data[i + 2] = static_cast<uint8_t>(value);
		}

		inline void Set4Bytes(uint8_t* data, std::size_t i, uint32_t value)
		{
			data[i]     = static_cast<uint8_t>(value >> 24);
			data[i + 1] = static_cast<uint8_t>(value >> 16);
			data[i + 2] = static_cast<uint8_t>(value >> 8);
			data[i + 3] = static_cast<uint8_t>(value);
		}

		inline void Set8Bytes(uint8_t* data, std::size_t i, uint64_t value)
		{
			Set4Bytes(data, i, static_cast<uint32_t>(value >> 32));
			Set4Bytes(data, i + 4, static_cast<uint32_t>(value));
		}

		// Signed 24-bit value (two's complement), as in RTCP cumulative loss.
		inline int32_t Get3BytesSigned(const uint8_t* data, std::size_t i)
		{
			const uint32_t value = Get3Bytes(data, i);

			// Bit 23 is the sign; copying it into the top byte extends the value to 32 bits.
			// 0xFFFFFE becomes 0xFFFFFFFE, which is -2.
			return (value & 0x800000u) ? static_cast<int32_t>(value | 0xFF000000u)
			                           : static_cast<int32_t>(value);
		}

		// Rounds up to the next multiple of 4 (RTP/RTCP padding).
		constexpr std::size_t PadTo4Bytes(std::size_t size)
		{
			// 5 gives 8 & ~3 = 8, and 8 gives 11 & ~3 = 8, so multiples of 4 stay as they are.
			return (size + 3u) & ~std::size_t{ 3u };
		}
	} // namespace Byte
} // namespace Utils

#endif
