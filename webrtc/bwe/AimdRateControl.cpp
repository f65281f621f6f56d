// Adapts a bitrate to congestion signals: it grows while the detector reports normal use, is cut
// relative to the measured throughput on overuse, and holds on underuse. UpdateRate drives this by
// passing each input to ChangeBitrate, which moves the state machine through ChangeState, computes
// a new rate and limits it with ClampRate. Overuse samples also train linkCapacity, whose presence
// selects slow additive growth instead of multiplicative growth. The timestamps of the last change
// and last decrease link the updates, scaling the increases and deciding when a further reduction
// is allowed.
#define QV_CLASS "webrtc::AimdRateControl"

#include "webrtc/bwe/AimdRateControl.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "webrtc/api/units/DataAmount.hpp"
#include "webrtc/bwe/OveruseDetector.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace webrtc
{
	namespace
	{
		constexpr TimeDelta DefaultRtt{ TimeDelta::Millis(200) };
		constexpr TimeDelta MaxFeedbackInterval{ TimeDelta::Millis(1000) };
		constexpr TimeDelta MinFeedbackInterval{ TimeDelta::Millis(200) };
		// One frame at 30 frames per second.
		constexpr TimeDelta FrameInterval{ TimeDelta::Micros(33333) };
		constexpr TimeDelta ThroughputInitialisationDelay{ TimeDelta::Seconds(5) };
		// Lower limit of the additive slope; it also keeps the divisor in ExpectedRecoveryPeriod
		// above zero.
		constexpr double MinIncreaseRateBpsPerSecond{ 4000.0 };
		constexpr double PacketSizeBytes{ 1200.0 };

		// "Enabled-<factor>" with a factor strictly between 0 and 1, else the default.
		double ReadBackoffFactor(const WebRtcKeyValueConfig& config)
		{
			if (!KeyIsEnabled(config, "WebRTC-BweBackOffFactor"))
			{
				return AimdRateControl::DefaultBackoffFactor;
			}

			const std::string value = config.GetValue("WebRTC-BweBackOffFactor");
			double factor{ 0.0 };

			// "Enabled-0.9" yields 0.9. With no number after the dash nothing is converted, and a
			// number out of range is warned about here; both end at the default below.
			if (std::sscanf(value.c_str(), "Enabled-%lf", &factor) == 1)
			{
				if (factor >= 1.0)
				{
					QV_WARN_TAG(bwe, "Back-off factor must be less than 1.");
				}
				else if (factor <= 0.0)
				{
					QV_WARN_TAG(bwe, "Back-off factor must be greater than 0.");
				}
				else
				{
					return factor;
				}
			}

			QV_WARN_TAG(
			  bwe,
			  "Failed to parse parameters for AimdRateControl experiment from field trial string. Using "
			  "default.");

			return AimdRateControl::DefaultBackoffFactor;
		}
	} // namespace

	// The initialiser list already dereferences config, so it must not be null.
	AimdRateControl::AimdRateControl(const WebRtcKeyValueConfig* config, bool sendMode_)
	    : rtt(DefaultRtt), sendMode(sendMode_), inExperiment(AdaptiveThresholdEnabled(*config)),
	      noBitrateIncreaseInAlr(KeyIsEnabled(*config, "WebRTC-DontIncreaseDelayBasedBweInAlr"))
	{
		this->beta = ReadBackoffFactor(*config);

		FieldTrialOptional<TimeDelta> initialBackoffIntervalParameter("initial_backoff_interval");
		// With the default of zero, any positive throughput takes the beta back-off in
		// ChangeBitrate.
		FieldTrialParameter<DataRate> lowThroughputParameter("low_throughput", DataRate::Zero());

		ParseFieldTrial(
		  { &initialBackoffIntervalParameter, &lowThroughputParameter },
		  config->GetValue("WebRTC-BweAimdRateControlConfig"));

		this->initialBackoffInterval = initialBackoffIntervalParameter.GetOptional();
		this->lowThroughputThreshold = lowThroughputParameter.Get();

		if (this->initialBackoffInterval)
		{
			QV_DEBUG_TAG(
			  bwe,
			  "Using aimd rate control with initial back-off interval: %s",
			  ToString(*this->initialBackoffInterval).c_str());
		}

		QV_DEBUG_TAG(bwe, "Using aimd rate control with back off factor: %f ", this->beta);
	}

	DataRate AimdRateControl::UpdateRate(const RateInput& input, TimePoint at)
	{
		// Until an overuse initialises it, the control starts from the throughput measured 5 s
		// after the first measurement.
		if (!this->initialised)
		{
			if (this->timeFirstThroughputEstimate.IsInfinite())
			{
				if (input.estimated_throughput)
				{
					this->timeFirstThroughputEstimate = at;
				}
			}
			else if (
			  at - this->timeFirstThroughputEstimate > ThroughputInitialisationDelay &&
			  input.estimated_throughput)
			{
				this->currentRate = *input.estimated_throughput;
				this->initialised = true;
			}
		}

		// ChangeBitrate and ClampRate read the member as the previous rate while working on their
		// own copy, so it is assigned only from the final result.
		this->currentRate = ChangeBitrate(this->currentRate, input, at);

		return this->currentRate;
	}

	void AimdRateControl::ForceEstimate(DataRate rate, TimePoint at)
	{
		this->initialised = true;

		const DataRate previousRate = this->currentRate;

		// With the rate as its own throughput, the cap of 1.5 times plus 10 kbps cannot bite for a
		// non-negative rate, so only the floor can alter the forced value.
		this->currentRate           = ClampRate(rate, rate);
		this->timeLastBitrateChange = at;

		if (this->currentRate < previousRate)
		{
			this->timeLastBitrateDecrease = at;
		}
	}

	void AimdRateControl::SetInitialRate(DataRate rate)
	{
		this->currentRate               = rate;
		// Stands in for a measurement until one arrives, giving ClampRate a basis for its cap.
		this->latestEstimatedThroughput = rate;
		this->initialised               = true;
	}

	void AimdRateControl::SetFloorRate(DataRate rate)
	{
		this->floorRate   = rate;
		// Raises a rate below the new floor at once; lowering the floor later leaves the current
		// rate as it is.
		this->currentRate = std::max(this->currentRate, rate);
	}

	void AimdRateControl::SetRoundTripTime(TimeDelta rtt_)
	{
		this->rtt = rtt_;
	}

	void AimdRateControl::SetAlrState(bool inAlr_)
	{
		this->inAlr = inAlr_;
	}

	// Allows another cut once a round trip, limited to 10 to 200 ms, has passed since the last
	// change, or earlier if the throughput is under half the current rate.
	bool AimdRateControl::MayReduceAgain(TimePoint at, DataRate estimatedThroughput) const
	{
		const TimeDelta interval = std::clamp(this->rtt, TimeDelta::Millis(10), TimeDelta::Millis(200));

		if (at - this->timeLastBitrateChange >= interval)
		{
			return true;
		}
		else if (this->initialised)
		{
			// A throughput far below the rate means that the last decrease was not enough.
			return estimatedThroughput < this->currentRate * 0.5;
		}

		return false;
	}

	bool AimdRateControl::MayReduceInitially(TimePoint at) const
	{
		if (this->initialBackoffInterval)
		{
			// The infinity checks come first: no decrease yet means a cut is allowed, and two
			// equal infinities must not be subtracted.
			return this->timeLastBitrateDecrease.IsInfinite() || at.IsPlusInfinity() ||
			       at - this->timeLastBitrateDecrease >= *this->initialBackoffInterval;
		}
		else if (!this->initialised)
		{
			return false;
		}

		// Just under half the rate, so the throughput test in MayReduceAgain passes for a finite
		// rate even within the interval: 1000000 bps gives 499999, below 500000.
		return MayReduceAgain(at, this->currentRate / 2 - DataRate::BitsPerSec(1));
	}

	TimeDelta AimdRateControl::FeedbackInterval() const
	{
		// 80 bytes of RTCP at 5 % of the rate.
		constexpr int64_t RtcpSizeBits{ 80 * 8 };

		const DataRate rtcpBitrate = this->currentRate * 0.05;

		// Also guards the division below: a rate under 10 bps rounds to an RTCP share of 0.
		if (rtcpBitrate <= DataRate::Zero())
		{
			return MaxFeedbackInterval;
		}

		// At 32 kbps the share is 1600 bps, so 640 bits take 400 ms. The limits take effect above
		// 64 kbps and below 12.8 kbps.
		const TimeDelta interval = TimeDelta::Micros(RtcpSizeBits * 1000000 / rtcpBitrate.bps());

		return std::clamp(interval, MinFeedbackInterval, MaxFeedbackInterval);
	}

	TimeDelta AimdRateControl::ExpectedRecoveryPeriod() const
	{
		if (!this->lastDecrease)
		{
			return TimeDelta::Seconds(3);
		}

		// Time to regain the last cut at the additive slope: 100 kbps at 4000 bps per second takes
		// 25 s.
		const TimeDelta period = TimeDelta::SecondsFromDouble(
		  this->lastDecrease->BitsPerSecAsDouble() / NearMaxIncreaseRateBpsPerSecond());

		return std::clamp(period, TimeDelta::Seconds(2), TimeDelta::Seconds(50));
	}

	// Slope of the additive increase: one average packet per response time. At 300 kbps a frame is
	// about 1250 bytes, sent as 2 packets of 625; with a 200 ms round trip that is 5000 bits per
	// 300 ms, about 16.7 kbps per second, or half that when inExperiment doubles the response
	// time.
	double AimdRateControl::NearMaxIncreaseRateBpsPerSecond() const
	{
		const int64_t frameSizeBytes =
		  DataAmount::BytesFromDouble(
		    (static_cast<double>(FrameInterval.us()) * this->currentRate.BitsPerSecAsDouble() +
		     4000000.0) /
		    8000000.0)
		    .bytes();
		const double packetsPerFrame = std::ceil(static_cast<double>(frameSizeBytes) / PacketSizeBytes);

		// A rate near zero gives an empty frame; leaving here avoids dividing by 0 packets.
		if (packetsPerFrame <= 0.0)
		{
			return MinIncreaseRateBpsPerSecond;
		}

		const int64_t avgPacketSizeBytes =
		  DataAmount::BytesFromDouble(std::round(static_cast<double>(frameSizeBytes) / packetsPerFrame))
		    .bytes();

		// The detector needs about one round trip (plus some) to react; twice that with the
		// adaptive threshold.
		TimeDelta responseTime = this->rtt + TimeDelta::Millis(100);

		if (this->inExperiment)
		{
			responseTime = responseTime * 2;
		}

		if (responseTime <= TimeDelta::Zero())
		{
			return MinIncreaseRateBpsPerSecond;
		}

		const DataRate increaseRate = DataAmount::Bytes(avgPacketSizeBytes) / responseTime;

		return std::max(MinIncreaseRateBpsPerSecond, increaseRate.BitsPerSecAsDouble());
	}

	DataRate AimdRateControl::ChangeBitrate(DataRate newBitrate, const RateInput& input, TimePoint at)
	{
		const DataRate estimatedThroughput =
		  input.estimated_throughput.value_or(this->latestEstimatedThroughput);

		if (input.estimated_throughput)
		{
			// Stored before the early return below, so that later inputs without a measurement can
			// fall back on it even if the control has not started.
			this->latestEstimatedThroughput = *input.estimated_throughput;
		}

		// Without an initial rate, only an overuse (which the decrease below answers with the
		// measured throughput) starts the control.
		if (!this->initialised && input.bw_state != BandwidthUsageState::Overusing)
		{
			return this->currentRate;
		}

		ChangeState(input, at);

		if (input.bw_state == BandwidthUsageState::Underusing)
		{
			// Underuse leaves the rate alone apart from the limits; ChangeState has already
			// selected Hold.
			return ClampRate(newBitrate, estimatedThroughput);
		}

		switch (this->state)
		{
		case RateControlState::Hold:
		{
			break;
		}

		case RateControlState::Increase:
		{
			// A throughput above the link capacity estimate means the estimate is stale.
			if (estimatedThroughput > this->linkCapacity.HighBound())
			{
				// HasEstimate() is now false, so the increase below becomes multiplicative.
				this->linkCapacity.Reset();
			}

			if (!(this->sendMode && this->inAlr && this->noBitrateIncreaseInAlr))
			{
				// Close to the link capacity, increase additively; far from it, multiplicatively.
				if (this->linkCapacity.HasEstimate())
				{
					newBitrate += AdditiveRateIncrease(at, this->timeLastBitrateChange);
				}
				else
				{
					newBitrate += MultiplicativeRateIncrease(at, this->timeLastBitrateChange, newBitrate);
				}
			}

			// Advances even when the increase was skipped, so time spent in ALR does not build up
			// into one large step later.
			this->timeLastBitrateChange = at;

			break;
		}

		case RateControlState::Decrease:
		{
			DataRate decreasedBitrate = DataRate::PlusInfinity();

			if (estimatedThroughput > this->lowThroughputThreshold)
			{
				// Back off to a bit below the throughput, so that the queues drain.
				decreasedBitrate = estimatedThroughput * this->beta;

				if (decreasedBitrate > this->currentRate && this->linkCapacity.HasEstimate())
				{
					// The throughput exceeds the rate by so much that beta alone gives no cut, so
					// the capacity is used. With beta 0.8, rate 500 and throughput 700, 560 is no
					// reduction, but a capacity of 550 gives 440.
					decreasedBitrate = this->linkCapacity.RateEstimate() * this->beta;
				}
			}
			else
			{
				// At low throughput beta is not applied. With a threshold of 100 kbps and a
				// throughput of 60, a capacity of 80 gives 80 and one of 150 gives 100.
				decreasedBitrate = estimatedThroughput;

				if (this->linkCapacity.HasEstimate())
				{
					decreasedBitrate = std::max(decreasedBitrate, this->linkCapacity.RateEstimate());
				}

				decreasedBitrate = std::min(decreasedBitrate, this->lowThroughputThreshold);
			}

			// An overuse must not raise the rate, whichever branch chose the target.
			newBitrate = std::min(this->currentRate, decreasedBitrate);

			if (this->initialised && estimatedThroughput < this->currentRate)
			{
				// Read by ExpectedRecoveryPeriod; kept from the previous cut when the throughput
				// had not fallen below the rate.
				this->lastDecrease = this->currentRate - newBitrate;
			}

			if (estimatedThroughput < this->linkCapacity.LowBound())
			{
				// The capacity has dropped: start the estimate anew.
				this->linkCapacity.Reset();
			}

			this->initialised = true;
			// Must follow the bound check: after a reset this sample becomes the whole estimate
			// instead of being blended in at 5 %.
			this->linkCapacity.OnOveruse(estimatedThroughput);
			// Wait for the queues to drain before increasing again.
			this->state                   = RateControlState::Hold;
			this->timeLastBitrateChange   = at;
			this->timeLastBitrateDecrease = at;

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown rate control state");
		}
		}

		return ClampRate(newBitrate, estimatedThroughput);
	}

	DataRate AimdRateControl::ClampRate(DataRate newBitrate, DataRate estimatedThroughput) const
	{
		// Never increase far beyond what the path delivers: the estimate must stay verifiable.
		if (!(this->sendMode && this->noBitrateIncreaseInAlr))
		{
			const DataRate maxBitrate = estimatedThroughput * 1.5 + DataRate::KilobitsPerSec(10);

			// Restrains increases only. With rate 100 and throughput 40 kbps the cap is 70, so a
			// proposed 108 falls back to 100 rather than forcing a cut.
			if (newBitrate > this->currentRate && newBitrate > maxBitrate)
			{
				newBitrate = std::max(this->currentRate, maxBitrate);
			}
		}

		// Applied last, so the floor wins over the cap.
		return std::max(newBitrate, this->floorRate);
	}

	DataRate AimdRateControl::MultiplicativeRateIncrease(
	  TimePoint at, TimePoint lastTime, DataRate currentBitrate) const
	{
		double alpha{ 1.08 };

		if (lastTime.IsFinite())
		{
			const TimeDelta timeSinceLastUpdate = at - lastTime;

			// Growth is 8 % per second, with the elapsed time capped at 1 s: 1 Mbps gains about 39
			// kbps after 0.5 s and 80 kbps after any longer gap of 1 s or more.
			alpha = std::pow(alpha, std::min(timeSinceLastUpdate.SecondsAsDouble(), 1.0));
		}

		// The minimum step lets a rate near zero grow at all.
		return std::max(currentBitrate * (alpha - 1.0), DataRate::BitsPerSec(1000));
	}

	// Needs a finite lastTime. This holds because linkCapacity gains an estimate only in the
	// Decrease case, which also sets timeLastBitrateChange.
	DataRate AimdRateControl::AdditiveRateIncrease(TimePoint at, TimePoint lastTime) const
	{
		const double timePeriodSeconds = (at - lastTime).SecondsAsDouble();

		return DataRate::BitsPerSecFromDouble(timePeriodSeconds * NearMaxIncreaseRateBpsPerSecond());
	}

	void AimdRateControl::ChangeState(const RateInput& input, TimePoint at)
	{
		switch (input.bw_state)
		{
		case BandwidthUsageState::Normal:
		{
			if (this->state == RateControlState::Hold)
			{
				// Restarts the clock so that the time spent in Hold does not count as growth: the
				// first additive step is 0, the first multiplicative one the 1000 bps minimum.
				this->timeLastBitrateChange = at;
				this->state                 = RateControlState::Increase;
			}

			break;
		}

		case BandwidthUsageState::Overusing:
		{
			if (this->state != RateControlState::Decrease)
			{
				// Lasts for a single update, as ChangeBitrate returns to Hold after the cut.
				this->state = RateControlState::Decrease;
			}

			break;
		}

		case BandwidthUsageState::Underusing:
		{
			this->state = RateControlState::Hold;

			break;
		}

		default:
		{
			QV_THROW_ERROR("unknown input.bw_state");
		}
		}
	}
} // namespace webrtc
