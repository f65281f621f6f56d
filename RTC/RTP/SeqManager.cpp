#define QV_CLASS "RTC::SeqManager"

#include "RTC/RTP/SeqManager.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	template<typename T, uint8_t N>
	void SeqManager<T, N>::Sync(T input)
	{
		this->maxInput = input;
		this->base     = Mask(uint64_t{ this->maxOutput } - input);

		this->dropped.clear();
		this->droppedStart = 0u;
	}

	template<typename T, uint8_t N>
	void SeqManager<T, N>::Drop(T input)
	{
		if (IsSeqHigherThan(input, this->maxInput))
		{
			this->maxInput        = input;
			this->maxDroppedInput = input;
		}
		// An older input only extends the current run of drops.
		else if (
		  !IsSame(this->maxInput, this->maxDroppedInput) ||
		  !IsSeqHigherThan(input, this->maxPassedInput))
		{
			return;
		}

		const auto it = std::lower_bound(DroppedBegin(), this->dropped.end(), input, SeqLowerThan());

		if (it == this->dropped.end() || !IsSame(*it, input))
		{
			this->dropped.insert(it, input);
		}

		ClearDropped();
	}

	template<typename T, uint8_t N>
	bool SeqManager<T, N>::Input(T input, T& output)
	{
		T offset = this->base;

		if (HasDropped())
		{
			if (this->started && IsSeqHigherThan(input, this->maxInput))
			{
				this->maxInput       = input;
				this->maxPassedInput = input;
			}

			ClearDropped();

			offset = this->base;

			if (HasDropped())
			{
				const auto it = std::lower_bound(DroppedBegin(), this->dropped.end(), input, SeqLowerThan());

				if (it != this->dropped.end() && IsSame(*it, input))
				{
					return false;
				}

				offset = Mask(uint64_t{ offset } - static_cast<uint64_t>(it - DroppedBegin()));
			}
		}

		output = Mask(uint64_t{ offset } + input);

		if (!this->started)
		{
			this->started = true;

			// A drop before the first input may have recorded a newer input: lowering the
			// highest input under it would make the next clean-up take that drop for one of a
			// past cycle.
			if (!HasDropped() || IsSeqHigherThan(input, this->maxInput))
			{
				this->maxInput = input;
			}

			this->maxPassedInput = input;
			this->maxOutput      = output;
		}
		else
		{
			if (IsSeqHigherThan(input, this->maxInput))
			{
				this->maxInput       = input;
				this->maxPassedInput = input;
			}

			if (IsSeqHigherThan(output, this->maxOutput))
			{
				this->maxOutput = output;
			}
		}

		output = Mask(uint64_t{ output } + this->initialOutput);

		return true;
	}

	// Removes drops left over from the previous cycle of the value space (they now look newer
	// than the newest input) and lets the base absorb them.
	template<typename T, uint8_t N>
	void SeqManager<T, N>::ClearDropped()
	{
		if (!HasDropped())
		{
			return;
		}

		auto it = DroppedBegin();

		while (it != this->dropped.end() && IsSeqHigherThan(*it, this->maxInput))
		{
			++it;
		}

		const auto removed = static_cast<uint64_t>(it - DroppedBegin());

		if (removed == 0)
		{
			return;
		}

		this->droppedStart += static_cast<size_t>(removed);
		this->base = Mask(uint64_t{ this->base } - removed);

		// Compact once the removed front outweighs what is left.
		if (this->droppedStart == this->dropped.size())
		{
			this->dropped.clear();
			this->droppedStart = 0u;
		}
		else if (this->droppedStart >= 64u && this->droppedStart * 2u >= this->dropped.size())
		{
			this->dropped.erase(this->dropped.begin(), DroppedBegin());
			this->droppedStart = 0u;
		}
	}

	template class SeqManager<uint8_t>;
	template class SeqManager<uint16_t>;
	template class SeqManager<uint16_t, 15>;
} // namespace RTC
