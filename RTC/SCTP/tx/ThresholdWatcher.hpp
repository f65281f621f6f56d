#ifndef QUORVENAL_RTC_SCTP_THRESHOLD_WATCHER_HPP
#define QUORVENAL_RTC_SCTP_THRESHOLD_WATCHER_HPP

#include <cstddef>
#include <functional>

namespace RTC
{
	namespace SCTP
	{
		// A byte count with a low threshold: the callback runs when the count falls from above the
		// threshold to at or below it (buffered-amount-low events).
		class ThresholdWatcher
		{
		 public:
			ThresholdWatcher(size_t lowThreshold_, std::function<void()> onLow_)
			    : lowThreshold(lowThreshold_), onLow(std::move(onLow_))
			{
			}

		 public:
			void Increase(size_t bytes)
			{
				this->value += bytes;
			}

			void Decrease(size_t bytes);
			void ChangeLowThreshold(size_t newLowThreshold);

			size_t GetValue() const
			{
				return this->value;
			}

			size_t GetThreshold() const
			{
				return this->lowThreshold;
			}

		 private:
			size_t value{ 0u };
			size_t lowThreshold{ 0u };
			std::function<void()> onLow;
		};
	} // namespace SCTP
} // namespace RTC

#endif
