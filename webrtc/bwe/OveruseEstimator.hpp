#ifndef QUORVENAL_WEBRTC_BWE_OVERUSE_ESTIMATOR_HPP
#define QUORVENAL_WEBRTC_BWE_OVERUSE_ESTIMATOR_HPP

#include "webrtc/bwe/BandwidthUsageState.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>

namespace webrtc
{
	struct OveruseEstimatorOptions
	{
		double initial_slope{ 8.0 / 512.0 };
		double initial_offset{ 0.0 };
		double initial_e[2][2]{ { 100.0, 0.0 }, { 0.0, 1e-1 } };
		double initial_process_noise[2]{ 1e-13, 1e-3 };
		double initial_avg_noise{ 0.0 };
		double initial_var_noise{ 50.0 };
	};

	// A two-state Kalman filter (slope: time per byte, offset: queueing delay in ms) over the
	// group deltas of InterArrival.
	class OveruseEstimator
	{
	 public:
		static constexpr uint16_t MaxNumDeltas{ 1000u };
		static constexpr size_t MinFramePeriodHistoryLength{ 60u };
		static constexpr int DeltaCounterMax{ 1000 };

	 public:
		explicit OveruseEstimator(const OveruseEstimatorOptions& options);

	 public:
		// One filter step: arrival delta (ms), send delta (ms), size delta (bytes) and the
		// detector's current verdict.
		void
		Update(int64_t tDelta, double tsDelta, int sizeDelta, BandwidthUsageState currentHypothesis);

		// The queueing-delay offset (ms).
		double offset() const
		{
			return this->offsetMs;
		}

		double GetVarNoise() const
		{
			return this->varNoise;
		}

		// The number of deltas seen, at most 1000.
		uint16_t num_of_deltas() const
		{
			return this->numOfDeltas;
		}

	 private:
		double UpdateMinFramePeriod(double tsDelta);
		void UpdateNoiseEstimate(double residual, double tsDelta, bool stableState);

	 private:
		const OveruseEstimatorOptions options;
		uint16_t numOfDeltas{ 0u };
		double slope;
		double offsetMs;
		double prevOffset;
		double e[2][2];
		double processNoise[2];
		double avgNoise;
		double varNoise;
		std::deque<double> tsDeltaHist;
	};
} // namespace webrtc

#endif
