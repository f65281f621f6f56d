/*
 * Computes CRC-32 and CRC-32C from tables built at compile time, and CRC-32C with the SSE 4.2
 * instruction on x86 CPUs that have it. One slicing routine and one byte-wise routine serve both
 * polynomials; only the table set passed in differs. Every form takes and returns the raw
 * register, so a message can be fed in pieces, even through different forms of the same CRC.
 */
#include "core/Utils/Crc.hpp"
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define QV_CRC32C_X86 1
#endif

namespace
{
	using Table = std::array<uint32_t, 256>;
	constexpr size_t SliceCount{ 16u };
	using SlicingTables = std::array<Table, SliceCount>;

	// tables[0] is the byte-at-a-time table of the reflected polynomial; tables[k][b] is the CRC
	// of byte b followed by k zero bytes, so that 16 bytes are folded in one step.
	constexpr SlicingTables MakeSlicingTables(uint32_t polynomial)
	{
		SlicingTables tables{};

		for (uint32_t i = 0; i < 256u; ++i)
		{
			uint32_t crc = i;

			for (int bit = 0; bit < 8; ++bit)
			{
				// The register shifts right, so the low bit is the one that leaves; when it is 1,
				// the polynomial is folded in.
				crc = (crc & 1u) ? (crc >> 1) ^ polynomial : crc >> 1;
			}

			tables[0][i] = crc;
		}

		for (size_t k = 1; k < SliceCount; ++k)
		{
			for (size_t i = 0; i < 256u; ++i)
			{
				const uint32_t previous = tables[k - 1][i];

				// Runs one more zero byte through the byte-wise step, starting from the entry of
				// the table before.
				tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFFu];
			}
		}

		return tables;
	}

	constexpr SlicingTables Crc32Tables{ MakeSlicingTables(0xEDB88320u) };
	constexpr SlicingTables Crc32cTables{ MakeSlicingTables(0x82F63B78u) };

	inline uint32_t LoadLittleEndian32(const uint8_t* data)
	{
		uint32_t value;

		// Copying instead of casting the pointer allows data at any alignment.
		std::memcpy(&value, data, sizeof(value));

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
		// Slice() expects the first byte in memory in the lowest eight bits.
		value = __builtin_bswap32(value);
#endif

		return value;
	}

	inline uint32_t
	UpdateBytewise(const SlicingTables& tables, uint32_t crc, const uint8_t* data, size_t size)
	{
		for (size_t i = 0; i < size; ++i)
		{
			crc = (crc >> 8) ^ tables[0][(crc ^ data[i]) & 0xFFu];
		}

		return crc;
	}

	inline uint32_t Slice(const SlicingTables& tables, size_t first, uint32_t word)
	{
		// The lowest byte of the word came first and has the most bytes behind it, so it takes the
		// highest table. With first = 15, byte 0 of the block uses tables[15] and byte 3 uses
		// tables[12].
		return tables[first][word & 0xFFu] ^ tables[first - 1][(word >> 8) & 0xFFu] ^
		       tables[first - 2][(word >> 16) & 0xFFu] ^ tables[first - 3][word >> 24];
	}

	uint32_t
	UpdateSlicing(const SlicingTables& tables, uint32_t crc, const uint8_t* data, size_t size)
	{
		while (size >= SliceCount)
		{
			// The 32-bit register overlaps only the first four bytes of the block, so the other
			// three words enter without it.
			const uint32_t word0 = LoadLittleEndian32(data) ^ crc;
			const uint32_t word1 = LoadLittleEndian32(data + 4);
			const uint32_t word2 = LoadLittleEndian32(data + 8);
			const uint32_t word3 = LoadLittleEndian32(data + 12);

			crc = Slice(tables, 15, word0) ^ Slice(tables, 11, word1) ^ Slice(tables, 7, word2) ^
			      Slice(tables, 3, word3);

			data += SliceCount;
			size -= SliceCount;
		}

		// At most 15 bytes are left here.
		return UpdateBytewise(tables, crc, data, size);
	}

#ifdef QV_CRC32C_X86
	// The target attribute enables the instruction for this function alone, so the rest of the
	// file can be built for CPUs without SSE 4.2.
	__attribute__((target("sse4.2"))) uint32_t
	UpdateSse42(uint32_t crc, const uint8_t* data, size_t size)
	{
#if defined(__x86_64__)
		uint64_t crc64 = crc;

		while (size >= 8u)
		{
			uint64_t word;

			std::memcpy(&word, data, sizeof(word));
			crc64 = _mm_crc32_u64(crc64, word);
			data += 8;
			size -= 8;
		}

		// The instruction leaves the upper half zero, so the narrowing loses nothing.
		crc = static_cast<uint32_t>(crc64);
#else
		while (size >= 4u)
		{
			uint32_t word;

			std::memcpy(&word, data, sizeof(word));
			crc = _mm_crc32_u32(crc, word);
			data += 4;
			size -= 4;
		}
#endif

		while (size > 0u)
		{
			crc = _mm_crc32_u8(crc, *data);
			++data;
			--size;
		}

		return crc;
	}
#endif

	bool DetectHardwareCrc32c()
	{
#ifdef QV_CRC32C_X86
		return __builtin_cpu_supports("sse4.2");
#else
		return false;
#endif
	}
} // namespace

namespace Utils
{
	namespace Crc
	{
		uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size)
		{
			// There is no hardware path here because the SSE 4.2 instruction is fixed to the
			// Castagnoli polynomial.
			return UpdateSlicing(Crc32Tables, crc, data, size);
		}

		uint32_t UpdateCrc32c(uint32_t crc, const uint8_t* data, size_t size)
		{
			// The detection runs on the first call only; initialisation of a local static is
			// synchronised, so worker threads may race to it.
			static const bool hardware = DetectHardwareCrc32c();

			if (hardware)
			{
				return UpdateCrc32cHardware(crc, data, size);
			}

			return UpdateSlicing(Crc32cTables, crc, data, size);
		}

		uint32_t UpdateCrc32Bytewise(uint32_t crc, const uint8_t* data, size_t size)
		{
			return UpdateBytewise(Crc32Tables, crc, data, size);
		}

		uint32_t UpdateCrc32cBytewise(uint32_t crc, const uint8_t* data, size_t size)
		{
			return UpdateBytewise(Crc32cTables, crc, data, size);
		}

		uint32_t UpdateCrc32cSlicing(uint32_t crc, const uint8_t* data, size_t size)
		{
			return UpdateSlicing(Crc32cTables, crc, data, size);
		}

		bool HasHardwareCrc32c()
		{
			static const bool hardware = DetectHardwareCrc32c();

			return hardware;
		}

		uint32_t UpdateCrc32cHardware(uint32_t crc, const uint8_t* data, size_t size)
		{
#ifdef QV_CRC32C_X86
			return UpdateSse42(crc, data, size);
#else
			return UpdateSlicing(Crc32cTables, crc, data, size);
#endif
		}
	} // namespace Crc

	Crc32c& Crc32c::UpdateZeros(size_t count)
	{
		static constexpr uint8_t Zeros[16]{};

		while (count > 0u)
		{
			// A count of 40 is fed as 16, 16 and 8.
			const size_t piece = count < sizeof(Zeros) ? count : sizeof(Zeros);

			Update(Zeros, piece);
			count -= piece;
		}

		return *this;
	}
} // namespace Utils
