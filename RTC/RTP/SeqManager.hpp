#ifndef QUORVENAL_RTC_SEQ_MANAGER_HPP
#define QUORVENAL_RTC_SEQ_MANAGER_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace RTC
{
	// Rewrites a stream of wrapping counters (RTP sequence numbers, VP8/VP9 picture ids,
	// TL0PICIDX) into a gap-free output stream: inputs marked as dropped are skipped and later
	// outputs close the gap. N is the number of significant bits of T (0: all of them). Inputs
	// are ordered against the newest one (within half the value space either side of it); an
	// input keeps its output while it stays within the half behind the newest input.
	//
	// Also gives the wrap-around order of such counters: a value is "higher" (newer) than
	// another when it is ahead of it by less than half the value space.
	template<typename T, uint8_t N = 0>
	class SeqManager
	{
		static_assert(std::numeric_limits<T>::is_integer && !std::numeric_limits<T>::is_signed);
		static_assert(N < sizeof(T) * 8);

	public:
		static constexpr T MaxValue =
		  N == 0 ? std::numeric_limits<T>::max() : static_cast<T>((uint32_t{ 1 } << N) - 1u);
		// Half the value space.
		static constexpr T Threshold = static_cast<T>(MaxValue / 2u + 1u);

	public:
		static constexpr bool IsSeqHigherThan(T lhs, T rhs)
		{
			const T l = static_cast<T>(lhs & MaxValue);
			const T r = static_cast<T>(rhs & MaxValue);

			return (l > r && static_cast<T>(l - r) < Threshold) ||
			       (l < r && static_cast<T>(r - l) >= Threshold);
		}

		static constexpr bool IsSeqLowerThan(T lhs, T rhs)
		{
			return IsSeqHigherThan(rhs, lhs);
		}

		// Key order of ordered containers of sequence numbers.
		struct SeqLowerThan
		{
			constexpr bool operator()(T lhs, T rhs) const
			{
				return IsSeqLowerThan(lhs, rhs);
			}
		};

	public:
		SeqManager() = default;
		explicit SeqManager(T initial) : initialOutput(initial)
		{
		}

	public:
		// Re-bases so that the input after `input` continues from the highest output.
		void Sync(T input);
		// Marks an input as not to be forwarded.
		void Drop(T input);
		// Maps an input to its output; false when the input was dropped.
		bool Input(T input, T& output);

		T GetMaxInput() const
		{
			return this->maxInput;
		}

		T GetMaxOutput() const
		{
			return Mask(this->maxOutput + this->initialOutput);
		}

	private:
		// Dropped inputs are kept for the half of the value space behind the newest input, one bit
		// per input at (position % Threshold).
		static constexpr size_t WindowWords = Threshold / 64u;

		static_assert(Threshold % 64u == 0u);

		static constexpr T Mask(uint64_t value)
		{
			return static_cast<T>(value & MaxValue);
		}

		// Position of an input in the order of all inputs since the last Sync, read against the
		// newest input: ahead of it when higher, else behind it.
		uint64_t PositionOf(T input) const
		{
			const T ahead = Mask(uint64_t{ input } - this->maxInput);

			if (IsSeqHigherThan(input, this->maxInput))
			{
				return this->maxPosition + ahead;
			}

			return this->maxPosition - Mask(uint64_t{ this->maxInput } - input);
		}

		static bool IsAfter(uint64_t lhs, uint64_t rhs)
		{
			return static_cast<int64_t>(lhs - rhs) > 0;
		}

		// A dropped input may be within the window (else every bit is clear).
		bool HasDroppedInWindow() const
		{
			return this->hasDropped && this->maxPosition - this->maxDroppedPosition < Threshold;
		}

		void Advance(uint64_t position, T input);
		bool IsDropped(uint64_t position) const;
		// Dropped inputs after the position, up to the newest input.
		uint64_t CountDroppedAfter(uint64_t position) const;

	private:
		bool started{ false };
		T initialOutput{ 0 };
		// Output of an input = base + input + dropped inputs after it (within the window); every
		// accepted drop lowers it by one.
		T base{ 0 };
		T maxOutput{ 0 };
		T maxInput{ 0 };
		bool hasDropped{ false };
		// Positions of the newest input, the newest passed input and the newest drop.
		uint64_t maxPosition{ 0u };
		uint64_t maxPassedPosition{ 0u };
		uint64_t maxDroppedPosition{ 0u };
		// The window's bitmap, allocated at the first drop.
		std::vector<uint64_t> dropped;
	};

	extern template class SeqManager<uint8_t>;
	extern template class SeqManager<uint16_t>;
	extern template class SeqManager<uint16_t, 15>;
} // namespace RTC

#endif
