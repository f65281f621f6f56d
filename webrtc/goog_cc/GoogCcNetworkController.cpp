// Turns sent packets, transport feedback, stream settings and periodic ticks into target, pacing,
// probe and window updates. A feedback report first refreshes round-trip times, losses and the
// acknowledged and probe rates, then runs the delay-based estimate, whose result is passed to the
// bandwidth estimation. One shared step reads that estimation back, compares it with what was last
// published and fills the update if something moved. The last published rates are shared state:
// pacing and window size are computed from them. The first tick applies the constructor's
// configuration, so ticks must run for the start, minimum and maximum rates to take effect.
#define QV_CLASS "webrtc::GoogCcNetworkController"

#include "webrtc/goog_cc/GoogCcNetworkController.hpp"
#include "core/Logger.hpp"
#include "webrtc/api/units/UnitBase.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace webrtc
{
	namespace
	{
		// Adds behind what the update already holds, so probes requested by earlier steps of the
		// same event are kept.
		void Append(std::vector<ProbeClusterRequest>& to, std::vector<ProbeClusterRequest>&& from)
		{
			to.insert(to.end(), from.begin(), from.end());
		}

		// Bytes that `bps` carries in one second, rounded: (bps + 4) / 8.
		int64_t BytesPerSecond(int64_t bps)
		{
			// The 4 turns the truncating division into rounding to nearest: 12 bps gives 16 / 8 =
			// 2 bytes, 11 bps gives 15 / 8 = 1.
			return unit_arithmetic::Add(bps, 4) / 8;
		}
	} // namespace

	// Each parameter is declared with its key and default, filled by the parser from one trial
	// string, then copied into the plain fields. The optional ones have no default, so their
	// presence can itself switch a feature on.
	RateControlTrials::RateControlTrials(const WebRtcKeyValueConfig& trials)
	{
		FieldTrialOptional<int> queueSize("QueueSize");
		FieldTrialOptional<int> minBitrate("MinBitrate");

		ParseFieldTrial({ &queueSize, &minBitrate }, trials.GetValue("WebRTC-CongestionWindow"));

		FieldTrialOptional<double> pacingFactorParameter("pacing_factor");
		FieldTrialParameter<bool> alrProbingParameter("alr_probing", false);
		FieldTrialParameter<bool> probeMaxAllocationParameter("probe_max_allocation", true);
		FieldTrialParameter<bool> bitrateAdjusterParameter("bitrate_adjuster", false);
		FieldTrialParameter<bool> adjusterUseHeadroomParameter("adjuster_use_headroom", false);

		ParseFieldTrial(
		  { &pacingFactorParameter,
		    &alrProbingParameter,
		    &probeMaxAllocationParameter,
		    &bitrateAdjusterParameter,
		    &adjusterUseHeadroomParameter },
		  trials.GetValue("WebRTC-VideoRateControl"));

		this->queueSizeMs         = queueSize.GetOptional();
		this->minBitrateBps       = minBitrate.GetOptional();
		this->pacingFactor        = pacingFactorParameter.GetOptional();
		this->alrProbing          = alrProbingParameter.Get();
		this->probeMaxAllocation  = probeMaxAllocationParameter.Get();
		this->bitrateAdjuster     = bitrateAdjusterParameter.Get();
		this->adjusterUseHeadroom = adjusterUseHeadroomParameter.Get();
	}

	// A missing or negative minimum falls back to the default. The sign test must come before the
	// cast, which would turn -1 into 4294967295.
	uint32_t RateControlTrials::CongestionWindowMinPushbackTargetBps() const
	{
		if (!this->minBitrateBps || *this->minBitrateBps < 0)
		{
			return CongestionWindowPushback::DefaultMinPushbackTargetBps;
		}

		return static_cast<uint32_t>(*this->minBitrateBps);
	}

	// A null trials pointer selects the controller's own trials; a given one is kept as a raw
	// pointer and must outlive the controller. The whole configuration is copied into
	// initialConfig, because its constraints and probing options are applied only on the first
	// tick, when a current time is available.
	GoogCcNetworkController::GoogCcNetworkController(
	  const ControllerConfig& config, GoogCcSettings settings_)
	    : trials(config.trials ? config.trials : &this->ownTrials), settings(std::move(settings_)),
	      useStableBandwidthEstimate(KeyIsEnabled(*this->trials, "WebRTC-Bwe-StableBandwidthEstimate")),
	      useDownlinkDelayForCongestionWindow(
	        KeyIsEnabled(*this->trials, "WebRTC-Bwe-CongestionWindowDownlinkDelay")),
	      fallBackToProbeRate(KeyIsEnabled(*this->trials, "WebRTC-Bwe-ProbeRateFallback")),
	      useMinAllocatableAsLowerBound(!KeyIsDisabled(*this->trials, "WebRTC-Bwe-MinAllocAsLowerBound")),
	      rateControlSettings(*this->trials), probeController(this->trials),
	      congestionWindowPushback(
	        this->rateControlSettings.UseCongestionWindowPushback()
	          ? std::make_unique<CongestionWindowPushback>(
	              this->trials, this->rateControlSettings.CongestionWindowMinPushbackTargetBps())
	          : nullptr),
	      bandwidthEstimation(this->trials), alrDetector(this->trials), delayBasedBwe(this->trials),
	      ackedRateTracker(this->trials), initialConfig(config),
	      lastLossBasedTargetRate(config.constraints.start_rate.value_or(DataRate::Zero())),
	      lastPushbackTargetRate(this->lastLossBasedTargetRate),
	      pacingFactor(config.streams.pacing_multiplier.value_or(DefaultPacingFactor)),
	      minTotalAllocatedBitrate(config.streams.min_allocated_rate.value_or(DataRate::Zero())),
	      maxPaddingRate(config.streams.padding_cap.value_or(DataRate::Zero()))
	{
		// Gives the delay-based side a floor for the time before the first tick, when
		// ResetConstraints replaces it with the configured minimum.
		this->delayBasedBwe.SetFloorRate(MinRate);
	}

	ControlUpdate GoogCcNetworkController::OnAvailabilityChange(const AvailabilityChange& message)
	{
		ControlUpdate update;

		update.probes = this->probeController.OnAvailability(message);

		return update;
	}

	// No route change reaches this worker: its transports never change their path under the
	// controller.
	ControlUpdate GoogCcNetworkController::OnRouteChange(const NetworkRouteChange& /*message*/)
	{
		return {};
	}

	// Besides the one-time setup, this is the regular path on which an estimate changed by time or
	// by losses gets published, even when no feedback report yields a delay-based update.
	ControlUpdate GoogCcNetworkController::OnProcessTick(const ProcessTick& message)
	{
		ControlUpdate update;
		const int64_t atMs = message.at.ms();

		if (this->initialConfig)
		{
			// Assigned rather than appended, as nothing has been put in the update yet; the later
			// steps append.
			update.probes = ResetConstraints(this->initialConfig->constraints);
			// No estimate has been published yet, so this pacing rests on the configured start
			// rate. With 300000 bps and a factor of 2.5 it allows 750000 bps, or 93750 bytes in
			// the one-second window. MaybeTriggerOnNetworkChanged may replace it later in this
			// tick.
			update.pacing = GetPacingRates(message.at);

			if (this->initialConfig->streams.periodic_alr_probing)
			{
				this->probeController.EnableAlrProbing(*this->initialConfig->streams.periodic_alr_probing);
			}

			if (this->initialConfig->streams.max_allocated_rate)
			{
				const DataRate maxTotal = *this->initialConfig->streams.max_allocated_rate;

				Append(update.probes, this->probeController.OnMaxAllocatedRate(maxTotal.bps(), atMs));
				this->maxTotalAllocatedBitrate = maxTotal;
			}

			// Emptying the optional is what keeps this block from running on later ticks and
			// overwriting newer constraints.
			this->initialConfig.reset();
		}

		// Runs before the target is made below, so that the published values belong to this tick.
		this->bandwidthEstimation.UpdateEstimate(message.at);

		const std::optional<int64_t> alrStartTime =
		  this->alrDetector.GetApplicationLimitedRegionStartTime(atMs);

		// The probe controller learns the current ALR state before it decides whether to probe.
		this->probeController.SetAlrStart(alrStartTime);
		Append(update.probes, this->probeController.Process(atMs));

		// The pushback must have its data window before MaybeTriggerOnNetworkChanged asks it to
		// adjust the target.
		ApplyCongestionWindow(update);
		MaybeTriggerOnNetworkChanged(update, message.at);

		return update;
	}

	ControlUpdate GoogCcNetworkController::OnRemoteBitrateReport(const RemoteBitrateReport& message)
	{
		// Once per second at most: a peer that sends only REMB would flood the log.
		if (
		  this->lastRembLogAt.IsInfinite() ||
		  message.received_at - this->lastRembLogAt >= RembLogInterval)
		{
			// Moved only when a line is written; moving it on each report would silence the log
			// under a steady stream.
			this->lastRembLogAt = message.received_at;

			QV_ERROR("Received REMB for packet feedback only GoogCC");
		}

		return {};
	}

	ControlUpdate GoogCcNetworkController::OnRttUpdate(const RttUpdate& /*message*/)
	{
		return {};
	}

	ControlUpdate GoogCcNetworkController::OnSentPacketRecord(const SentPacketRecord& message)
	{
		// The packet is counted before the ALR state is read, so the acknowledged-rate tracker
		// sees the state that includes this packet.
		this->alrDetector.RecordSend(message.size.bytes(), message.sent_at.ms());
		this->ackedRateTracker.SetAlr(this->alrDetector.GetAlrStartTime().has_value());

		if (!this->firstPacketSent)
		{
			this->firstPacketSent = true;
			// Starts the propagation-rtt back-off's clock.
			this->bandwidthEstimation.OnPropagationRtt(message.sent_at, TimeDelta::Zero());
		}

		this->bandwidthEstimation.OnPacketSent(message.sent_at);

		// Without pushback the bytes in flight do not influence the target, so there is nothing to
		// publish per packet.
		if (!this->congestionWindowPushback)
		{
			return {};
		}

		ControlUpdate update;

		// Set first, so the target adjusted on the next line already reflects this packet's bytes
		// in flight.
		this->congestionWindowPushback->SetOutstandingBytes(message.in_flight.bytes());
		MaybeTriggerOnNetworkChanged(update, message.sent_at);

		return update;
	}

	// Fields that are absent or equal to the stored value change nothing. Rate changes alter
	// pacing and bounds here, but no new target is published; that is left to the next event that
	// calls MaybeTriggerOnNetworkChanged.
	ControlUpdate GoogCcNetworkController::OnStreamsSettings(const StreamsSettings& message)
	{
		ControlUpdate update;
		bool pacingChanged{ false };

		if (message.periodic_alr_probing)
		{
			this->probeController.EnableAlrProbing(*message.periodic_alr_probing);
		}

		if (message.max_allocated_rate && *message.max_allocated_rate != this->maxTotalAllocatedBitrate)
		{
			// Either way the probe controller learns the new maximum; only the first branch
			// returns probe requests for it.
			if (this->rateControlSettings.probeMaxAllocation)
			{
				update.probes =
				  this->probeController.OnMaxAllocatedRate(message.max_allocated_rate->bps(), message.at.ms());
			}
			else
			{
				this->probeController.SetMaxRate(message.max_allocated_rate->bps());
			}

			this->maxTotalAllocatedBitrate = *message.max_allocated_rate;
		}

		if (message.pacing_multiplier && *message.pacing_multiplier != this->pacingFactor)
		{
			this->pacingFactor = *message.pacing_multiplier;
			pacingChanged      = true;
		}

		if (message.min_allocated_rate && *message.min_allocated_rate != this->minTotalAllocatedBitrate)
		{
			this->minTotalAllocatedBitrate = *message.min_allocated_rate;
			pacingChanged                  = true;

			if (this->useMinAllocatableAsLowerBound)
			{
				// ClampConstraints can raise the stored minimum but not lower it. If the
				// allocation goes from 100000 to 30000 bps, the minimum stays at 100000 until
				// ResetConstraints starts again from given constraints. Both estimators then get
				// the clamped values, so they share one floor.
				ClampConstraints();
				this->delayBasedBwe.SetFloorRate(this->minDataRate);
				this->bandwidthEstimation.SetRateBounds(this->minDataRate, this->maxDataRate);
			}
		}

		if (message.padding_cap && *message.padding_cap != this->maxPaddingRate)
		{
			this->maxPaddingRate = *message.padding_cap;
			pacingChanged        = true;
		}

		// Computed once after all fields are stored, so the pacing window combines the new factor,
		// minimum and padding cap.
		if (pacingChanged)
		{
			update.pacing = GetPacingRates(message.at);
		}

		return update;
	}

	ControlUpdate GoogCcNetworkController::OnRateConstraints(const RateConstraints& message)
	{
		ControlUpdate update;

		update.probes = ResetConstraints(message);
		MaybeTriggerOnNetworkChanged(update, message.at);

		return update;
	}

	ControlUpdate GoogCcNetworkController::OnLossReport(const LossReport& /*message*/)
	{
		return {};
	}

	// The order matters: bytes in flight, round-trip times and losses go in first, then the
	// acknowledged and probe rates, then the delay-based estimate that uses them, and last the
	// target, probes and window. A report in which no packet was received still counts its losses,
	// but leaves the round-trip history alone.
	ControlUpdate GoogCcNetworkController::OnFeedbackReport(const FeedbackReport& report)
	{
		if (report.results.empty())
		{
			return {};
		}

		const TimePoint processedAt = report.processed_at;

		if (this->congestionWindowPushback)
		{
			// Done before a target can be made below, so the pushback judges the load left after
			// this report.
			this->congestionWindowPushback->SetOutstandingBytes(report.in_flight_after.bytes());
		}

		const std::vector<DeliveryResult> received = report.ReceivedResults();
		TimePoint maxReceivedAt{ TimePoint::MinusInfinity() };

		for (const auto& result : received)
		{
			maxReceivedAt = std::max(maxReceivedAt, result.received_at);
		}

		// These infinities mark "no packet received": both stay in place if the loop has nothing
		// to read.
		TimeDelta maxFeedbackRtt{ TimeDelta::MinusInfinity() };
		TimeDelta minPropagationRtt{ TimeDelta::PlusInfinity() };

		for (const auto& result : received)
		{
			// The propagation time takes off how long a packet waited at the receiver for the last
			// one of the report. Sent at 0, processed at 100 ms and received 20 ms before the last
			// packet, it has a feedback time of 100 ms and a propagation time of 80 ms. Only
			// differences of receive times are used, so the two ends' clocks need not agree.
			const TimeDelta feedbackRtt    = processedAt - result.packet.sent_at;
			const TimeDelta propagationRtt = feedbackRtt - (maxReceivedAt - result.received_at);

			maxFeedbackRtt    = std::max(maxFeedbackRtt, feedbackRtt);
			minPropagationRtt = std::min(minPropagationRtt, propagationRtt);
		}

		if (maxFeedbackRtt.IsFinite())
		{
			// One value per report, its slowest packet, enters the history. The mean of the
			// history goes to the delay-based estimate and its minimum sizes the congestion
			// window.
			this->feedbackMaxRttsMs.push_back(maxFeedbackRtt.ms());

			while (this->feedbackMaxRttsMs.size() > FeedbackRttWindow)
			{
				this->feedbackMaxRttsMs.pop_front();
			}

			this->bandwidthEstimation.OnPropagationRtt(processedAt, minPropagationRtt);
		}

		// Packet feedback only: round-trip times and losses come from this feedback.
		if (!this->feedbackMaxRttsMs.empty())
		{
			int64_t sumRttMs{ 0 };

			for (const int64_t rttMs : this->feedbackMaxRttsMs)
			{
				sumRttMs = unit_arithmetic::Add(sumRttMs, rttMs);
			}

			// The surrounding check keeps the divisor above zero. Reports of 100, 120 and 140 ms
			// give 120 ms.
			const int64_t meanRttMs = sumRttMs / static_cast<int64_t>(this->feedbackMaxRttsMs.size());

			this->delayBasedBwe.SetRoundTripTime(TimeDelta::Millis(meanRttMs));
		}

		TimeDelta feedbackMinRtt{ TimeDelta::PlusInfinity() };

		for (const auto& result : received)
		{
			const TimeDelta pendingTime = result.received_at - maxReceivedAt;
			const TimeDelta rtt         = processedAt - result.packet.sent_at - pendingTime;

			feedbackMinRtt = std::min(feedbackMinRtt, rtt);
		}

		if (feedbackMinRtt.IsFinite())
		{
			this->bandwidthEstimation.OnRoundTripTime(feedbackMinRtt, processedAt);
		}

		// Losses are the results without a receive time: 200 results with 180 received add 200
		// expected and 20 lost.
		this->expectedPacketsSinceLastLossUpdate += static_cast<int64_t>(report.results.size());
		this->lostPacketsSinceLastLossUpdate +=
		  static_cast<int64_t>(report.results.size() - received.size());

		// The first report passes at once, since the deadline starts at minus infinity. After
		// that, counts add up over several reports for at least the interval, so one small report
		// does not make a loss ratio by itself.
		if (processedAt > this->nextLossUpdate)
		{
			this->nextLossUpdate = processedAt + LossUpdateInterval;
			this->bandwidthEstimation.OnPacketsLost(
			  this->lostPacketsSinceLastLossUpdate, this->expectedPacketsSinceLastLossUpdate, processedAt);
			// Both counts restart together; otherwise the next ratio would mix two intervals.
			this->expectedPacketsSinceLastLossUpdate = 0;
			this->lostPacketsSinceLastLossUpdate     = 0;
		}

		const std::optional<int64_t> alrStartTime = this->alrDetector.GetAlrStartTime();

		// Catches the step from ALR to normal sending, so the end is announced once and not on
		// each later report.
		if (this->previouslyInAlr && !alrStartTime)
		{
			this->ackedRateTracker.SetAlrEndedTime(processedAt);
			this->probeController.SetAlrEnd(processedAt.ms());
		}

		// Stored after the comparison above, which needs the value from the previous report.
		this->previouslyInAlr = alrStartTime.has_value();

		// Sorted by arrival, because the rate estimators below measure how fast data reached the
		// receiver.
		const std::vector<DeliveryResult> byReceiveTime = report.ReceivedResultsByReceiveTime();

		this->ackedRateTracker.OnResults(byReceiveTime);

		std::optional<DataRate> ackedRate = this->ackedRateTracker.CurrentEstimate();

		for (const auto& result : byReceiveTime)
		{
			// Ordinary media packets belong to no probe cluster and would distort the cluster's
			// measured rate.
			if (result.packet.pacing.cluster_id != PacedPacketInfo::NotAProbe)
			{
				this->probeBitrateEstimator.HandleProbeAndEstimateBitrate(result);
			}
		}

		// Collected after the loop, when all probe packets of this report have been counted.
		const std::optional<DataRate> probeRate = this->probeBitrateEstimator.TakeEstimate();

		// With the trial on, the last probe's rate stands in while there is no acknowledged rate
		// yet. It is used for both the bandwidth estimation and the delay-based estimate below.
		if (this->fallBackToProbeRate && !ackedRate)
		{
			ackedRate = this->probeBitrateEstimator.LastProbeRate();
		}

		this->bandwidthEstimation.SetAckedRate(ackedRate, processedAt);
		this->bandwidthEstimation.OnLossFeedback(report);

		ControlUpdate update;
		const DelayBasedResult result =
		  this->delayBasedBwe.ProcessFeedback(report, ackedRate, probeRate, alrStartTime.has_value());

		if (result.updated)
		{
			if (result.probe)
			{
				// A probe measured the path directly, so its rate is set as the send rate before
				// the delay-based rate is handed over. Other updates supply the delay-based rate
				// alone.
				this->bandwidthEstimation.SetSendRate(result.target_rate, processedAt);
			}

			this->bandwidthEstimation.OnDelayBasedRate(processedAt, result.target_rate);
			// Without a delay-based update no target is made here; changes caused by this report's
			// losses wait for the next tick.
			MaybeTriggerOnNetworkChanged(update, processedAt);
		}

		if (result.recovered_from_overuse)
		{
			// The state is refreshed before the request, so the probe controller judges it by the
			// ALR state of this report. The two cases exclude each other, giving one request per
			// report at most.
			this->probeController.SetAlrStart(alrStartTime);
			Append(update.probes, this->probeController.RequestProbe(processedAt.ms()));
		}
		else if (result.backoff_in_alr)
		{
			Append(update.probes, this->probeController.RequestProbe(processedAt.ms()));
		}

		// The finite check also guarantees a non-empty round-trip history, which
		// UpdateCongestionWindowSize needs for its minimum.
		if (this->rateControlSettings.UseCongestionWindow() && maxFeedbackRtt.IsFinite())
		{
			UpdateCongestionWindowSize(TimeDelta::Zero());
		}

		// Comes after the target was made, so with pushback a window resized by this report first
		// influences the next target.
		ApplyCongestionWindow(update);

		return update;
	}

	// Kept for GetNetworkStateEstimate; no rate is computed from it.
	ControlUpdate GoogCcNetworkController::OnNetworkStateEstimate(const NetworkStateEstimate& message)
	{
		this->networkStateEstimate = message;

		return {};
	}

	// Replaces all three limits rather than merging them: an absent minimum becomes zero, an
	// absent maximum becomes infinite and an absent start rate is cleared. Clamping follows before
	// anything is passed on, so the estimators and the probe controller work with the same
	// consistent limits.
	std::vector<ProbeClusterRequest>
	GoogCcNetworkController::ResetConstraints(const RateConstraints& constraints)
	{
		this->minDataRate  = constraints.min_rate.value_or(DataRate::Zero());
		this->maxDataRate  = constraints.max_rate.value_or(DataRate::PlusInfinity());
		this->startingRate = constraints.start_rate;

		ClampConstraints();

		this->bandwidthEstimation.SetRates(
		  this->startingRate, this->minDataRate, this->maxDataRate, constraints.at);

		if (this->startingRate)
		{
			this->delayBasedBwe.SetInitialRate(*this->startingRate);
		}

		this->delayBasedBwe.SetFloorRate(this->minDataRate);

		// The probe controller takes plain integers, so -1 is passed where there is no finite
		// start or maximum rate.
		const int64_t startBps =
		  this->startingRate && this->startingRate->IsFinite() ? this->startingRate->bps() : -1;
		const int64_t maxBps = this->maxDataRate.IsFinite() ? this->maxDataRate.bps() : -1;

		return this->probeController.ConfigureRates(
		  this->minDataRate.bps(), startBps, maxBps, constraints.at.ms());
	}

	// The order gives the minimum priority. It is settled first, then the maximum and the start
	// rate are raised to it: a minimum of 500000 with a maximum of 300000 bps ends with both at
	// 500000. The start rate is not compared with the maximum here.
	void GoogCcNetworkController::ClampConstraints()
	{
		this->minDataRate = std::max(this->minDataRate, MinRate);

		if (this->useMinAllocatableAsLowerBound)
		{
			this->minDataRate = std::max(this->minDataRate, this->minTotalAllocatedBitrate);
		}

		if (this->maxDataRate < this->minDataRate)
		{
			QV_ERROR(
			  "max bitrate smaller than min bitrate [max_data_rate_:%lli, min_data_rate_:%lli]",
			  static_cast<long long>(this->maxDataRate.bps()),
			  static_cast<long long>(this->minDataRate.bps()));

			this->maxDataRate = this->minDataRate;
		}

		if (this->startingRate && *this->startingRate < this->minDataRate)
		{
			QV_ERROR(
			  "start bitrate smaller than min bitrate [starting_rate_:%lli, min_data_rate_:%lli]",
			  static_cast<long long>(this->startingRate->bps()),
			  static_cast<long long>(this->minDataRate.bps()));

			this->startingRate = this->minDataRate;
		}
	}

	// Callers update the estimators first; this only reads them. Nothing is written to the update
	// when bitrate, loss, round-trip time and pushback target all equal the last published ones,
	// so it can be called for each packet.
	void GoogCcNetworkController::MaybeTriggerOnNetworkChanged(ControlUpdate& update, TimePoint at)
	{
		const SendSideBandwidthEstimation::Estimate estimate = this->bandwidthEstimation.GetEstimate();
		const DataRate lossBasedTarget = DataRate::BitsPerSec(estimate.bitrate);
		DataRate pushbackTarget        = lossBasedTarget;

		if (this->congestionWindowPushback)
		{
			const uint32_t adjusted =
			  this->congestionWindowPushback->AdjustTarget(static_cast<uint32_t>(estimate.bitrate));

			// The pushback may cut the target for a full window, but not below the estimation's
			// minimum rate.
			pushbackTarget = std::max(DataRate::BitsPerSec(adjusted), this->bandwidthEstimation.GetMinRate());
		}

		// The pushback target is compared too, since a change in bytes in flight can move it while
		// the estimate stands still.
		if (
		  estimate.bitrate == this->lastEstimatedBitrateBps &&
		  estimate.fractionLoss == this->lastEstimatedFractionLoss &&
		  estimate.rttMs == this->lastEstimatedRttMs && pushbackTarget == this->lastPushbackTargetRate)
		{
			return;
		}

		// Stored before GetPacingRates is called below, which reads both last rates from these
		// members.
		this->lastPushbackTargetRate    = pushbackTarget;
		this->lastEstimatedBitrateBps   = estimate.bitrate;
		this->lastEstimatedFractionLoss = estimate.fractionLoss;
		this->lastEstimatedRttMs        = estimate.rttMs;
		this->lastLossBasedTargetRate   = lossBasedTarget;

		// ALR is judged against the estimate before pushback, so a full window does not lower the
		// rate that sending is compared with.
		this->alrDetector.SetRate(estimate.bitrate);

		TargetRate target;

		target.at                  = at;
		target.rate                = pushbackTarget;
		target.link.at             = at;
		target.link.bandwidth      = this->useStableBandwidthEstimate
		                               ? this->bandwidthEstimation.GetLinkCapacity()
		                               : lossBasedTarget;
		target.link.rtt            = TimeDelta::Millis(estimate.rttMs);
		target.link.estimate_period = this->delayBasedBwe.ExpectedRecoveryPeriod();
		// Scales the 8-bit loss to 0..1: 51 becomes 0.2 and 255 becomes 1.
		target.link.loss_ratio      = static_cast<float>(estimate.fractionLoss) / 255.0f;

		update.target = target;

		Append(update.probes, this->probeController.OnEstimate(estimate.bitrate, at.ms()));
		update.pacing = GetPacingRates(at);
	}

	// Media is paced from the estimate before pushback, and at least from the allocated minimum,
	// while padding follows the target after pushback. A full window therefore holds back padding
	// without slowing the pacer.
	PacingWindow GoogCcNetworkController::GetPacingRates(TimePoint at) const
	{
		const DataRate pacingRate = std::max(this->minTotalAllocatedBitrate, this->lastLossBasedTargetRate);
		// With a target of 300000 and a cap of 100000 bps, padding gets 100000 bps, or 12500 bytes
		// per window. A cap of zero turns padding off.
		const DataRate paddingRate = std::min(this->lastPushbackTargetRate, this->maxPaddingRate);
		// The product is formed as a double and checked against the limit before the cast, as
		// converting a double beyond the 64-bit range is undefined. Staying 4 below the infinity
		// value leaves room for the rounding in BytesPerSecond.
		const double scaledPacingBps =
		  std::round(pacingRate.BitsPerSecAsDouble() * this->pacingFactor);
		// Saturated: the factor is the host's.
		const int64_t pacingBps =
		  scaledPacingBps >= unit_arithmetic::Limit ? unit_arithmetic::PlusInf - 4
		                                            : static_cast<int64_t>(scaledPacingBps);
		PacingWindow pacing;

		pacing.at            = at;
		// One second, so that the byte counts below equal bytes per second.
		pacing.window        = TimeDelta::Seconds(1);
		pacing.media_bytes   = DataAmount::Bytes(BytesPerSecond(pacingBps));
		pacing.padding_bytes = DataAmount::Bytes(BytesPerSecond(paddingRate.bps()));

		return pacing;
	}

	// Sizes the window as rate times time, where the time is the smallest stored round trip plus
	// the allowed queue. The history must not be empty, or the minimum would stay at the largest
	// 64-bit value.
	void GoogCcNetworkController::UpdateCongestionWindowSize(TimeDelta downlinkTime)
	{
		int64_t minRttMs = std::numeric_limits<int64_t>::max();

		for (const int64_t rttMs : this->feedbackMaxRttsMs)
		{
			minRttMs = std::min(minRttMs, rttMs);
		}

		TimeDelta windowTime =
		  TimeDelta::Millis(minRttMs) + this->rateControlSettings.GetCongestionWindowQueueTime();

		if (this->useDownlinkDelayForCongestionWindow)
		{
			windowTime += downlinkTime;
		}

		// Microseconds times bits per second, divided by 8000000, gives bytes; half the divisor is
		// added for rounding. A round trip of 100 ms plus 250 ms of queue at 1000000 bps gives
		// 43750 bytes.
		const int64_t bytes = unit_arithmetic::Add(
		                        unit_arithmetic::Multiply(windowTime.us(), this->lastLossBasedTargetRate.bps()),
		                        4000000) /
		                      8000000;

		if (!this->congestionWindow)
		{
			this->congestionWindow = std::max(DataAmount::Bytes(bytes), MinCongestionWindow);
		}
		else
		{
			// Averaging with the previous window damps jumps: 43750 after 30000 gives 36875 bytes.
			// The lower bound is applied after averaging, so the stored window never falls below
			// it.
			this->congestionWindow = std::max(
			  DataAmount::Bytes((bytes + this->congestionWindow->bytes()) / 2), MinCongestionWindow);
		}
	}

	// The window acts in one of two ways. With pushback it lowers the target and send_window is
	// left unset; otherwise it goes to the sender as a limit, or stays empty while no window has
	// been computed.
	void GoogCcNetworkController::ApplyCongestionWindow(ControlUpdate& update)
	{
		if (this->congestionWindowPushback && this->congestionWindow)
		{
			this->congestionWindowPushback->SetDataWindow(*this->congestionWindow);
		}
		else
		{
			update.send_window = this->congestionWindow;
		}
	}
} // namespace webrtc
