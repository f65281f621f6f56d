// Implements the renumbering that closes the gaps left by dropped inputs. Each input is first
// turned into a 64-bit position relative to the newest one, so ordering survives the wrap of T.
// Drop lowers base by one and sets a bit in a circular bitmap; Input adds base to the input and,
// for an older input, gives back the drops that came after it, so its output stays the same.
// Advance must clear the slots a new position reuses before the newest position moves, or stale
// bits would be read as drops.
#define QV_CLASS "RTC::SeqManager"

#include "RTC/RTP/SeqManager.hpp"
#include <algorithm>
#include <bit>

namespace RTC
{
	namespace
	{
		// Bits [from, to) of a bitmap.
		uint64_t CountBits(const uint64_t* words, size_t from, size_t to)
		{
			// Besides answering an empty range, this keeps "to - 1" from wrapping when "to" is 0.
			if (from >= to)
			{
				return 0u;
			}

			const size_t firstWord = from / 64u;
			const size_t lastWord  = (to - 1u) / 64u;
			// The masks trim the two end words. For [70, 130), the first mask keeps bits 6 to 63
			// of word 1 and the last keeps bits 0 and 1 of word 2, giving 58 + 2 = 60 bits.
			const uint64_t first   = ~uint64_t{ 0 } << (from % 64u);
			const uint64_t last    = ~uint64_t{ 0 } >> (63u - (to - 1u) % 64u);

			if (firstWord == lastWord)
			{
				return static_cast<uint64_t>(std::popcount(words[firstWord] & first & last));
			}

			auto count = static_cast<uint64_t>(std::popcount(words[firstWord] & first));

			for (size_t word = firstWord + 1u; word < lastWord; ++word)
			{
				count += static_cast<uint64_t>(std::popcount(words[word]));
			}

			return count + static_cast<uint64_t>(std::popcount(words[lastWord] & last));
		}

		void ClearBits(uint64_t* words, size_t from, size_t to)
		{
			if (from >= to)
			{
				return;
			}

			const size_t firstWord = from / 64u;
			const size_t lastWord  = (to - 1u) / 64u;
			const uint64_t first   = ~uint64_t{ 0 } << (from % 64u);
			const uint64_t last    = ~uint64_t{ 0 } >> (63u - (to - 1u) % 64u);

			if (firstWord == lastWord)
			{
				words[firstWord] &= ~(first & last);

				return;
			}

			words[firstWord] &= ~first;
			// Whole words between the two ends; the range is empty when the end words are
			// neighbours.
			std::fill(words + firstWord + 1u, words + lastWord, uint64_t{ 0 });
			words[lastWord] &= ~last;
		}
	} // namespace

	template<typename T, uint8_t N>
	void SeqManager<T, N>::Sync(T input)
	{
		if (HasDroppedInWindow())
		{
			std::fill(this->dropped.begin(), this->dropped.end(), uint64_t{ 0 });
		}

		this->hasDropped = false;
		this->maxInput   = input;
		// Chosen so that input + 1 maps to maxOutput + 1. With 16 bits, maxOutput 10 and input
		// 500, base is 65046, and input 501 gives 65547, which masks to 11.
		this->base       = Mask(uint64_t{ this->maxOutput } - input);

		// Inputs up to the sync point are behind the new numbering: none of them is dropped into it.
		this->maxPassedPosition = this->maxPosition;
	}

	template<typename T, uint8_t N>
	void SeqManager<T, N>::Drop(T input)
	{
		// maxInput and maxPosition always name the same input, which is what lets a wrapping value
		// be placed on the 64-bit scale.
		const uint64_t position = PositionOf(input);

		if (IsAfter(position, this->maxPosition))
		{
			Advance(position, input);
		}
		// An older input is dropped only when no input after it was passed (it extends the
		// current run of drops): a passed input keeps its output.
		else if (
		  !IsAfter(position, this->maxPassedPosition) || this->maxPosition - position >= Threshold ||
		  IsDropped(position))
		{
			return;
		}

		if (this->dropped.empty())
		{
			this->dropped.resize(WindowWords, uint64_t{ 0 });
		}

		const auto slot = static_cast<size_t>(position % Threshold);

		this->dropped[slot / 64u] |= uint64_t{ 1 } << (slot % 64u);

		// A drop that fills in behind the newest one must not move this back, since Input skips
		// the bitmap for positions after it. A value that has left the window is simply replaced.
		if (!HasDroppedInWindow() || IsAfter(position, this->maxDroppedPosition))
		{
			this->maxDroppedPosition = position;
		}

		this->hasDropped = true;
		// Closes the gap for later inputs. Starting from base 0, input 1 gives 1; dropping 2 makes
		// base 65535, so input 3 gives 65538, masked to 2.
		this->base       = Mask(uint64_t{ this->base } - 1u);
	}

