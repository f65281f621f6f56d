// Picks the moments and bitrates for bandwidth probes and returns them as cluster requests for the
// caller to act on. New limits, a changed allocation, a new estimate or a timer tick each test
// their own conditions and then go through InitiateProbing, which caps the rates, numbers the
// clusters and sets the next state. The first probing leaves kInit for good. Waiting for a result
// ends by a timeout in Process, by loss of the network or by a probing without follow-up, so
// Process has to be called regularly.
#define QV_CLASS "webrtc::ProbeController"

#include "webrtc/goog_cc/ProbeController.hpp"
#include "core/Logger.hpp"
#include "webrtc/api/units/UnitBase.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include <algorithm>
#include <limits>

namespace webrtc
{
	namespace
	{
		// A rate times a factor, truncated; beyond the 64-bit range it saturates.
		int64_t Scale(int64_t bps, double factor)
		{
			return unit_arithmetic::FromDouble(static_cast<double>(bps) * factor);
		}

		int64_t SaturatingDouble(int64_t bps)
		{
			return unit_arithmetic::Multiply(bps, int64_t{ 2 });
		}
	} // namespace

	ProbeControllerSettings::ProbeControllerSettings(const WebRtcKeyValueConfig& trials)
	{
		FieldTrialParameter<double> p1("p1", this->firstExponentialProbeScale);
		FieldTrialOptional<double> p2("p2", this->secondExponentialProbeScale);
		FieldTrialParameter<double> stepSize("step_size", this->furtherExponentialProbeScale);
		FieldTrialParameter<double> threshold("further_probe_threshold", this->furtherProbeThreshold);
		FieldTrialParameter<TimeDelta> alrInterval("alr_interval", this->alrProbingInterval);
		FieldTrialParameter<double> alrScale("alr_scale", this->alrProbeScale);
		FieldTrialOptional<double> allocP1("alloc_p1", this->firstAllocationProbeScale);
		FieldTrialOptional<double> allocP2("alloc_p2", this->secondAllocationProbeScale);
		FieldTrialParameter<bool> allocFurther(
		  "alloc_probe_further", this->allocationAllowFurtherProbing);

		// Later trials override what earlier ones set.
		ParseFieldTrial(
		  { &p1,
		    &p2,
		    &stepSize,
		    &threshold,
		    &alrInterval,
		    &alrScale,
		    &allocP1,
		    &allocP2,
		    &allocFurther },
		  trials.GetValue("WebRTC-Bwe-ProbingConfiguration"));
		// The same parameter objects are parsed again, so keys left out of this trial keep the
		// value they already have.
		ParseFieldTrial({ &p1, &p2 }, trials.GetValue("WebRTC-Bwe-InitialProbing"));
		ParseFieldTrial({ &stepSize, &threshold }, trials.GetValue("WebRTC-Bwe-ExponentialProbing"));
		ParseFieldTrial({ &alrInterval, &alrScale }, trials.GetValue("WebRTC-Bwe-AlrProbing"));
		ParseFieldTrial(
		  { &allocP1, &allocP2, &allocFurther }, trials.GetValue("WebRTC-Bwe-AllocationProbing"));

		this->firstExponentialProbeScale    = p1.Get();
		this->secondExponentialProbeScale   = p2.GetOptional();
		this->furtherExponentialProbeScale  = stepSize.Get();
		this->furtherProbeThreshold         = threshold.Get();
		this->alrProbingInterval            = alrInterval.Get();
		this->alrProbeScale                 = alrScale.Get();
		// Left empty, this stops allocation probes altogether, even when the second scale is set.
		this->firstAllocationProbeScale     = allocP1.GetOptional();
		this->secondAllocationProbeScale    = allocP2.GetOptional();
		this->allocationAllowFurtherProbing = allocFurther.Get();
	}

	// The trials are dereferenced at once, so the pointer must not be null. Capping by allocation
	// is on unless disabled; the other two switches are off unless enabled.
	ProbeController::ProbeController(const WebRtcKeyValueConfig* trials)
	    : inRapidRecoveryExperiment(KeyIsEnabled(*trials, "WebRTC-BweRapidRecoveryExperiment")),
	      limitProbesWithAllocateableRate(!KeyIsDisabled(*trials, "WebRTC-BweCappedProbing")),
	      allocationProbingOnlyInAlr(KeyIsEnabled(*trials, "WebRTC-BweAllocProbingOnlyInAlr")),
	      config(*trials)
	{
	}

