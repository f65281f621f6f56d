/*
 * Scales a target bitrate by a ratio that shrinks at each call while the data in flight exceeds
 * the window and grows back once it doesn't.
 */
#include "webrtc/goog_cc/CongestionWindowPushback.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	CongestionWindowPushback::CongestionWindowPushback(
	  const WebRtcKeyValueConfig* trials, uint32_t minPushbackTargetBps_)
	    : addPacing(KeyIsEnabled(*trials, "WebRTC-AddPacingToCongestionWindowPushback")),
	      minPushbackTargetBps(minPushbackTargetBps_)
	{
	}

	// The ratio moves per call, not per unit of time. At a fill of 1.6, a ratio of 1.0 drops to
	// 0.9 and 100,000 bps becomes 90,000.
	uint32_t CongestionWindowPushback::AdjustTarget(uint32_t bitrateBps)
	{
		if (!this->dataWindow || this->dataWindow->IsZero())
		{
			return bitrateBps;
		}

		const int64_t totalBytes =
		  this->outstandingBytes + (this->addPacing ? this->pacingQueueBytes : 0);
		const double fillRatio =
		  static_cast<double>(totalBytes) / static_cast<double>(this->dataWindow->bytes());

		if (fillRatio > 1.5)
		{
			this->encodingRateRatio *= 0.9;
		}
		else if (fillRatio > 1.0)
		{
			this->encodingRateRatio *= 0.95;
		}
		else if (fillRatio < 0.1)
		{
			this->encodingRateRatio = 1.0;
		}
		else
		{
			this->encodingRateRatio = std::min(this->encodingRateRatio * 1.05, 1.0);
		}

		// The ratio is within (0, 1]: the product fits.
		const auto adjustedTarget =
		  static_cast<uint32_t>(std::trunc(static_cast<double>(bitrateBps) * this->encodingRateRatio));

		if (adjustedTarget < this->minPushbackTargetBps)
		{
			// The minimum never raises the input: with a minimum of 30,000, a target of 20,000 bps
			// stays 20,000.
			return std::min(bitrateBps, this->minPushbackTargetBps);
		}

		return adjustedTarget;
	}
} // namespace webrtc
