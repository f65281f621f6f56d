#ifndef QUORVENAL_UTILS_HASH_HPP
#define QUORVENAL_UTILS_HASH_HPP

#include <cstdint>

// Building blocks of the hashes of composite keys (transport tuples, port ranges).
namespace Utils
{
	namespace Hash
	{
		// The high and the low 64 bits of x * 2^64/phi, folded together: every input bit reaches
		// every output bit.
		inline uint64_t Mix(uint64_t x)
		{
			__extension__ typedef unsigned __int128 Uint128;

			const Uint128 product = static_cast<Uint128>(x) * Uint128{ 0x9e3779b97f4a7c15u };

			return static_cast<uint64_t>(product >> 64) ^ static_cast<uint64_t>(product);
		}

		// Folds Mix(value) into seed.
		inline void Combine(uint64_t& seed, uint64_t value)
		{
			seed ^= Mix(value) + 0x9e3779b9u + (seed << 6) + (seed >> 2);
		}
	} // namespace Hash
} // namespace Utils

#endif
