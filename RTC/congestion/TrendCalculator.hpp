#ifndef QUORVENAL_RTC_CONGESTION_TREND_CALCULATOR_HPP
#define QUORVENAL_RTC_CONGESTION_TREND_CALCULATOR_HPP

#include <cstdint>

namespace RTC
{
	// Follows a value upwards at once and downwards slowly: below the last peak it falls by
	// `decreaseFactor` of that peak per second, never below the value given.
	class TrendCalculator
	{
	 public:
		static constexpr float DefaultDecreaseFactor{ 0.05f };

	 public:
		explicit TrendCalculator(float decreaseFactor = DefaultDecreaseFactor);

	 public:
		uint32_t GetValue() const
		{
			return this->value;
		}
		void Update(uint32_t value, uint64_t nowMs);
		void Reset(uint32_t value, uint64_t nowMs);

	 private:
		float decreaseFactor;
		uint32_t value{ 0u };
		uint32_t highestValue{ 0u };
		uint64_t highestValueUpdatedAtMs{ 0u };
	};
} // namespace RTC

#endif
