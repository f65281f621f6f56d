// Tracks an amount of bytes and calls onLow when it falls from above the low threshold to it or
// below.
#define QV_CLASS "RTC::SCTP::ThresholdWatcher"

#include "RTC/SCTP/tx/ThresholdWatcher.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void ThresholdWatcher::Decrease(size_t bytes)
		{
			QV_ASSERT(
			  bytes <= this->value,
			  "bytes (%zu) must be smaller or equal than this->value (%zu)",
			  bytes,
			  this->value);

			const bool wasAbove = this->value > this->lowThreshold;

			this->value -= bytes;

			if (wasAbove && this->value <= this->lowThreshold)
			{
				this->onLow();
			}
		}

		void ThresholdWatcher::ChangeLowThreshold(size_t newLowThreshold)
		{
			// Raising the threshold can also cross the amount: at 80 bytes, going from 50 to 100
			// calls onLow.
			if (this->value > this->lowThreshold && this->value <= newLowThreshold)
			{
				this->onLow();
			}

			this->lowThreshold = newLowThreshold;
		}
	} // namespace SCTP
} // namespace RTC
