#ifndef QUORVENAL_RTC_RTP_RATE_CALCULATOR_HPP
#define QUORVENAL_RTC_RTP_RATE_CALCULATOR_HPP

#include <cstdint>
#include <optional>
#include <vector>

namespace RTC
{
	// Amount per sliding time window, kept in a ring of equal time slices. With sizes in bytes and
	// scale 8000 it gives bits per second. Times are monotonic milliseconds compared in 64-bit
	// wrap-around order.
	class RateCalculator
	{
	 public:
		static constexpr uint64_t DefaultWindowSizeMs{ 1000u };
		static constexpr float DefaultBpsScale{ 8000.0f };
		static constexpr uint16_t DefaultWindowItems{ 100u };

	 public:
		explicit RateCalculator(
		  uint64_t windowSizeMs = DefaultWindowSizeMs,
		  float scale           = DefaultBpsScale,
		  uint16_t windowItems  = DefaultWindowItems);

	 public:
		void Update(uint64_t size, uint64_t nowMs);
		uint32_t GetRate(uint64_t nowMs);
		uint64_t GetBytes() const
		{
			return this->bytes;
		}

	 private:
		struct BufferItem
		{
			uint64_t count{ 0u };
			uint64_t time{ 0u };
		};

	 private:
		void RemoveOldData(uint64_t nowMs);
		void Reset();

	 private:
		uint64_t windowSizeMs;
		float scale;
		uint16_t windowItems;
		uint64_t itemSizeMs;
		std::vector<BufferItem> buffer;
		std::optional<uint64_t> newestItemStartTime;
		int32_t newestItemIndex{ -1 };
		std::optional<uint64_t> oldestItemStartTime;
		int32_t oldestItemIndex{ -1 };
		uint64_t totalCount{ 0u };
		uint64_t bytes{ 0u };
		uint32_t lastRate{ 0u };
		std::optional<uint64_t> lastTime;
	};
} // namespace RTC

#endif
