// Judges whether the path is overused by comparing a scaled delay offset with a threshold.
// DetectUsage() reports overuse only once the excess has lasted and is not shrinking, while
// underuse and normal take effect at once. When the experiment is on, the threshold then follows
// the size of the offset, so calls must come in time order. The verdict persists between calls.
#define QV_CLASS "webrtc::OveruseDetector"

#include "webrtc/bwe/OveruseDetector.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace webrtc
{
	namespace
	{
		constexpr std::string_view AdaptiveThresholdExperiment{ "WebRTC-AdaptiveBweThreshold" };
		constexpr std::string_view EnabledPrefix{ "Enabled" };
		constexpr std::string_view DisabledPrefix{ "Disabled" };
		// "Enabled-" and at least "x,y".
		constexpr size_t MinExperimentLength{ 10u };
	} // namespace

	bool AdaptiveThresholdEnabled(const WebRtcKeyValueConfig& config)
	{
		const std::string value = config.GetValue(AdaptiveThresholdExperiment);

		// Searching backwards from position 0 can match only at the start, which makes this a
		// prefix test.
		return !(value.size() >= DisabledPrefix.size() && value.rfind(DisabledPrefix, 0) == 0);
	}

	OveruseDetector::OveruseDetector(const WebRtcKeyValueConfig* config)
	    : inExperiment(AdaptiveThresholdEnabled(*config))
	{
		if (!this->inExperiment)
		{
			return;
		}

		// Overuse is then reported after 10 ms above the threshold instead of 100 ms.
		this->overusingTimeThreshold = OverUsingTimeThreshold;

		// "Enabled-<k_up>,<k_down>".
		const std::string value = config->GetValue(AdaptiveThresholdExperiment);

		if (value.size() >= MinExperimentLength && value.rfind(EnabledPrefix, 0) == 0)
		{
			double up{ 0.0 };
			double down{ 0.0 };

			// Skips the prefix and its separator. Both gains must parse, otherwise the defaults
			// stay.
			if (std::sscanf(value.c_str() + EnabledPrefix.size() + 1, "%lf,%lf", &up, &down) == 2)
			{
				this->kUp   = up;
				this->kDown = down;
			}
		}
	}

	BandwidthUsageState
	OveruseDetector::DetectUsage(double offset, double tsDelta, int numOfDeltas, int64_t nowMs)
	{
		if (numOfDeltas < 2)
		{
			return BandwidthUsageState::Normal;
		}

		// The factor grows with the deltas seen, up to 60: an offset of 0.5 gives 15 after 30
		// deltas and 30 from 60 on.
		const double T = std::min(numOfDeltas, MinNumDeltas) * offset;

		if (T > this->threshold)
		{
			if (this->timeOverUsing == -1)
			{
				// Assume that the delay went over the threshold half way through the delta.
				this->timeOverUsing = tsDelta / 2;
			}
			else
			{
				this->timeOverUsing += tsDelta;
			}

			++this->overuseCounter;

			// With send deltas of 5 ms and a limit of 10, the time runs 2.5, 7.5, 12.5, so the
			// third delta can trigger. Until then the previous verdict stands.
			if (
			  this->timeOverUsing > this->overusingTimeThreshold && this->overuseCounter > 1 &&
			  offset >= this->prevOffset)
			{
				// Zero rather than -1: the excess goes on, so the next delta counts in full, not
				// by half.
				this->timeOverUsing  = 0;
				this->overuseCounter = 0;
				this->hypothesis     = BandwidthUsageState::Overusing;
			}
		}
		else if (T < -this->threshold)
		{
			this->timeOverUsing  = -1;
			this->overuseCounter = 0;
			this->hypothesis     = BandwidthUsageState::Underusing;
		}
		else
		{
			this->timeOverUsing  = -1;
			this->overuseCounter = 0;
			this->hypothesis     = BandwidthUsageState::Normal;
		}

		this->prevOffset = offset;

		if (this->inExperiment)
		{
			// Adapts after the comparison, so this verdict used the old threshold.
			UpdateThreshold(T, nowMs);
		}

		return this->hypothesis;
	}

	void OveruseDetector::UpdateThreshold(double modifiedOffset, int64_t nowMs)
	{
		if (this->lastUpdateMs == -1)
		{
			this->lastUpdateMs = nowMs;
		}

		// A spike (a sudden capacity drop, say) must not move the threshold.
		if (std::fabs(modifiedOffset) > this->threshold + MaxAdaptOffsetMs)
		{
			// Moving the time on keeps the spike's duration out of the next step.
			this->lastUpdateMs = nowMs;

			return;
		}

		const double k        = std::fabs(modifiedOffset) < this->threshold ? this->kDown : this->kUp;
		const int64_t deltaMs = std::min(nowMs - this->lastUpdateMs, MaxTimeDeltaMs);

		// From 12.5 with an offset of 20 over 50 ms, the default kUp adds 0.0087 * 7.5 * 50 =
		// 3.26.
		this->threshold +=
		  k * (std::fabs(modifiedOffset) - this->threshold) * static_cast<double>(deltaMs);
		this->threshold    = std::clamp(this->threshold, 6.0, 600.0);
		this->lastUpdateMs = nowMs;
	}
} // namespace webrtc
