#ifndef QUORVENAL_WEBRTC_BWE_AIMD_RATE_CONTROL_HPP
#define QUORVENAL_WEBRTC_BWE_AIMD_RATE_CONTROL_HPP

#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include "webrtc/bwe/AimdLinkCapacityEstimator.hpp"
#include "webrtc/bwe/BandwidthUsageState.hpp"
#include <optional>

namespace webrtc
{
	struct RateInput
	{
		BandwidthUsageState bw_state{ BandwidthUsageState::Normal };
		std::optional<DataRate> estimated_throughput;
	};

	enum class RateControlState : int
	{
		Hold     = 0,
		Increase = 1,
		Decrease = 2
	};

	// Additive or multiplicative increase while the path is normal, multiplicative decrease on
	// overuse. Receive mode (the abs-send-time estimator) or send mode (the delay-based estimate).
	class AimdRateControl
	{
	 public:
		static constexpr double DefaultBackoffFactor{ 0.85 };

	 public:
		AimdRateControl(const WebRtcKeyValueConfig* config, bool sendMode);

	 public:
		DataRate UpdateRate(const RateInput& input, TimePoint at);
		void ForceEstimate(DataRate rate, TimePoint at);
		void SetInitialRate(DataRate rate);
		void SetFloorRate(DataRate rate);
		void SetRoundTripTime(TimeDelta rtt);
		void SetAlrState(bool inAlr);
		bool HasEstimate() const
		{
			return this->initialised;
		}
		DataRate CurrentRate() const
		{
			return this->currentRate;
		}
		RateControlState GetState() const
		{
			return this->state;
		}
		const AimdLinkCapacityEstimator& GetLinkCapacity() const
		{
			return this->linkCapacity;
		}
		double GetBackoffFactor() const
		{
			return this->beta;
		}
		// Whether a decrease may follow the previous change already.
		bool MayReduceAgain(TimePoint at, DataRate estimatedThroughput) const;
		bool MayReduceInitially(TimePoint at) const;
		// How often the receiver should report (80 bytes of RTCP at 5 % of the rate).
		TimeDelta FeedbackInterval() const;
		// How long the increase takes to win back the last decrease.
		TimeDelta ExpectedRecoveryPeriod() const;
		// Bits per second per second: about one packet per response time.
		double NearMaxIncreaseRateBpsPerSecond() const;

	 private:
		DataRate ChangeBitrate(DataRate newBitrate, const RateInput& input, TimePoint at);
		DataRate ClampRate(DataRate newBitrate, DataRate estimatedThroughput) const;
		DataRate
		MultiplicativeRateIncrease(TimePoint at, TimePoint lastTime, DataRate currentBitrate) const;
		DataRate AdditiveRateIncrease(TimePoint at, TimePoint lastTime) const;
		void ChangeState(const RateInput& input, TimePoint at);

	 private:
		DataRate floorRate{ DataRate::BitsPerSec(5000) };
		DataRate currentRate{ DataRate::BitsPerSec(30000000) };
		DataRate latestEstimatedThroughput{ DataRate::BitsPerSec(30000000) };
		AimdLinkCapacityEstimator linkCapacity;
		RateControlState state{ RateControlState::Hold };
		TimePoint timeLastBitrateChange{ TimePoint::MinusInfinity() };
		TimePoint timeLastBitrateDecrease{ TimePoint::MinusInfinity() };
		TimePoint timeFirstThroughputEstimate{ TimePoint::MinusInfinity() };
		bool initialised{ false };
		double beta{ DefaultBackoffFactor };
		bool inAlr{ false };
		TimeDelta rtt{ TimeDelta::Millis(200) };
		const bool sendMode;
		const bool inExperiment;
		const bool noBitrateIncreaseInAlr;
		std::optional<DataRate> lastDecrease;
		std::optional<TimeDelta> initialBackoffInterval;
		DataRate lowThroughputThreshold{ DataRate::Zero() };
	};
} // namespace webrtc

#endif
