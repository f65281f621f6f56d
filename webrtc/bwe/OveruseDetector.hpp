#ifndef QUORVENAL_WEBRTC_BWE_OVERUSE_DETECTOR_HPP
#define QUORVENAL_WEBRTC_BWE_OVERUSE_DETECTOR_HPP

#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/bwe/BandwidthUsageState.hpp"
#include <cstdint>

namespace webrtc
{
	// Whether "WebRTC-AdaptiveBweThreshold" leaves the adaptive threshold on (it does unless the
	// trial's value begins with "Disabled").
	bool AdaptiveThresholdEnabled(const WebRtcKeyValueConfig& config);

	// Compares the scaled queueing-delay offset with an (adaptive) threshold.
	class OveruseDetector
	{
	 public:
		static constexpr double MaxAdaptOffsetMs{ 15.0 };
		static constexpr double OverUsingTimeThreshold{ 10.0 };
		static constexpr int MinNumDeltas{ 60 };
		static constexpr int64_t MaxTimeDeltaMs{ 100 };

	 public:
		explicit OveruseDetector(const WebRtcKeyValueConfig* config);
		virtual ~OveruseDetector() = default;

	 public:
		// The verdict for the estimator's offset after a delta with send delta tsDelta (ms).
		BandwidthUsageState DetectUsage(double offset, double tsDelta, int numOfDeltas, int64_t nowMs);
		BandwidthUsageState State() const
		{
			return this->hypothesis;
		}
		double GetThreshold() const
		{
			return this->threshold;
		}

	 private:
		void UpdateThreshold(double modifiedOffset, int64_t nowMs);

	 private:
		bool inExperiment;
		double kUp{ 0.0087 };
		double kDown{ 0.039 };
		double overusingTimeThreshold{ 100.0 };
		double threshold{ 12.5 };
		int64_t lastUpdateMs{ -1 };
		double prevOffset{ 0.0 };
		double timeOverUsing{ -1.0 };
		int overuseCounter{ 0 };
		BandwidthUsageState hypothesis{ BandwidthUsageState::Normal };
	};
} // namespace webrtc

#endif