	std::vector<ProbeClusterRequest> ProbeController::ConfigureRates(
	  int64_t minBitrateBps, int64_t startBitrateBps_, int64_t maxBitrateBps_, int64_t nowMs)
	{
		// A given start rate also overwrites the current estimate. Without one, the minimum serves
		// as start rate only if none was set before, and the estimate stays untouched.
		if (startBitrateBps_ > 0)
		{
			this->startBitrateBps     = startBitrateBps_;
			this->estimatedBitrateBps = startBitrateBps_;
		}
		else if (this->startBitrateBps == 0)
		{
			this->startBitrateBps = minBitrateBps;
		}

		// Kept so that the kProbingDone case can tell a raised maximum from a lowered or repeated
		// one.
		const int64_t oldMaxBitrateBps = this->maxBitrateBps;

		this->maxBitrateBps = maxBitrateBps_;

		switch (this->state)
		{
		case State::kInit:
		{
			if (this->networkAvailable)
			{
				return InitiateExponentialProbing(nowMs);
			}

			break;
		}

		case State::kWaitingForProbingResult:
		{
			// The new maximum is only stored here; it caps whichever probe comes next.
			break;
		}

		case State::kProbingDone:
		{
			// A raised maximum above the estimate is worth a probe.
			if (
			  this->estimatedBitrateBps != 0 && oldMaxBitrateBps < maxBitrateBps_ &&
			  this->estimatedBitrateBps < maxBitrateBps_)
			{
				// A single probe without follow-up: with an estimate of 1 Mbps and a maximum
				// raised from 2 to 3 Mbps, it asks for 3 Mbps, subject to the allocation cap.
				return InitiateProbing(nowMs, { maxBitrateBps_ }, false);
			}

			break;
		}
		}

		return {};
	}

	std::vector<ProbeClusterRequest>
	ProbeController::OnAvailability(const AvailabilityChange& message)
	{
		this->networkAvailable = message.available;

		// Going offline gives up the pending result. Coming back starts probing only from kInit,
		// so a connection that has already probed gets nothing here.
		if (!this->networkAvailable && this->state == State::kWaitingForProbingResult)
		{
			this->state                       = State::kProbingDone;
			this->minBitrateToProbeFurtherBps = 0;
		}
		else if (this->networkAvailable && this->state == State::kInit && this->startBitrateBps > 0)
		{
			return InitiateExponentialProbing(message.at.ms());
		}

		return {};
	}

	std::vector<ProbeClusterRequest>
	ProbeController::OnMaxAllocatedRate(int64_t maxTotalAllocatedBps, int64_t nowMs)
	{
		const bool inAlr                = this->alrStartTimeMs.has_value();
		const bool allowAllocationProbe = inAlr || !this->allocationProbingOnlyInAlr;
		// Compares with the previous allocation, so it must be worked out before that is
		// overwritten below. A maximum of zero or less counts as no limit.
		const bool probe =
		  this->state == State::kProbingDone &&
		  maxTotalAllocatedBps != this->maxTotalAllocatedBitrate && this->estimatedBitrateBps != 0 &&
		  (this->maxBitrateBps <= 0 || this->estimatedBitrateBps < this->maxBitrateBps) &&
		  this->estimatedBitrateBps < maxTotalAllocatedBps && allowAllocationProbe;

		// Stored even when no probe follows, and before InitiateProbing, which caps with the new
		// value.
		this->maxTotalAllocatedBitrate = maxTotalAllocatedBps;

		if (!probe || !this->config.firstAllocationProbeScale)
		{
			return {};
		}

		// With the default scales, an allocation of 1 Mbps asks for probes at 1 and 2 Mbps, the
		// second just at the doubled-allocation cap.
		std::vector<int64_t> probes = { Scale(
			maxTotalAllocatedBps, *this->config.firstAllocationProbeScale) };

		if (this->config.secondAllocationProbeScale)
		{
			probes.push_back(Scale(maxTotalAllocatedBps, *this->config.secondAllocationProbeScale));
		}

		return InitiateProbing(nowMs, probes, this->config.allocationAllowFurtherProbing);
	}

