/*
 * Turns transport feedback into a delay-based target rate on the sending side. ProcessFeedback
 * walks the received packets in arrival order and passes their send and arrival deltas to the
 * trendline detector. MaybeUpdateEstimate then chooses between backing off, adopting a probe rate
 * and a regular rate control update. The rate control and, short of a long gap, the detector carry
 * their state from one report to the next.
 */
#include "webrtc/goog_cc/DelayBasedBwe.hpp"
#include <algorithm>
#include <cstdint>

namespace webrtc
{
	// The detector is created here because ProcessFeedback reads its state before the first packet
	// is handled.
	DelayBasedBwe::DelayBasedBwe(const WebRtcKeyValueConfig* config_)
	    : delayDetector(std::make_unique<TrendlineEstimator>()), rateControl(config_, true),
	      alrLimitedBackoffEnabled(KeyIsEnabled(*config_, "WebRTC-Bwe-AlrLimitedBackoff"))
	{
	}

	DelayBasedResult DelayBasedBwe::ProcessFeedback(
	  const FeedbackReport& report,
	  std::optional<DataRate> ackedRate,
	  std::optional<DataRate> probeRate,
	  bool inAlr)
	{
		const auto packets = report.ReceivedResultsByReceiveTime();

		if (packets.empty())
		{
			return {};
		}

		bool recoveredFromOveruse{ false };
		BandwidthUsageState prevDetectorState = this->delayDetector->GetUsage();

		for (const auto& packet : packets)
		{
			IncomingPacketFeedback(packet, report.processed_at);

			const BandwidthUsageState state = this->delayDetector->GetUsage();

			if (
			  prevDetectorState == BandwidthUsageState::Underusing &&
			  state == BandwidthUsageState::Normal)
			{
				recoveredFromOveruse = true;
			}

			prevDetectorState = state;
		}

		this->rateControl.SetAlrState(inAlr);

		return MaybeUpdateEstimate(
		  ackedRate, probeRate, recoveredFromOveruse, inAlr, report.processed_at);
	}

	void DelayBasedBwe::IncomingPacketFeedback(const DeliveryResult& result, TimePoint at)
	{
		// After a gap longer than StreamTimeOut the grouping and the detector start anew together,
		// since a delta across the gap would say little about queuing on the path.
		if (this->lastSeenPacket.IsInfinite() || at - this->lastSeenPacket > StreamTimeOut)
		{
			this->interArrival = std::make_unique<InterArrival>(
			  InterArrival::AbsSendTimeGroupLength, InterArrival::TimestampToMs, true);
			this->delayDetector = std::make_unique<TrendlineEstimator>();
		}

		this->lastSeenPacket = at;

		// The send time as the 24-bit 6.18 fixed-point second count of abs-send-time, moved to the
		// top of 32 bits as the inter-arrival grouping reads it.
		// (Unsigned: the arithmetic wraps instead of overflowing for any send time.)
		const int64_t sendTimeMs = result.packet.sent_at.ms();
		// Adding 500 rounds to the nearest unit: 1000 ms gives 262144, one second with 18
		// fractional bits. The cast below keeps the low 32 bits, so the timestamp wraps as the
		// 24-bit header value does.
		const uint64_t sendTime24 =
		  (static_cast<uint64_t>(sendTimeMs) * (uint64_t{ 1 } << 18) + 500u) / 1000u;
		const auto timestamp =
		  static_cast<uint32_t>(sendTime24 << InterArrival::AbsSendTimeInterArrivalUpshift);
		const int64_t arrivalTimeMs = result.received_at.ms();
		uint32_t tsDelta{ 0u };
		int64_t tDelta{ 0 };
		int sizeDelta{ 0 };
		const bool calculatedDeltas = this->interArrival->ComputeDeltas(
		  timestamp,
		  arrivalTimeMs,
		  at.ms(),
		  static_cast<size_t>(std::max<int64_t>(result.packet.size.bytes(), 0)),
		  &tsDelta,
		  &tDelta,
		  &sizeDelta);
		const double tsDeltaMs = InterArrival::TimestampToMs * static_cast<double>(tsDelta);

		// Called even when no deltas came out; the last argument tells the detector so.
		this->delayDetector->OnDeltas(
		  static_cast<double>(tDelta), tsDeltaMs, sendTimeMs, arrivalTimeMs, calculatedDeltas);
	}

	// Overuse is tested first, so a probe rate is ignored while the detector reports it. If the
	// rate control doesn't allow a reduction yet, the result comes back without an update.
	DelayBasedResult DelayBasedBwe::MaybeUpdateEstimate(
	  std::optional<DataRate> ackedRate,
	  std::optional<DataRate> probeRate,
	  bool recoveredFromOveruse,
	  bool inAlr,
	  TimePoint at)
	{
		DelayBasedResult result;

		if (this->delayDetector->GetUsage() == BandwidthUsageState::Overusing)
		{
			if (inAlr && this->alrLimitedBackoffEnabled)
			{
				// The sender was application limited: what was acknowledged says little about the
				// path, the previous delay-based rate says more.
				if (this->rateControl.MayReduceAgain(at, this->prevBitrate))
				{
					result.updated        = UpdateEstimate(at, this->prevBitrate, result.target_rate);
					result.backoff_in_alr = true;
				}
			}
			else if (ackedRate)
			{
				if (this->rateControl.MayReduceAgain(at, *ackedRate))
				{
					result.updated = UpdateEstimate(at, ackedRate, result.target_rate);
				}
			}
			else if (this->rateControl.HasEstimate() && this->rateControl.MayReduceInitially(at))
			{
				// Overuse before any acknowledged rate: halve the estimate.
				this->rateControl.ForceEstimate(this->rateControl.CurrentRate() / 2, at);

				result.updated     = true;
				result.probe       = false;
				result.target_rate = this->rateControl.CurrentRate();
			}
		}
		else if (probeRate)
		{
			result.probe       = true;
			result.updated     = true;
			result.target_rate = *probeRate;
			this->rateControl.ForceEstimate(*probeRate, at);
		}
		else
		{
			result.updated                = UpdateEstimate(at, ackedRate, result.target_rate);
			result.recovered_from_overuse = recoveredFromOveruse;
		}

		const BandwidthUsageState detectorState = this->delayDetector->GetUsage();

		if (
		  (result.updated && this->prevBitrate != result.target_rate) ||
		  detectorState != this->prevState)
		{
			// target_rate counts only with updated set. prevBitrate has to stay a real target,
			// because the ALR back-off passes it to the rate control in place of the acknowledged
			// rate.
			if (result.updated)
			{
				this->prevBitrate = result.target_rate;
			}

			this->prevState = detectorState;
		}

		return result;
	}

	// The target is written even when the result is false, so callers have to go by the return
	// value.
	bool
	DelayBasedBwe::UpdateEstimate(TimePoint at, std::optional<DataRate> ackedRate, DataRate& target)
	{
		RateInput input;

		input.bw_state             = this->delayDetector->GetUsage();
		input.estimated_throughput = ackedRate;
		target                     = this->rateControl.UpdateRate(input, at);

		return this->rateControl.HasEstimate();
	}
} // namespace webrtc
