#ifndef QUORVENAL_UTILS_UNWRAPPED_SEQUENCE_NUMBER_HPP
#define QUORVENAL_UTILS_UNWRAPPED_SEQUENCE_NUMBER_HPP

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace Utils
{
	// Turns a wrapping sequence number (16 or 32 bits) into a non-wrapping signed 64-bit value.
	// The first value unwraps to itself; each later one to the previous result plus the signed
	// distance from the previous raw value, within -half..+half of the number space (exactly half
	// counts as forward). Ordered containers keyed by unwrapped values get a strict weak order,
	// which a wrap-around comparator cannot give once keys span half the space.
	template <typename T> class UnwrappedSequenceNumber
	{
		static_assert(std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>);

	 public:
		static constexpr int64_t Modulus{ int64_t{ std::numeric_limits<T>::max() } + 1 };
		static constexpr int64_t Half{ Modulus / 2 };

	 public:
		// Unwraps `value` and moves the state to it.
		int64_t Unwrap(T value)
		{
			const int64_t unwrapped = PeekUnwrap(value);

			this->lastValue     = value;
			this->lastUnwrapped = unwrapped;

			return unwrapped;
		}

		// What Unwrap() would return, without moving the state.
		int64_t PeekUnwrap(T value) const
		{
			if (!this->lastUnwrapped)
			{
				return value;
			}

			int64_t distance = static_cast<int64_t>(static_cast<T>(value - this->lastValue));

			if (distance > Half)
			{
				distance -= Modulus;
			}

			return *this->lastUnwrapped + distance;
		}

		// Forgets the state: the next value unwraps to itself.
		void Reset()
		{
			this->lastUnwrapped.reset();
		}

		// The last unwrapped value, if any.
		std::optional<int64_t> GetLastUnwrapped() const
		{
			return this->lastUnwrapped;
		}

	 private:
		T lastValue{ 0u };
		std::optional<int64_t> lastUnwrapped;
	};
} // namespace Utils

#endif
