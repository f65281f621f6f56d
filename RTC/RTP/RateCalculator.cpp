// Sums amounts over a sliding window with a ring of time slices and a running total, so a rate
// needs no walk over the ring. Update() and GetRate() both call RemoveOldData() first, which
// subtracts expired slices from the total or resets everything when even the newest has expired.
// An index of -1 marks an empty ring.
#define QV_CLASS "RTC::RateCalculator"

#include "RTC/RTP/RateCalculator.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace RTC
{
	namespace
	{
		// a < b in 64-bit wrap-around order.
		constexpr auto IsTimeLower = RTC::SeqManager<uint64_t>::IsSeqLowerThan;

		inline bool IsTimeLowerOrEqual(uint64_t a, uint64_t b)
		{
			return a == b || IsTimeLower(a, b);
		}
	} // namespace

	// The defaults give 1000 / 100 = 10 ms per slice. Both lower bounds of 1 matter: zero items
	// would divide by zero, and a window shorter than its item count would give slices of 0 ms.
	// `windowItems` must stay declared before the members computed from it.
	RateCalculator::RateCalculator(uint64_t windowSizeMs_, float scale_, uint16_t windowItems_)
	    : windowSizeMs(windowSizeMs_), scale(scale_),
	      windowItems(std::max<uint16_t>(windowItems_, 1u)),
	      itemSizeMs(std::max<uint64_t>(windowSizeMs_ / this->windowItems, 1u)),
	      buffer(this->windowItems)
	{
	}

	void RateCalculator::Update(uint64_t size, uint64_t nowMs)
	{
		// Data older than the window's oldest item cannot be placed.
		if (this->oldestItemStartTime.has_value() && IsTimeLower(nowMs, *this->oldestItemStartTime))
		{
			return;
		}

		// Lifetime sum behind GetBytes(); neither expiry nor Reset() lowers it.
		this->bytes += size;

		// Must precede the choice of slice: it may reset the ring, and the data then starts at
		// index 0.
		RemoveOldData(nowMs);

		// Data slightly older than the newest slice also lands in it: the difference wraps, and in
		// wrap-around order still counts as lower than the slice size.
		if (
		  this->newestItemIndex >= 0 && this->newestItemStartTime.has_value() &&
		  IsTimeLower(nowMs - *this->newestItemStartTime, this->itemSizeMs))
		{
			this->buffer[this->newestItemIndex].count += size;
		}
		else
		{
			this->newestItemIndex     = (this->newestItemIndex + 1) % this->windowItems;
			this->newestItemStartTime = nowMs;

			if (this->newestItemIndex == this->oldestItemIndex && this->oldestItemIndex != -1)
			{
				this->oldestItemIndex = (this->oldestItemIndex + 1) % this->windowItems;

				QV_ASSERT(
				  this->newestItemIndex != this->oldestItemIndex || this->oldestItemIndex == -1,
				  "newest index overlaps with the oldest one [newestItemIndex:%i, oldestItemIndex:%i]",
				  this->newestItemIndex,
				  this->oldestItemIndex);
			}

			auto& item = this->buffer[this->newestItemIndex];

			item.count = size;
			item.time  = nowMs;
		}

		if (this->oldestItemIndex == -1)
		{
			this->oldestItemIndex     = this->newestItemIndex;
			this->oldestItemStartTime = nowMs;
		}

		this->totalCount += size;
		// Drops the cached rate, so that GetRate() in the same millisecond includes this data.
		this->lastRate = 0u;
		this->lastTime.reset();
	}

	uint32_t RateCalculator::GetRate(uint64_t nowMs)
	{
		if (this->lastTime.has_value() && *this->lastTime == nowMs)
		{
			return this->lastRate;
		}

		RemoveOldData(nowMs);

		// Set after RemoveOldData(), whose Reset() would clear it.
		this->lastTime = nowMs;

		// With window 1000 and scale 8000, a total of 1250 gives 8 * 1250 + 0.5 = 10000.5,
		// truncated to 10000; the 0.5 makes truncation round to nearest.
		const float rate = (this->scale / static_cast<float>(this->windowSizeMs)) *
		                     static_cast<float>(this->totalCount) +
		                   0.5f;

		// Saturated: a float at or past 2^32 has no 32-bit conversion.
		this->lastRate = rate >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(std::trunc(rate));

		return this->lastRate;
	}

	void RateCalculator::RemoveOldData(uint64_t nowMs)
	{
		if (
		  !this->oldestItemStartTime.has_value() || this->oldestItemIndex < 0 ||
		  this->newestItemIndex < 0)
		{
			return;
		}

		// May wrap when `nowMs` is below the window size; wrap-around order still places it before
		// the oldest slice.
		const uint64_t windowStart = nowMs - this->windowSizeMs;

		if (IsTimeLower(windowStart, *this->oldestItemStartTime))
		{
			return;
		}

		// Everything is outside the window.
		if (
		  this->newestItemStartTime.has_value() &&
		  !IsTimeLower(windowStart, *this->newestItemStartTime))
		{
			Reset();

			return;
		}

		// A slice starting exactly at `windowStart` expires too: at 5000 with a 1000 ms window,
		// 4000 goes and 4001 stays. The newest slice is inside the window, so the loop ends there
		// at the latest.
		while (IsTimeLowerOrEqual(*this->oldestItemStartTime, windowStart))
		{
			auto& oldest = this->buffer[this->oldestItemIndex];

			this->totalCount -= oldest.count;
			oldest = {};

			this->oldestItemIndex     = (this->oldestItemIndex + 1) % this->windowItems;
			this->oldestItemStartTime = this->buffer[this->oldestItemIndex].time;
		}
	}

	void RateCalculator::Reset()
	{
		std::fill(this->buffer.begin(), this->buffer.end(), BufferItem{});

		this->newestItemStartTime.reset();
		this->newestItemIndex = -1;
		this->oldestItemStartTime.reset();
		this->oldestItemIndex = -1;
		this->totalCount      = 0u;
		this->lastRate        = 0u;
		this->lastTime.reset();
	}
} // namespace RTC
