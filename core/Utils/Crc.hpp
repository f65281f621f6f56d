#ifndef QUORVENAL_UTILS_CRC_HPP
#define QUORVENAL_UTILS_CRC_HPP

#include <cstddef>
#include <cstdint>

// Reflected CRC-32 (ISO-HDLC: Ethernet, zlib, STUN FINGERPRINT) and CRC-32C (Castagnoli: SCTP,
// RFC 9260 appendix A). The Update functions work on the raw register: start with
// Crc::InitialValue, feed any number of pieces, complement at the end (Crc::Finish).
namespace Utils
{
	namespace Crc
	{
		constexpr uint32_t InitialValue{ 0xFFFFFFFFu };

		constexpr uint32_t Finish(uint32_t crc)
		{
			return crc ^ 0xFFFFFFFFu;
		}

		constexpr uint32_t ReverseBytes(uint32_t value)
		{
			return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
			       ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
		}

		// Fastest available form: slicing-by-16 tables.
		uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size);
		// Fastest available form: the SSE 4.2 crc32 instruction when the CPU has it (checked once
		// at run time), else slicing-by-16 tables.
		uint32_t UpdateCrc32c(uint32_t crc, const uint8_t* data, size_t size);

		// The individual forms, for tests and benchmarks.
		uint32_t UpdateCrc32Bytewise(uint32_t crc, const uint8_t* data, size_t size);
		uint32_t UpdateCrc32cBytewise(uint32_t crc, const uint8_t* data, size_t size);
		uint32_t UpdateCrc32cSlicing(uint32_t crc, const uint8_t* data, size_t size);
		// True when UpdateCrc32cHardware() may be called on this CPU.
		bool HasHardwareCrc32c();
		// Only when HasHardwareCrc32c() is true.
		uint32_t UpdateCrc32cHardware(uint32_t crc, const uint8_t* data, size_t size);
	} // namespace Crc

	// Incremental CRC-32C over pieces of a message, in order.
	class Crc32c
	{
	 public:
		Crc32c& Update(const uint8_t* data, size_t size)
		{
			this->crc = Crc::UpdateCrc32c(this->crc, data, size);

			return *this;
		}

		// Feeds `count` zero bytes.
		Crc32c& UpdateZeros(size_t count);

		// The CRC-32C of everything fed so far (0xE3069283 for "123456789").
		uint32_t GetValue() const
		{
			return Crc::Finish(this->crc);
		}

	 private:
		uint32_t crc{ Crc::InitialValue };
	};
} // namespace Utils

#endif
