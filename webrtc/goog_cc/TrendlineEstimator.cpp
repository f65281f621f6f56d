/*
 * Detects growing or draining queues from how packet groups spread out or bunch up between sending
 * and arrival. Each valid pair of deltas adds to an accumulated delay, which is smoothed and
 * stored in a ring of samples. Once the ring is full, a line fitted through it gives the trend,
 * and Detect() compares the scaled trend with a threshold to set the usage state. The threshold
 * then adapts to the trend just seen, so samples must arrive in order and the result depends on
 * earlier ones.
 */
#include "webrtc/goog_cc/TrendlineEstimator.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	void TrendlineEstimator::OnDeltas(
	  double recvDeltaMs,
	  double sendDeltaMs,
	  int64_t /*sendTimeMs*/,
	  int64_t arrivalTimeMs,
	  bool calculatedDeltas)
	{
		if (calculatedDeltas)
		{
			UpdateTrendline(recvDeltaMs, sendDeltaMs, arrivalTimeMs);
		}
	}

	void
	TrendlineEstimator::UpdateTrendline(double recvDeltaMs, double sendDeltaMs, int64_t arrivalTimeMs)
	{
		// Positive when groups arrive further apart than they were sent: 25 ms against 20 ms adds
		// 5 ms of queueing delay.
		const double deltaMs = recvDeltaMs - sendDeltaMs;

		this->deltaCount = std::min(this->deltaCount + 1, MaxDeltaCount);

		if (this->firstArrivalTimeMs == -1)
		{
			// Times are kept relative to the first arrival, which keeps the numbers in the fit
			// small.
			this->firstArrivalTimeMs = arrivalTimeMs;
		}

		this->accumulatedDelay += deltaMs;
		this->smoothedDelay = SmoothingCoefficient * this->smoothedDelay +
		                      (1.0 - SmoothingCoefficient) * this->accumulatedDelay;

		const PacketTiming timing{ static_cast<double>(arrivalTimeMs - this->firstArrivalTimeMs),
			                         this->smoothedDelay,
			                         this->accumulatedDelay };

		if (this->historySize < WindowSize)
		{
			this->history[(this->historyStart + this->historySize) % WindowSize] = timing;
			++this->historySize;
		}
		else
		{
			// The oldest goes.
			this->history[this->historyStart] = timing;
			this->historyStart                = (this->historyStart + 1u) % WindowSize;
		}

		// Until the ring fills, prevTrend is still 0, so the state stays normal.
		double trend = this->prevTrend;

		if (this->historySize == WindowSize)
		{
			trend = LinearFitSlope();
		}

		Detect(trend, sendDeltaMs, arrivalTimeMs);
	}

	double TrendlineEstimator::LinearFitSlope() const
	{
		double sumX{ 0.0 };
		double sumY{ 0.0 };

		// Storage order does not matter to the sums, but the ring must be full, since the means
		// divide by WindowSize.
		for (const auto& timing : this->history)
		{
			sumX += timing.arrivalTimeMs;
			sumY += timing.smoothedDelayMs;
		}

		const double meanX = sumX / static_cast<double>(WindowSize);
		const double meanY = sumY / static_cast<double>(WindowSize);
		double numerator{ 0.0 };
		double denominator{ 0.0 };

		for (const auto& timing : this->history)
		{
			const double x = timing.arrivalTimeMs - meanX;

			numerator += x * (timing.smoothedDelayMs - meanY);
			denominator += x * x;
		}

		// Happens when the samples share one arrival time, where a slope is undefined.
		if (denominator == 0.0)
		{
			return this->prevTrend;
		}

		return numerator / denominator;
	}

	void TrendlineEstimator::Detect(double trend, double tsDelta, int64_t nowMs)
	{
		if (this->deltaCount < 2)
		{
			this->usage = BandwidthUsageState::Normal;

			return;
		}

		// Few deltas weaken the trend: a slope of 0.06 gives 60 * 0.06 * 4 = 14.4 after 60 deltas
		// but 4.8 after 20, against a starting threshold of 12.5.
		const double modifiedTrend =
		  static_cast<double>(std::min(this->deltaCount, MinNumDeltas)) * trend * ThresholdGain;

		if (modifiedTrend > this->threshold)
		{
			if (this->timeOverUsing == -1.0)
			{
				// Assume the overuse started half a send delta ago.
				this->timeOverUsing = tsDelta / 2.0;
			}
			else
			{
				this->timeOverUsing += tsDelta;
			}

			++this->overuseCounter;

			// Overuse must last, repeat and not be easing. Send deltas of 8 ms count 4 and then 12
			// ms, so the second one can signal. Until then the previous state stands.
			if (
			  this->timeOverUsing > this->overusingTimeThreshold && this->overuseCounter > 1 &&
			  trend >= this->prevTrend)
			{
				this->timeOverUsing  = 0.0;
				this->overuseCounter = 0;
				this->usage          = BandwidthUsageState::Overusing;
			}
		}
		else
		{
			this->timeOverUsing  = -1.0;
			this->overuseCounter = 0;
			this->usage          = modifiedTrend < -this->threshold ? BandwidthUsageState::Underusing
			                                                        : BandwidthUsageState::Normal;
		}

		// Stored after the comparison above, which needs the trend of the previous call.
		this->prevTrend = trend;

		UpdateThreshold(modifiedTrend, nowMs);
	}

	void TrendlineEstimator::UpdateThreshold(double modifiedTrend, int64_t nowMs)
	{
		if (this->lastUpdateMs == -1)
		{
			this->lastUpdateMs = nowMs;
		}

		const double magnitude = std::fabs(modifiedTrend);

		// A spike (a route change, a burst) must not drag the threshold along.
		if (magnitude > this->threshold + MaxAdaptOffsetMs)
		{
			// The time still advances, so the skipped span is not charged to the next update.
			this->lastUpdateMs = nowMs;

			return;
		}

		const double k            = magnitude < this->threshold ? this->kDown : this->kUp;
		// Bounds the step after a pause in the samples.
		const int64_t timeDeltaMs = std::min(nowMs - this->lastUpdateMs, MaxTimeDeltaMs);

		this->threshold += k * (magnitude - this->threshold) * static_cast<double>(timeDeltaMs);
		// The clamp also catches overshoot: from 12.5 with magnitude 2 after 20 ms, the step is
		// 0.039 * -10.5 * 20 = -8.19, and 4.31 becomes 6.
		this->threshold    = std::clamp(this->threshold, 6.0, 600.0);
		this->lastUpdateMs = nowMs;
	}
} // namespace webrtc
