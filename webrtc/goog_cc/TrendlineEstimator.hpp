#ifndef QUORVENAL_WEBRTC_GOOG_CC_TRENDLINE_ESTIMATOR_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_TRENDLINE_ESTIMATOR_HPP

#include "webrtc/bwe/BandwidthUsageState.hpp"
#include <array>
#include <cstddef>
#include <cstdint>

namespace webrtc
{
	// Judges from the inter-group delay deltas whether the path's queues grow.
	class DelayIncreaseDetectorInterface
	{
	 public:
		virtual ~DelayIncreaseDetectorInterface() = default;

	 public:
		virtual void OnDeltas(
		  double recvDeltaMs,
		  double sendDeltaMs,
		  int64_t sendTimeMs,
		  int64_t arrivalTimeMs,
		  bool calculatedDeltas)                     = 0;
		virtual BandwidthUsageState GetUsage() const = 0;
	};

	// The least-squares slope of the smoothed accumulated delay over the last 20 groups, scaled
	// and compared with an adaptive threshold.
	class TrendlineEstimator : public DelayIncreaseDetectorInterface
	{
	 public:
		static constexpr size_t WindowSize{ 20u };
		static constexpr double SmoothingCoefficient{ 0.9 };
		static constexpr double ThresholdGain{ 4.0 };
		static constexpr int32_t MaxDeltaCount{ 1000 };
		// The trend counts fully once this many deltas were seen.
		static constexpr int32_t MinNumDeltas{ 60 };
		static constexpr double MaxAdaptOffsetMs{ 15.0 };
		static constexpr int64_t MaxTimeDeltaMs{ 100 };

	 public:
		void OnDeltas(
		  double recvDeltaMs,
		  double sendDeltaMs,
		  int64_t sendTimeMs,
		  int64_t arrivalTimeMs,
		  bool calculatedDeltas) override;
		BandwidthUsageState GetUsage() const override
		{
			return this->usage;
		}
		double GetThreshold() const
		{
			return this->threshold;
		}
		double GetTrend() const
		{
			return this->prevTrend;
		}

	 private:
		struct PacketTiming
		{
			double arrivalTimeMs{ 0.0 };
			double smoothedDelayMs{ 0.0 };
			double rawDelayMs{ 0.0 };
		};

	 private:
		void UpdateTrendline(double recvDeltaMs, double sendDeltaMs, int64_t arrivalTimeMs);
		// The slope over the full window, or the previous trend when it has no spread in time.
		double LinearFitSlope() const;
		void Detect(double trend, double tsDelta, int64_t nowMs);
		void UpdateThreshold(double modifiedTrend, int64_t nowMs);

	 private:
		int32_t deltaCount{ 0 };
		int64_t firstArrivalTimeMs{ -1 };
		double accumulatedDelay{ 0.0 };
		double smoothedDelay{ 0.0 };
		// The last WindowSize samples, oldest at `historyStart`.
		std::array<PacketTiming, WindowSize> history{};
		size_t historyStart{ 0u };
		size_t historySize{ 0u };
		double kUp{ 0.0087 };
		double kDown{ 0.039 };
		double overusingTimeThreshold{ 10.0 };
		double threshold{ 12.5 };
		int64_t lastUpdateMs{ -1 };
		double prevTrend{ 0.0 };
		double timeOverUsing{ -1.0 };
		int32_t overuseCounter{ 0 };
		BandwidthUsageState usage{ BandwidthUsageState::Normal };
	};
} // namespace webrtc

#endif
