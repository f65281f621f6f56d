#ifndef QUORVENAL_WEBRTC_GOOG_CC_BITRATE_ESTIMATOR_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_BITRATE_ESTIMATOR_HPP

#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/DataAmount.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include <cstdint>
#include <optional>

namespace webrtc
{
	// The acknowledged throughput: bytes per receive-time window, smoothed by a Bayesian filter
	// whose sample uncertainty grows with the distance from the estimate.
	class BitrateEstimator
	{
	 public:
		explicit BitrateEstimator(const WebRtcKeyValueConfig* trials);
		virtual ~BitrateEstimator() = default;

	 public:
		virtual void AddSample(TimePoint at, DataAmount amount, bool inAlr);
		virtual std::optional<DataRate> CurrentEstimate() const;
		// A rate change is coming (ALR ended): trust the next samples more.
		virtual void ExpectRateJump();
		float GetVariance() const
		{
			return this->bitrateEstimateVariance;
		}
		int64_t GetWindowBytes() const
		{
			return this->sum;
		}

	 private:
		// kbps of the window that closes with this sample, or a negative value.
		float UpdateWindow(int64_t nowMs, int64_t bytes, int64_t rateWindowMs);

	 private:
		int initialWindowMs{ 500 };
		int noninitialWindowMs{ 150 };
		double uncertaintyScale{ 10.0 };
		double uncertaintyScaleInAlr{ 10.0 };
		DataRate uncertaintySymmetryCap;
		DataRate estimateFloor;
		// 64-bit: a receive time that stops moving never closes the window.
		int64_t sum{ 0 };
		int64_t currentWindowMs{ 0 };
		int64_t prevTimeMs{ -1 };
		// kbps; negative: none.
		float bitrateEstimateKbps{ -1.0f };
		float bitrateEstimateVariance{ 50.0f };
	};
} // namespace webrtc

#endif
