// Combines the newest target with the network state and reports the result only when it differs
// from the last report.
#define QV_CLASS "webrtc::CongestionControlHandler"

#include "webrtc/transport/CongestionControlHandler.hpp"
#include "core/Logger.hpp"

namespace webrtc
{
	std::optional<TargetRate> CongestionControlHandler::GetUpdate()
	{
		if (!this->lastIncoming)
		{
			return std::nullopt;
		}

		TargetRate candidate = *this->lastIncoming;
		bool paused{ false };

		if (!this->networkAvailable)
		{
			candidate.rate = DataRate::Zero();
			paused         = true;
		}

		// Compares with what was last reported, not last received, so small skipped steps cannot
		// hide a change. At rate zero, loss and round trip are ignored, so an outage gives a
		// single report.
		const bool report =
		  !this->lastReported || candidate.rate != this->lastReported->rate ||
		  (!candidate.rate.IsZero() && (candidate.link.loss_ratio != this->lastReported->link.loss_ratio ||
		                                candidate.link.rtt != this->lastReported->link.rtt));

		if (!report)
		{
			return std::nullopt;
		}

		if (paused != this->pausedInLastReport)
		{
			QV_DEBUG_TAG(
			  bwe, "Bitrate estimate state changed, BWE: %s", ToString(this->lastIncoming->rate).c_str());
		}

		this->pausedInLastReport = paused;
		this->lastReported       = candidate;

		return candidate;
	}
} // namespace webrtc
