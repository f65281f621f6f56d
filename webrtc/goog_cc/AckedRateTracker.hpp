#ifndef QUORVENAL_WEBRTC_GOOG_CC_ACKED_RATE_TRACKER_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_ACKED_RATE_TRACKER_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/goog_cc/BitrateEstimator.hpp"
#include <memory>
#include <optional>
#include <vector>

namespace webrtc
{
	// The rate that the receiver acknowledged in transport-wide feedback.
	class AckedRateTracker
	{
	 public:
		explicit AckedRateTracker(const WebRtcKeyValueConfig* trials);
		explicit AckedRateTracker(std::unique_ptr<BitrateEstimator> estimator);

	 public:
		// Received results in receive-time order.
		void OnResults(const std::vector<DeliveryResult>& results);
		std::optional<DataRate> CurrentEstimate() const
		{
			return this->estimator->CurrentEstimate();
		}
		void SetAlr(bool inAlr_)
		{
			this->inAlr = inAlr_;
		}
		// The first packet sent after this time announces a rate jump to the estimator.
		void SetAlrEndedTime(TimePoint alrEndedTime_)
		{
			this->alrEndedTime = alrEndedTime_;
		}

	 private:
		std::unique_ptr<BitrateEstimator> estimator;
		std::optional<TimePoint> alrEndedTime;
		bool inAlr{ false };
	};
} // namespace webrtc

#endif
