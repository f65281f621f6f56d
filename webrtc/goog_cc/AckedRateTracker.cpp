/*
 * Feeds acknowledged packets one by one to a bitrate estimator, and warns it once when the first
 * packet sent after the end of ALR appears.
 */
#include "webrtc/goog_cc/AckedRateTracker.hpp"
#include <utility>

namespace webrtc
{
	AckedRateTracker::AckedRateTracker(const WebRtcKeyValueConfig* trials)
	    : estimator(std::make_unique<BitrateEstimator>(trials))
	{
	}

	AckedRateTracker::AckedRateTracker(std::unique_ptr<BitrateEstimator> estimator_)
	    : estimator(std::move(estimator_))
	{
	}

	void AckedRateTracker::OnResults(const std::vector<DeliveryResult>& results)
	{
		for (const auto& result : results)
		{
			if (this->alrEndedTime && result.packet.sent_at > *this->alrEndedTime)
			{
				// Comes before AddSample so that this packet's sample already meets the raised
				// variance.
				this->estimator->ExpectRateJump();
				this->alrEndedTime.reset();
			}

			this->estimator->AddSample(
			  result.received_at, result.packet.size + result.packet.unacked_before, this->inAlr);
		}
	}
} // namespace webrtc