	template<typename T, uint8_t N>
	bool SeqManager<T, N>::Input(T input, T& output)
	{
		const uint64_t position = PositionOf(input);
		uint64_t droppedAfter{ 0u };

		if (IsAfter(position, this->maxPosition))
		{
			Advance(position, input);
		}
		else if (!this->started && !HasDroppedInWindow())
		{
			// Nothing is numbered yet: the first input sets the order.
			this->hasDropped  = false;
			// Needed for a start such as 40000 in 16 bits, which counts as behind the initial 0.
			// Without this, later inputs would be ordered against a 0 that was never received.
			this->maxInput    = input;
			this->maxPosition = position;
		}
		else if (HasDroppedInWindow() && !IsAfter(position, this->maxDroppedPosition))
		{
			if (IsDropped(position))
			{
				return false;
			}

			// Undoes the later drops for an older input. With 2 dropped and base 65535, input 1
			// arriving again gives 65535 + 1 + 1, masked to 1, the output it had before.
			droppedAfter = CountDroppedAfter(position);
		}

		output = Mask(uint64_t{ this->base } + input + droppedAfter);

		if (!this->started)
		{
			// The first output becomes the maximum without a comparison, as a value like 40000
			// would not count as higher than the initial 0.
			this->started           = true;
			this->maxPassedPosition = position;
			this->maxOutput         = output;
		}
		else
		{
			if (IsAfter(position, this->maxPassedPosition))
			{
				this->maxPassedPosition = position;
			}

			if (IsSeqHigherThan(output, this->maxOutput))
			{
				this->maxOutput = output;
			}
		}

		// Added last, so that maxOutput and base stay free of the offset; GetMaxOutput adds it on
		// its own.
		output = Mask(uint64_t{ output } + this->initialOutput);

		return true;
	}

	// Makes the input at the position the newest; the slots it moves into the window are
	// cleared of the drops half a cycle behind that they held.
	template<typename T, uint8_t N>
	void SeqManager<T, N>::Advance(uint64_t position, T input)
	{
		// With no drop in the window every bit is already clear, and the bitmap may not be
		// allocated yet.
		if (HasDroppedInWindow())
		{
			const uint64_t steps = position - this->maxPosition;

			if (steps == 1u)
			{
				const auto slot = static_cast<size_t>(position % Threshold);

				this->dropped[slot / 64u] &= ~(uint64_t{ 1 } << (slot % 64u));
			}
			else if (steps >= Threshold)
			{
				// Reached by a jump of exactly half the space, such as 32768 to 0 in 16 bits,
				// which moves every slot out of the window.
				std::fill(this->dropped.begin(), this->dropped.end(), uint64_t{ 0 });
			}
			else
			{
				// The range may run past the end of the bitmap. With a Threshold of 128, going
				// from position 125 to 130 gives from 126 and to 131, so slots 126 and 127 are
				// cleared, then 0 to 2.
				const auto from = static_cast<size_t>((this->maxPosition + 1u) % Threshold);
				const auto to   = from + static_cast<size_t>(steps);

				ClearBits(this->dropped.data(), from, std::min<size_t>(to, Threshold));

				if (to > Threshold)
				{
					ClearBits(this->dropped.data(), 0u, to - Threshold);
				}
			}
		}

		// Updated last, because the cleared range is worked out from the old maxPosition.
		this->maxInput    = input;
		this->maxPosition = position;
	}

	template<typename T, uint8_t N>
	bool SeqManager<T, N>::IsDropped(uint64_t position) const
	{
		// Beyond the window a slot belongs to a newer position, so its bit says nothing about this
		// one.
		if (!HasDroppedInWindow() || this->maxPosition - position >= Threshold)
		{
			return false;
		}

		const auto slot = static_cast<size_t>(position % Threshold);

		return (this->dropped[slot / 64u] >> (slot % 64u)) & 1u;
	}

	template<typename T, uint8_t N>
	uint64_t SeqManager<T, N>::CountDroppedAfter(uint64_t position) const
	{
		// At most the whole window (an input exactly half the space behind).
		const uint64_t length = std::min<uint64_t>(this->maxPosition - position, Threshold);
		// Starts at the slot just after the position and ends at the newest input. For the newest
		// input itself the length is 0, and CountBits returns 0 for the empty range.
		const auto from       = static_cast<size_t>((this->maxPosition - length + 1u) % Threshold);
		const auto to         = from + static_cast<size_t>(length);
		uint64_t count        = CountBits(this->dropped.data(), from, std::min<size_t>(to, Threshold));

		if (to > Threshold)
		{
			count += CountBits(this->dropped.data(), 0u, to - Threshold);
		}

		return count;
	}

	// The member bodies live in this file, so a further combination of T and N needs a line here
	// and a matching extern declaration in the header.
	template class SeqManager<uint8_t>;
	template class SeqManager<uint16_t>;
	template class SeqManager<uint16_t, 15>;
} // namespace RTC
