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
	// outputs close the gap. N is the number of significant bits of T (0: all of them).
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
		static constexpr T Mask(uint64_t value)
		{
			return static_cast<T>(value & MaxValue);
		}

		static constexpr bool IsSame(T lhs, T rhs)
		{
			return Mask(lhs) == Mask(rhs);
		}

		void ClearDropped();

		typename std::vector<T>::iterator DroppedBegin()
		{
			return this->dropped.begin() + static_cast<std::ptrdiff_t>(this->droppedStart);
		}

		bool HasDropped() const
		{
			return this->droppedStart < this->dropped.size();
		}

	private:
		bool started{ false };
		T initialOutput{ 0 };
		T base{ 0 };
		T maxOutput{ 0 };
		T maxInput{ 0 };
		T maxDroppedInput{ 0 };
		T maxPassedInput{ 0 };
		// Dropped inputs from droppedStart on, ascending in wrap-around order, no duplicates. New
		// drops are appended at the end and old ones leave from the front, so the front is only
		// advanced and the vector compacted now and then: it keeps its capacity and never shifts
		// its elements per packet.
		std::vector<T> dropped;
		size_t droppedStart{ 0u };
	};

	extern template class SeqManager<uint8_t>;
	extern template class SeqManager<uint16_t>;
	extern template class SeqManager<uint16_t, 15>;
} // namespace RTC

#endif
