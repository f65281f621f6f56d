// Keeps a peak and its time and derives each lower value from them, so the fall depends on elapsed
// time, not on how often Update() runs.
#define QV_CLASS "RTC::TrendCalculator"

#include "RTC/congestion/TrendCalculator.hpp"
#include <algorithm>

namespace RTC
{
	TrendCalculator::TrendCalculator(float decreaseFactor_) : decreaseFactor(decreaseFactor_)
	{
	}

	void TrendCalculator::Update(uint32_t value_, uint64_t nowMs)
	{
		// The test is against the decayed value, so a rise that stays below the old peak still
		// starts a new one.
		if (this->value == 0u || value_ >= this->value)
		{
			Reset(value_, nowMs);

			return;
		}

		const uint64_t elapsedMs = nowMs - this->highestValueUpdatedAtMs;
		// In double: a long fall exceeds 32 bits.
		const double subtraction = static_cast<double>(this->highestValue) *
		                           static_cast<double>(this->decreaseFactor) *
		                           (static_cast<double>(elapsedMs) / 1000.0);
		const double highest = static_cast<double>(this->highestValue);
		uint32_t computed    = value_;

		// A peak of 1000000 at factor 0.05 gives 900000 after 2000 ms; from about 20 s on, this
		// guard prevents an unsigned wrap.
		if (highest > subtraction)
		{
			// Truncated like the subtraction itself.
			computed = this->highestValue - static_cast<uint32_t>(subtraction);
		}

		this->value = std::max(value_, computed);
	}

	void TrendCalculator::Reset(uint32_t value_, uint64_t nowMs)
	{
		this->value                   = value_;
		this->highestValue            = value_;
		this->highestValueUpdatedAtMs = nowMs;
	}
} // namespace RTC
