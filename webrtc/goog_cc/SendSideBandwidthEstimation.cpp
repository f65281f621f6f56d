// Computes the send side's target bitrate from loss reports, round-trip times, acknowledged rates
// and a delay-based rate. The inputs are stored in shared fields as they arrive, and a loss report
// that completes a large enough sample also runs UpdateEstimate(), which picks a new rate by one
// of several rules. Whatever the rule, the result goes through CapBitrateToThresholds(), the one
// place that writes currentTarget, which applies the caps and bounds and then feeds the link
// capacity filter. UpdateEstimate() also needs calling as time passes, because the round-trip
// backoff and the feedback timeout react to silence.
#define QV_CLASS "webrtc::SendSideBandwidthEstimation"

#include "webrtc/goog_cc/SendSideBandwidthEstimation.hpp"
#include "core/Logger.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace webrtc
{
	namespace
	{
		constexpr const char* BweLossExperiment{ "WebRTC-BweLossExperiment" };

		// "Enabled-<low>,<high>,<rate threshold kbps>".
		bool ReadBweLossExperimentParameters(
		  const WebRtcKeyValueConfig& trials, float& low, float& high, uint32_t& thresholdKbps)
		{
			const std::string value = trials.GetValue(BweLossExperiment);

			// All three values must match. "Enabled-0.05,0.2" yields 2 and has already written low
			// and high, so the caller passes locals and copies them on success.
			return std::sscanf(value.c_str(), "Enabled-%f,%f,%u", &low, &high, &thresholdKbps) == 3;
		}
	} // namespace

	RttLimitBackoff::RttLimitBackoff(const WebRtcKeyValueConfig& trials)
	{
		FieldTrialParameter<TimeDelta> limitParameter("limit", this->limit);
		FieldTrialParameter<double> fractionParameter("fraction", this->fraction);
		FieldTrialParameter<TimeDelta> intervalParameter("interval", this->interval);
		FieldTrialFlag persistParameter("persist");
		FieldTrialParameter<bool> safeTimeoutParameter("safe_timeout", this->safeTimeout);
		FieldTrialParameter<DataRate> floorParameter("floor", this->floor);

		ParseFieldTrial(
		  { &limitParameter,
		    &fractionParameter,
		    &intervalParameter,
		    &persistParameter,
		    &safeTimeoutParameter,
		    &floorParameter },
		  trials.GetValue("WebRTC-Bwe-MaxRttLimit"));

		// Each parameter was built with the member's default, so a key absent from the trial
		// string copies that default back.
		this->limit       = limitParameter.Get();
		this->fraction    = fractionParameter.Get();
		this->interval    = intervalParameter.Get();
		this->persist     = persistParameter.Get();
		this->safeTimeout = safeTimeoutParameter.Get();
		this->floor       = floorParameter.Get();
	}

	TimeDelta RttLimitBackoff::CorrectedRtt(TimePoint at) const
	{
		// With safeTimeout, the time since the last sent packet is taken off again. Feedback at
		// 1000 ms, last packet at 1400 ms and now 2000 ms give 1000 - 600 = 400 ms of unanswered
		// sending, added to the last measured round trip.
		TimeDelta sinceFeedback = at - this->lastPropagationRttUpdate;

		if (this->safeTimeout)
		{
			// Silence after the last packet sent says nothing about the path.
			sinceFeedback = std::max(sinceFeedback - (at - this->lastPacketSent), TimeDelta::Zero());
		}

		return sinceFeedback + this->lastPropagationRtt;
	}

	LinkCapacityFilter::LinkCapacityFilter(const WebRtcKeyValueConfig& trials)
	{
		FieldTrialParameter<TimeDelta> rateParameter("rate", this->timeConstant);

		ParseFieldTrial({ &rateParameter }, trials.GetValue("WebRTC-Bwe-LinkCapacity"));

		this->timeConstant = rateParameter.Get();
	}

	void LinkCapacityFilter::OnStartingRate(DataRate rate)
	{
		// The timestamp is infinite until the first update or limit; after that a start rate no
		// longer replaces what was learned.
		if (this->lastLinkCapacityUpdate.IsInfinite())
		{
			this->capacityEstimateBps = rate.BitsPerSecAsDouble();
		}
	}

	void
	LinkCapacityFilter::OnRateUpdate(std::optional<DataRate> ackedRate, DataRate target, TimePoint at)
	{
		if (!ackedRate)
		{
			return;
		}

		// The acknowledged rate can briefly exceed what is being targeted, so the target bounds
		// what counts as evidence of capacity.
		const double rateBps = std::min(*ackedRate, target).BitsPerSecAsDouble();

		// A lower rate leaves the estimate alone, since sending little does not prove that the
		// link is slow; lowering is left to Limit().
		if (rateBps > this->capacityEstimateBps)
		{
			const TimeDelta elapsed = at - this->lastLinkCapacityUpdate;
			double alpha{ 0.0 };

			if (elapsed.IsFinite() && this->timeConstant > TimeDelta::Zero())
			{
				// The weight of the old estimate decays with the time since the last update. With
				// a 10 s constant and 1 s elapsed, alpha is about 0.905, so 1 Mbps moves towards 2
				// Mbps as far as about 1.095 Mbps. Without an earlier update alpha stays 0 and the
				// rate is taken whole.
				alpha = std::exp(-(elapsed / this->timeConstant));
			}

			this->capacityEstimateBps = alpha * this->capacityEstimateBps + (1.0 - alpha) * rateBps;
		}

		// Stamped even when the estimate did not rise, so the next rise is weighted by the time
		// since this call and not since the last rise.
		this->lastLinkCapacityUpdate = at;
	}

	void LinkCapacityFilter::Limit(DataRate rate, TimePoint at)
	{
		this->capacityEstimateBps    = std::min(this->capacityEstimateBps, rate.BitsPerSecAsDouble());
		this->lastLinkCapacityUpdate = at;
	}

	// `trials` is dereferenced in the initializer list, so it must not be null.
	SendSideBandwidthEstimation::SendSideBandwidthEstimation(const WebRtcKeyValueConfig* trials)
	    : rttBackoff(*trials), linkCapacity(*trials),
	      feedbackTimeoutEnabled(KeyIsEnabled(*trials, "WebRTC-FeedbackTimeout")),
	      lossBasedControl(*trials)
	{
		if (KeyIsEnabled(*trials, BweLossExperiment))
		{
			float low{ 0.0f };
			float high{ 0.0f };
			uint32_t thresholdKbps{ 0u };

			if (ReadBweLossExperimentParameters(*trials, low, high, thresholdKbps))
			{
				QV_DEBUG_TAG(
				  bwe,
				  "Enabled BweLossExperiment with parameters %f, %f, %d",
				  static_cast<double>(low),
				  static_cast<double>(high),
				  static_cast<int>(std::min<uint32_t>(thresholdKbps, std::numeric_limits<int>::max())));

				this->lowLossThreshold  = low;
				this->highLossThreshold = high;
				this->rateThreshold     = DataRate::KilobitsPerSec(thresholdKbps);
			}
			else
			{
				QV_WARN_TAG(
				  bwe,
				  "Failed to parse parameters for BweLossExperiment experiment from field trial string. "
				  "Using default");
			}
		}
	}

	void SendSideBandwidthEstimation::SetRates(
	  std::optional<DataRate> startRate, DataRate minRate, DataRate maxRate, TimePoint at)
	{
		// Bounds come first because SetSendRate() clamps against them. The capacity filter gets
		// the start rate before SetSendRate() too, as that call may update the filter and thereby
		// close it to start rates.
		SetRateBounds(minRate, maxRate);

		if (startRate)
		{
			this->linkCapacity.OnStartingRate(*startRate);
			SetSendRate(*startRate, at);
		}
	}

	void SendSideBandwidthEstimation::SetRateBounds(DataRate minRate, DataRate maxRate)
	{
		this->minConfiguredRate = std::max(minRate, DefaultMinRate);

		// Zero or an infinite maximum means no configured limit and selects the default. A finite
		// maximum below the minimum is raised to it. The current target is not re-clamped here;
		// that happens at the next capping.
		if (maxRate > DataRate::Zero() && maxRate.IsFinite())
		{
			this->maxConfiguredRate = std::max(this->minConfiguredRate, maxRate);
		}
		else
		{
			this->maxConfiguredRate = DefaultMaxRate;
		}
	}

	void SendSideBandwidthEstimation::SetSendRate(DataRate rate, TimePoint at)
	{
		// A new rate is no longer capped by the old delay-based one.
		this->delayBasedRate = DataRate::Zero();

		// The reset has to precede the capping below, which reads the loss-based rate as one of
		// its caps.
		if (this->lossBasedControl.Enabled() && this->lossBasedControl.AllowsResets())
		{
			this->lossBasedControl.Reset(rate);
		}

		CapBitrateToThresholds(at, rate);
		// Old minimums would otherwise hold the ramp-up near the previous rate for up to a second.
		this->minBitrateHistory.clear();
	}

	void SendSideBandwidthEstimation::OnDelayBasedRate(TimePoint at, DataRate rate)
	{
		// A falling delay-based rate hints at a full link, so the rate that actually got through
		// bounds the capacity. The comparison needs the old delayBasedRate, hence it comes before
		// the assignment.
		if (this->ackedRate && rate < this->delayBasedRate)
		{
			this->linkCapacity.Limit(*this->ackedRate, at);
		}

		this->delayBasedRate = rate;
		// Re-capping the current target applies a lower rate at once; a higher one merely leaves
		// room that UpdateEstimate() can use later.
		CapBitrateToThresholds(at, this->currentTarget);
	}

	void SendSideBandwidthEstimation::OnPacketsLost(
	  int64_t packetsLost, int64_t numberOfPackets, TimePoint at)
	{
		// Stamped for empty reports as well: this time drives the feedback timeout, while
		// lastLossPacketReport below marks when a fraction was last computed.
		this->lastLossFeedback = at;

		if (this->firstReportTime.IsInfinite())
		{
			this->firstReportTime = at;
		}

		if (numberOfPackets <= 0)
		{
			return;
		}

		// Saturating sums: a peer that reports absurd counts gets a capped fraction, not an
		// overflow.
		const auto add = [](int64_t a, int64_t b)
		{
			int64_t sum{ 0 };

			return __builtin_add_overflow(a, b, &sum)
			         ? (b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min())
			         : sum;
		};

		this->lostPacketsSinceLastLossUpdate = add(this->lostPacketsSinceLastLossUpdate, packetsLost);
		this->expectedPacketsSinceLastLossUpdate =
		  add(this->expectedPacketsSinceLastLossUpdate, numberOfPackets);

		// Too few packets for a meaningful fraction yet.
		if (this->expectedPacketsSinceLastLossUpdate < LimitNumPackets)
		{
			return;
		}

		// Permits one loss-based decrease for the new fraction; it must be cleared before
		// UpdateEstimate() runs.
		this->hasDecreasedSinceLastFractionLoss = false;

		// lost x 256 / expected, without overflow: the fraction is capped at 255 anyway.
		__extension__ using Int128 = __int128;

		// The reported loss may be negative, and a negative sum counts as no loss. For 20 lost of
		// 100 the fraction is 20 * 256 / 100 = 51.
		const Int128 lost     = std::max<int64_t>(this->lostPacketsSinceLastLossUpdate, 0);
		const Int128 fraction = lost * 256 / this->expectedPacketsSinceLastLossUpdate;

		this->lastFractionLoss               = static_cast<uint8_t>(std::min<Int128>(fraction, 255));
		this->lostPacketsSinceLastLossUpdate = 0;
		this->expectedPacketsSinceLastLossUpdate = 0;
		this->lastLossPacketReport               = at;

		UpdateEstimate(at);
	}

	void SendSideBandwidthEstimation::OnRoundTripTime(TimeDelta rtt, TimePoint /*at*/)
	{
		// A zero or negative measurement keeps the previous round-trip time.
		if (rtt > TimeDelta::Zero())
		{
			this->lastRoundTripTime = rtt;
		}
	}

	void SendSideBandwidthEstimation::OnPropagationRtt(TimePoint at, TimeDelta rtt)
	{
		this->rttBackoff.lastPropagationRttUpdate = at;
		this->rttBackoff.lastPropagationRtt       = rtt;
	}

	void SendSideBandwidthEstimation::OnPacketSent(TimePoint sendTime)
	{
		this->rttBackoff.lastPacketSent = sendTime;
	}

	void SendSideBandwidthEstimation::OnLossFeedback(const FeedbackReport& report)
	{
		if (this->lossBasedControl.Enabled())
		{
			this->lossBasedControl.UpdateLossStatistics(report.results, report.processed_at);
		}
	}

	void SendSideBandwidthEstimation::SetAckedRate(std::optional<DataRate> ackedRate_, TimePoint at)
	{
		// An empty value is stored too, which stops the capacity filter from rising until a new
		// acknowledged rate arrives.
		this->ackedRate = ackedRate_;

		if (ackedRate_ && this->lossBasedControl.Enabled())
		{
			this->lossBasedControl.UpdateAcknowledgedRate(*ackedRate_, at);
		}
	}

	// Applies the first rule that fits: round-trip backoff, start phase, then the loss-based
	// control or the built-in loss thresholds, with the feedback timeout once loss reports are
	// stale.
	void SendSideBandwidthEstimation::UpdateEstimate(TimePoint at)
	{
		DataRate newBitrate = this->currentTarget;

		// An excessive round trip overrules everything below: even between two decreases the
		// function returns here, so the rate cannot ramp up meanwhile.
		if (this->rttBackoff.CorrectedRtt(at) > this->rttBackoff.limit)
		{
			if (
			  at - this->timeLastDecrease >= this->rttBackoff.interval &&
			  this->currentTarget > this->rttBackoff.floor)
			{
				this->timeLastDecrease = at;
				// With the default fraction of 0.5, 1 Mbps becomes 500 kbps and then 250 kbps an
				// interval later, stopping at the floor.
				newBitrate =
				  std::max(this->currentTarget * this->rttBackoff.fraction, this->rttBackoff.floor);
				this->linkCapacity.Limit(newBitrate, at);
			}

			CapBitrateToThresholds(at, newBitrate);

			return;
		}

		// Until loss appears, and for the first 2 s of loss reports, follow the delay-based rate
		// up at once.
		if (
		  this->lastFractionLoss == 0u &&
		  (this->firstReportTime.IsInfinite() || at - this->firstReportTime < StartPhase))
		{
			newBitrate = std::max(this->currentTarget, this->delayBasedRate);

			if (this->lossBasedControl.Enabled())
			{
				this->lossBasedControl.Reset(newBitrate);
			}

			if (newBitrate != this->currentTarget)
			{
				// The history restarts from this jump. Without loss-based control it is seeded
				// with the target before the jump, so the later 8 % growth starts from that lower
				// value.
				this->minBitrateHistory.clear();
				this->minBitrateHistory.emplace_back(
				  at, this->lossBasedControl.Enabled() ? newBitrate : this->currentTarget);
				CapBitrateToThresholds(at, newBitrate);

				return;
			}
		}

		// Must run before the rules below, which read front() and rely on the history holding at
		// least one entry.
		UpdateMinHistory(at);

		if (this->lastLossPacketReport.IsInfinite())
		{
			// No feedback received yet.
			CapBitrateToThresholds(at, this->currentTarget);

			return;
		}

		if (this->lossBasedControl.Enabled())
		{
			this->lossBasedControl.Update(
			  at, this->minBitrateHistory.front().second, this->lastRoundTripTime);
			newBitrate = MaybeRampupOrBackoff(newBitrate, at);
			CapBitrateToThresholds(at, newBitrate);

			return;
		}

		if (at - this->lastLossPacketReport < MaxLossReportAge)
		{
			// The fraction is in 1/256: 12 gives about 0.047, which lies between the default
			// thresholds of 0.02 and 0.1 and holds the rate.
			const float loss = static_cast<float>(this->lastFractionLoss) / 256.0f;

			// Below rateThreshold loss is ignored and the rate keeps rising. The base is the
			// minimum of the last second, so frequent calls do not compound: 1,000,000 bps gives
			// 1,081,000 bps however often this runs within that second.
			if (this->currentTarget < this->rateThreshold || loss <= this->lowLossThreshold)
			{
				// Low loss: up by 8 % of the minimum of the last second, plus 1 kbps so that low
				// rates rise too.
				newBitrate = DataRate::BitsPerSecFromDouble(
				               this->minBitrateHistory.front().second.BitsPerSecAsDouble() * 1.08 + 0.5) +
				             DataRate::BitsPerSec(1000);
			}
			else if (this->currentTarget > this->rateThreshold)
			{
				if (loss <= this->highLossThreshold)
				{
					// Loss between the thresholds: hold.
				}
				else if (
				  !this->hasDecreasedSinceLastFractionLoss &&
				  at - this->timeLastDecrease >= DecreaseInterval + this->lastRoundTripTime)
				{
					// High loss: down by half the loss fraction, once per report and interval.
					this->timeLastDecrease = at;
					// A fraction of 51 scales the target by 461/512, so 1 Mbps falls to about 900
					// kbps. The round trip in the wait above gives the previous cut time to show
					// in the reports.
					newBitrate = this->currentTarget * (512 - int64_t{ this->lastFractionLoss }) / 512;
					this->hasDecreasedSinceLastFractionLoss = true;
				}
			}
		}
		else
		{
			newBitrate = ApplyFeedbackTimeout(newBitrate, at);
		}

		CapBitrateToThresholds(at, newBitrate);
	}

	SendSideBandwidthEstimation::Estimate SendSideBandwidthEstimation::GetEstimate() const
	{
		// SetRateBounds() can raise the minimum without touching currentTarget, so the minimum is
		// applied again here.
		const int64_t bps = std::max(this->currentTarget, this->minConfiguredRate).bps();

		return { static_cast<int32_t>(std::clamp<int64_t>(bps, 0, std::numeric_limits<int32_t>::max())),
			       this->lastFractionLoss,
			       this->lastRoundTripTime.ms() };
	}

	void SendSideBandwidthEstimation::UpdateMinHistory(TimePoint at)
	{
		// Drop what is older than the window (at least one entry being a second old is fine).
		while (!this->minBitrateHistory.empty() &&
		       at - this->minBitrateHistory.front().first + TimeDelta::Millis(1) > MinHistoryWindow)
		{
			// The added 1 ms makes an entry leave at a full second: 999 ms stays, 1000 ms goes.
			this->minBitrateHistory.pop_front();
		}

		// Entries at or above the current target no longer matter for the minimum.
		while (!this->minBitrateHistory.empty() &&
		       this->currentTarget <= this->minBitrateHistory.back().second)
		{
			// Keeps the rates strictly increasing from front to back, so the front is the minimum.
			// With 300, 500 and 800 stored and a target of 500, the last two go and 500 is
			// appended with the new time.
			this->minBitrateHistory.pop_back();
		}

		this->minBitrateHistory.emplace_back(at, this->currentTarget);
	}

	DataRate SendSideBandwidthEstimation::MaybeRampupOrBackoff(DataRate newBitrate, TimePoint at)
	{
		if (at - this->lastLossPacketReport < MaxLossReportAge)
		{
			// Loss is not looked at here: the loss-based control's own rate limits this increase
			// in CapBitrateToThresholds().
			return this->minBitrateHistory.front().second * 1.08 + DataRate::BitsPerSec(1000);
		}

		return ApplyFeedbackTimeout(newBitrate, at);
	}

	DataRate SendSideBandwidthEstimation::ApplyFeedbackTimeout(DataRate newBitrate, TimePoint at)
	{
		const TimeDelta sinceFeedback = at - this->lastLossFeedback;

		// Reports between 6 s and 15 s old hold the rate. Beyond that it drops by a fifth at most
		// once per interval: 1 Mbps, 800 kbps, 640 kbps.
		if (
		  sinceFeedback > FeedbackTimeout &&
		  (this->lastTimeout.IsInfinite() || at - this->lastTimeout > FeedbackTimeoutInterval) &&
		  this->feedbackTimeoutEnabled)
		{
			QV_WARN_TAG(
			  bwe, "Feedback timed out (%s), reducint bitrate", ToString(sinceFeedback).c_str());

			newBitrate                               = newBitrate * 0.8;
			this->lastTimeout                        = at;
			// Counts gathered before the silence must not mix into the first fraction after it.
			this->lostPacketsSinceLastLossUpdate     = 0;
			this->expectedPacketsSinceLastLossUpdate = 0;
		}

		return newBitrate;
	}

	void SendSideBandwidthEstimation::CapBitrateToThresholds(TimePoint at, DataRate rate)
	{
		if (this->delayBasedRate > DataRate::Zero())
		{
			rate = std::min(rate, this->delayBasedRate);
		}

		if (this->lossBasedControl.Enabled() && this->lossBasedControl.GetRate() > DataRate::Zero())
		{
			rate = std::min(rate, this->lossBasedControl.GetRate());
		}

		rate = std::min(rate, this->maxConfiguredRate);

		// The minimum is applied last and so wins over every cap: a delay-based rate of 3 kbps
		// still gives a 5 kbps target. The warning is limited to one per log period.
		if (rate < this->minConfiguredRate)
		{
			if (this->lastLowBitrateLog.IsInfinite() || at - this->lastLowBitrateLog > LowRateLogPeriod)
			{
				QV_WARN_TAG(
				  bwe,
				  "Estimated available bandwidth %s is below configured min bitrate %s",
				  ToString(rate).c_str(),
				  ToString(this->minConfiguredRate).c_str());

				this->lastLowBitrateLog = at;
			}

			rate = this->minConfiguredRate;
		}

		this->currentTarget = rate;
		// Has to follow the assignment, because the filter is bounded by the new target.
		this->linkCapacity.OnRateUpdate(this->ackedRate, this->currentTarget, at);
	}
} // namespace webrtc
