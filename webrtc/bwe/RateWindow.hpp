#ifndef QUORVENAL_WEBRTC_BWE_RATE_WINDOW_HPP
#define QUORVENAL_WEBRTC_BWE_RATE_WINDOW_HPP

#include <cstdint>
#include <optional>
#include <vector>

namespace webrtc
{
	// A rate over a sliding window of one-millisecond buckets. With byte counts and scale 8000 it
	// gives bits per second.
	class RateWindow
	{
	 public:
		RateWindow(int64_t maxWindowSizeMs, float scale);

	 public:
		void Reset();
		// Counts `count` at `nowMs`; a time before the window's oldest is ignored.
		void Update(uint64_t count, int64_t nowMs);
		// Nothing before the window holds enough: no sample, one sample over less than the window,
		// or an active window of at most 1 ms.
		std::optional<int64_t> Rate(int64_t nowMs);

	 private:
		bool IsInitialized() const
		{
			return this->oldestTime != -this->maxWindowSizeMs;
		}
		void EraseOld(int64_t nowMs);

	 private:
		struct Bucket
		{
			uint64_t sum{ 0u };
			int64_t samples{ 0 };
		};

	 private:
		std::vector<Bucket> buckets;
		uint64_t accumulatedCount{ 0u };
		int64_t numSamples{ 0 };
		int64_t oldestTime{ 0 };
		int64_t oldestIndex{ 0 };
		const float scale;
		const int64_t maxWindowSizeMs;
		int64_t currentWindowSizeMs;
	};
} // namespace webrtc

#endif