	std::vector<ProbeClusterRequest> ProbeController::OnEstimate(int64_t bitrateBps, int64_t nowMs)
	{
		std::vector<ProbeClusterRequest> pendingProbes;

		if (this->state == State::kWaitingForProbingResult)
		{
			// A result close enough to the probed rate: the path may carry more.
			if (this->minBitrateToProbeFurtherBps != 0 && bitrateBps > this->minBitrateToProbeFurtherBps)
			{
				// By default a 300 kbps start probes 900 and 1800 kbps, with a threshold near
				// 1260. A result of 1300 then asks for 2600 kbps and lifts the threshold to about
				// 1820. A lower result leaves the state waiting until the timeout.
				pendingProbes = InitiateProbing(
				  nowMs, { Scale(bitrateBps, this->config.furtherExponentialProbeScale) }, true);
			}
		}

		if (
		  static_cast<double>(bitrateBps) <
		  BitrateDropThreshold * static_cast<double>(this->estimatedBitrateBps))
		{
			// Remembers the rate from before the drop for RequestProbe: after 1000 kbps, an
			// estimate below 660 counts as a large drop. This has to happen before the estimate is
			// replaced below.
			this->timeOfLastLargeDropMs         = nowMs;
			this->bitrateBeforeLastLargeDropBps = this->estimatedBitrateBps;
		}

		this->estimatedBitrateBps = bitrateBps;

		return pendingProbes;
	}

	std::vector<ProbeClusterRequest> ProbeController::Process(int64_t nowMs)
	{
		if (
		  nowMs - this->timeLastProbingInitiatedMs > MaxWaitingTimeForProbingResultMs &&
		  this->state == State::kWaitingForProbingResult)
		{
			QV_DEBUG_TAG(bwe, "kWaitingForProbingResult: timeout");

			// Leaving the waiting state lets the periodic check below run in this same call.
			this->state                       = State::kProbingDone;
			this->minBitrateToProbeFurtherBps = 0;
		}

		if (
		  this->enablePeriodicAlrProbing && this->state == State::kProbingDone &&
		  this->alrStartTimeMs && this->estimatedBitrateBps > 0)
		{
			// Counts from the later of ALR start and last probing: ALR since 10000 ms and a probe
			// at 12000 ms give 17000 ms with the default interval.
			const int64_t nextProbeTimeMs =
			  std::max(*this->alrStartTimeMs, this->timeLastProbingInitiatedMs) +
			  this->config.alrProbingInterval.ms();

			if (nowMs >= nextProbeTimeMs)
			{
				// Follow-up is allowed, so unless the rate is capped the state returns to waiting
				// and a good result leads to a higher probe.
				return InitiateProbing(
				  nowMs, { Scale(this->estimatedBitrateBps, this->config.alrProbeScale) }, true);
			}
		}

		return {};
	}

	std::vector<ProbeClusterRequest> ProbeController::RequestProbe(int64_t nowMs)
	{
		// Called when the estimate dropped sharply (an overuse answered, or a back-off in ALR):
		// when the drop may have been a burst of cross traffic, probe back at once.
		const bool inAlr    = this->alrStartTimeMs.has_value();
		// ALR that ended less than three seconds ago still counts, as the drop may be noticed only
		// after sending picked up.
		const bool alrEnded = this->alrEndTimeMs && nowMs - *this->alrEndTimeMs < AlrEndedTimeoutMs;

		if (
		  (inAlr || alrEnded || this->inRapidRecoveryExperiment) && this->state == State::kProbingDone)
		{
			// Relies on OnEstimate having recorded the drop: 1000 kbps before it suggests a probe
			// at 850 kbps.
			const int64_t suggestedProbeBps = std::clamp<int64_t>(
			  Scale(this->bitrateBeforeLastLargeDropBps, ProbeFractionAfterDrop),
			  0,
			  std::numeric_limits<uint32_t>::max());
			// The lowest result that would still confirm the probe, about 807 kbps for an 850 kbps
			// probe. If the estimate is already there, probing would gain nothing.
			const int64_t minExpectedProbeResultBps = Scale(suggestedProbeBps, 1.0 - ProbeUncertainty);
			const int64_t sinceDropMs               = nowMs - this->timeOfLastLargeDropMs;
			const int64_t sinceProbeMs              = nowMs - this->lastBweDropProbingTimeMs;

			if (
			  minExpectedProbeResultBps > this->estimatedBitrateBps &&
			  sinceDropMs < BitrateDropTimeoutMs && sinceProbeMs > MinTimeBetweenAlrProbesMs)
			{
				QV_WARN_TAG(bwe, "detected big bandwidth drop, start probing");

				// Spaces recovery probes more than five seconds apart, separately from the
				// periodic ALR timer.
				this->lastBweDropProbingTimeMs = nowMs;

				return InitiateProbing(nowMs, { suggestedProbeBps }, false);
			}
		}

		return {};
	}

