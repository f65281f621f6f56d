#ifndef QUORVENAL_WEBRTC_GOOG_CC_DELAY_BASED_BWE_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_DELAY_BASED_BWE_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include "webrtc/bwe/AimdRateControl.hpp"
#include "webrtc/bwe/BandwidthUsageState.hpp"
#include "webrtc/bwe/InterArrival.hpp"
#include "webrtc/goog_cc/TrendlineEstimator.hpp"
#include <memory>
#include <optional>

namespace webrtc
{
	struct DelayBasedResult
	{
		// A new delay-based target exists.
		bool updated{ false };
		// It came from a probe result.
		bool probe{ false };
		DataRate target_rate;
		// The path went from underuse back to normal within this feedback.
		bool recovered_from_overuse{ false };
		// An overuse in ALR backed off from the previous delay-based rate.
		bool backoff_in_alr{ false };
	};

	// The send side's delay-based estimate: groups the received results of each feedback by send
	// time, judges the queueing-delay trend and drives a send-mode AIMD rate control with it.
	class DelayBasedBwe
	{
	 public:
		// Without feedback for longer than this, grouping and trend start afresh.
		static constexpr TimeDelta StreamTimeOut{ TimeDelta::Seconds(2) };

	 public:
		explicit DelayBasedBwe(const WebRtcKeyValueConfig* config);
		virtual ~DelayBasedBwe() = default;

	 public:
		DelayBasedResult ProcessFeedback(
		  const FeedbackReport& report,
		  std::optional<DataRate> ackedRate,
		  std::optional<DataRate> probeRate,
		  bool inAlr);
		void SetRoundTripTime(TimeDelta rtt)
		{
			this->rateControl.SetRoundTripTime(rtt);
		}
		void SetFloorRate(DataRate rate)
		{
			this->rateControl.SetFloorRate(rate);
		}
		void SetInitialRate(DataRate rate)
		{
			this->rateControl.SetInitialRate(rate);
		}
		TimeDelta ExpectedRecoveryPeriod() const
		{
			return this->rateControl.ExpectedRecoveryPeriod();
		}
		BandwidthUsageState GetUsage() const
		{
			return this->delayDetector->GetUsage();
		}
		const AimdRateControl& GetRateControl() const
		{
			return this->rateControl;
		}

	 private:
		void IncomingPacketFeedback(const DeliveryResult& result, TimePoint at);
		DelayBasedResult MaybeUpdateEstimate(
		  std::optional<DataRate> ackedRate,
		  std::optional<DataRate> probeRate,
		  bool recoveredFromOveruse,
		  bool inAlr,
		  TimePoint at);
		// Runs the rate control with the detector's verdict; whether it has an estimate.
		bool UpdateEstimate(TimePoint at, std::optional<DataRate> ackedRate, DataRate& target);

	 private:
		std::unique_ptr<InterArrival> interArrival;
		std::unique_ptr<TrendlineEstimator> delayDetector;
		TimePoint lastSeenPacket{ TimePoint::MinusInfinity() };
		AimdRateControl rateControl;
		DataRate prevBitrate;
		BandwidthUsageState prevState{ BandwidthUsageState::Normal };
		const bool alrLimitedBackoffEnabled;
	};
} // namespace webrtc

#endif
