#ifndef QUORVENAL_UTILS_UNWRAPPED_SEQUENCE_NUMBER_HPP
#define QUORVENAL_UTILS_UNWRAPPED_SEQUENCE_NUMBER_HPP

#include <cstdint>
#include <limits>
#include <type_traits>

namespace Utils
{
	// Turns a wrapping sequence number (16 or 32 bits) into a signed 64-bit value that does not
	// wrap. Each value is placed at the shortest signed distance from the previous one, a
	// distance of exactly half the number space counting as forward. The first value (and the
	// first after Reset()) unwraps to itself.
	template <typename T> class UnwrappedSequenceNumber
	{
		static_assert(
		  std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>,
		  "16-bit or 32-bit sequence numbers");

	 public:
		// Absolute distance between two unwrapped values.
		static uint64_t Difference(int64_t lhs, int64_t rhs)
		{
			return lhs > rhs ? static_cast<uint64_t>(lhs) - static_cast<uint64_t>(rhs)
			                 : static_cast<uint64_t>(rhs) - static_cast<uint64_t>(lhs);
		}

	 public:
		// Unwraps `value` and remembers it as the previous value.
		int64_t Unwrap(T value)
		{
			this->last    = PeekUnwrap(value);
			this->hasLast = true;

			return this->last;
		}

		// Unwraps `value` without remembering it.
		int64_t PeekUnwrap(T value) const
		{
			if (!this->hasLast)
			{
				return static_cast<int64_t>(value);
			}

			constexpr uint64_t Half = uint64_t{ std::numeric_limits<T>::max() } / 2u + 1u;
			const auto forward      = static_cast<T>(value - static_cast<T>(this->last));
			// Unsigned arithmetic: wraps instead of overflowing at the far ends of int64.
			const auto base = static_cast<uint64_t>(this->last);

			if (forward <= Half)
			{
				return static_cast<int64_t>(base + forward);
			}

			return static_cast<int64_t>(base - (Half * 2u - forward));
		}

		void Reset()
		{
			this->hasLast = false;
			this->last    = 0;
		}

	 private:
		int64_t last{ 0 };
		bool hasLast{ false };
	};
} // namespace Utils

#endif