	std::vector<ProbeClusterRequest> ProbeController::InitiateExponentialProbing(int64_t nowMs)
	{
		// These checks only log and do not return, so meeting the conditions is up to the caller.
		if (!this->networkAvailable)
		{
			QV_ERROR("network not available");
		}

		if (this->state != State::kInit)
		{
			QV_ERROR("state_ must be State::kInit");
		}

		if (this->startBitrateBps <= 0)
		{
			QV_ERROR("start_bitrate_bps_ must be > 0");
		}

		std::vector<int64_t> probes = { Scale(
			this->startBitrateBps, this->config.firstExponentialProbeScale) };

		if (this->config.secondExponentialProbeScale)
		{
			probes.push_back(Scale(this->startBitrateBps, *this->config.secondExponentialProbeScale));
		}

		// Follow-up is on, so OnEstimate can keep climbing from the result.
		return InitiateProbing(nowMs, probes, true);
	}

	void ProbeController::SetAlrStart(std::optional<int64_t> alrStartTimeMs_)
	{
		// An empty value means not in ALR, which stops the periodic probes and, after the grace
		// time, recovery probes outside the experiment.
		this->alrStartTimeMs = alrStartTimeMs_;
	}

	void ProbeController::SetAlrEnd(int64_t alrEndTimeMs_)
	{
		this->alrEndTimeMs = alrEndTimeMs_;
	}

	void ProbeController::EnableAlrProbing(bool enable)
	{
		this->enablePeriodicAlrProbing = enable;
	}

	void ProbeController::SetMaxRate(int64_t maxBitrateBps_)
	{
		// Unlike ConfigureRates, this sends no probe for a raised maximum; the value takes effect
		// with the next probing.
		this->maxBitrateBps = maxBitrateBps_;
	}

	std::vector<ProbeClusterRequest> ProbeController::InitiateProbing(
	  int64_t nowMs, const std::vector<int64_t>& bitratesToProbe, bool probeFurther)
	{
		// A maximum of zero or less means none is set, and the fixed probing limit applies
		// instead.
		int64_t maxProbeBitrateBps = this->maxBitrateBps > 0 ? this->maxBitrateBps : MaxProbingRateBps;

		if (this->limitProbesWithAllocateableRate && this->maxTotalAllocatedBitrate > 0)
		{
			// Probing far beyond what the streams can use cannot be verified by them.
			maxProbeBitrateBps =
			  std::min(maxProbeBitrateBps, SaturatingDouble(this->maxTotalAllocatedBitrate));
		}

		std::vector<ProbeClusterRequest> pendingProbes;

		for (const int64_t bitrate : bitratesToProbe)
		{
			int64_t probeBitrate = bitrate;

			if (probeBitrate > maxProbeBitrateBps)
			{
				probeBitrate = maxProbeBitrateBps;
				// Once a rate hits the cap, a higher follow-up would be capped too. With a 2 Mbps
				// cap, requests for 1.5 and 3 Mbps become 1.5 and 2, and no result is awaited.
				probeFurther = false;
			}

			ProbeClusterRequest request;

			request.at         = TimePoint::Millis(nowMs);
			// Keeps the requested rate within the signed 32-bit range, whatever the 64-bit inputs
			// were.
			request.rate       = DataRate::BitsPerSec(std::clamp<int64_t>(
        probeBitrate, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
			request.duration   = ProbeDuration;
			request.min_probes = MinProbePackets;
			request.cluster_id = this->nextProbeClusterId;

			// Ids stay positive (-1 marks packets that are no probe).
			this->nextProbeClusterId = this->nextProbeClusterId == std::numeric_limits<int32_t>::max()
			                             ? 1
			                             : this->nextProbeClusterId + 1;

			pendingProbes.push_back(request);
		}

		// Restarts both the result timeout and the periodic ALR interval, whichever trigger led
		// here.
		this->timeLastProbingInitiatedMs = nowMs;

		if (probeFurther && !bitratesToProbe.empty())
		{
			this->state = State::kWaitingForProbingResult;
			// Reached only when no rate was capped, so the last rate asked for is the last one
			// requested in a cluster. The order of the list matters: its last entry sets the
			// threshold.
			this->minBitrateToProbeFurtherBps =
			  Scale(bitratesToProbe.back(), this->config.furtherProbeThreshold);
		}
		else
		{
			// Also taken from kInit, so a capped first probing still ends the start phase.
			this->state                       = State::kProbingDone;
			this->minBitrateToProbeFurtherBps = 0;
		}

		return pendingProbes;
	}
} // namespace webrtc
