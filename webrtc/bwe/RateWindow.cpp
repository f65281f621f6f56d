/*
 * Keeps counts in a ring with one bucket per millisecond and a running total, so a rate needs no
 * scan. oldestIndex is the bucket of oldestTime, and the two must move together while samples
 * remain. Update() and Rate() both expire old buckets first.
 */
#include "webrtc/bwe/RateWindow.hpp"
#include "webrtc/api/units/UnitBase.hpp"
#include <algorithm>

namespace webrtc
{
	RateWindow::RateWindow(int64_t maxWindowSizeMs_, float scale_)
	    : buckets(static_cast<size_t>(maxWindowSizeMs_)), scale(scale_),
	      maxWindowSizeMs(maxWindowSizeMs_), currentWindowSizeMs(maxWindowSizeMs_)
	{
		Reset();
	}

	void RateWindow::Reset()
	{
		std::fill(this->buckets.begin(), this->buckets.end(), Bucket{});

		this->accumulatedCount    = 0u;
		this->numSamples          = 0;
		// This value marks the window as not started, which IsInitialized() tests for.
		this->oldestTime          = -this->maxWindowSizeMs;
		this->oldestIndex         = 0;
		this->currentWindowSizeMs = this->maxWindowSizeMs;
	}

	void RateWindow::Update(uint64_t count, int64_t nowMs)
	{
		if (nowMs < this->oldestTime)
		{
			return;
		}

		EraseOld(nowMs);

		if (!IsInitialized())
		{
			this->oldestTime = nowMs;
		}

		// Within the window after erasing, so the offset is below the bucket count.
		const int64_t offset = nowMs - this->oldestTime;
		// Wraps round the ring: index 990 plus an offset of 20 in 1000 buckets lands in bucket 10.
		const auto index = static_cast<size_t>((this->oldestIndex + offset) % this->maxWindowSizeMs);

		this->buckets[index].sum += count;
		this->buckets[index].samples += 1;
		this->accumulatedCount += count;
		this->numSamples += 1;
	}

	std::optional<int64_t> RateWindow::Rate(int64_t nowMs)
	{
		EraseOld(nowMs);

		// Counts both ends. Before the window has filled, this is the shorter time covered so far,
		// so an early rate is not diluted.
		const int64_t activeWindowSize = nowMs - this->oldestTime + 1;

		if (
		  this->numSamples == 0 || activeWindowSize <= 1 ||
		  (this->numSamples <= 1 && activeWindowSize < this->currentWindowSizeMs))
		{
			return std::nullopt;
		}

		const float scaleOverWindow = this->scale / static_cast<float>(activeWindowSize);
		const float rate = scaleOverWindow * static_cast<float>(this->accumulatedCount) + 0.5f;

		return unit_arithmetic::FromDouble(static_cast<double>(rate));
	}

	void RateWindow::EraseOld(int64_t nowMs)
	{
		if (!IsInitialized())
		{
			return;
		}

		// A window of 1000 ms at time 5000 covers 4001 to 5000.
		const int64_t newOldestTime = nowMs - this->currentWindowSizeMs + 1;

		if (newOldestTime <= this->oldestTime)
		{
			return;
		}

		while (this->numSamples > 0 && this->oldestTime < newOldestTime)
		{
			auto& bucket = this->buckets[static_cast<size_t>(this->oldestIndex)];

			this->accumulatedCount -= bucket.sum;
			this->numSamples -= bucket.samples;
			bucket = Bucket{};

			if (++this->oldestIndex >= this->maxWindowSizeMs)
			{
				this->oldestIndex = 0;
			}

			++this->oldestTime;
		}

		// The loop may stop early once no samples remain. All buckets are then empty, so the time
		// can jump without moving the index.
		this->oldestTime = newOldestTime;
	}
} // namespace webrtc
