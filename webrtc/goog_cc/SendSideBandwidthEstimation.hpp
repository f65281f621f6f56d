#ifndef QUORVENAL_WEBRTC_GOOG_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include "webrtc/goog_cc/LossBasedControl.hpp"
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace webrtc
{
	// Backs the target off while the propagation round-trip time stays beyond a limit
	// ("WebRTC-Bwe-MaxRttLimit"; no limit by default).
	struct RttLimitBackoff
	{
		explicit RttLimitBackoff(const WebRtcKeyValueConfig& trials);

		// The round-trip time, corrected for the time since feedback stopped coming back while
		// packets still went out.
		TimeDelta CorrectedRtt(TimePoint at) const;

		TimeDelta limit{ TimeDelta::PlusInfinity() };
		double fraction{ 0.5 };
		TimeDelta interval{ TimeDelta::Millis(300) };
		// Read; only a route change would consult it, and none reaches this worker.
		bool persist{ false };
		bool safeTimeout{ true };
		DataRate floor{ DataRate::BitsPerSec(5000) };
		TimePoint lastPropagationRttUpdate{ TimePoint::PlusInfinity() };
		TimeDelta lastPropagationRtt;
		TimePoint lastPacketSent{ TimePoint::MinusInfinity() };
	};

	// A smoothed estimate of the link capacity ("WebRTC-Bwe-LinkCapacity"): it rises towards the
	// acknowledged rate with a time constant and falls at once.
	struct LinkCapacityFilter
	{
		explicit LinkCapacityFilter(const WebRtcKeyValueConfig& trials);

		// Takes the start rate as the estimate unless it has been updated.
		void OnStartingRate(DataRate rate);
		// Rises towards min(acknowledged rate, target).
		void OnRateUpdate(std::optional<DataRate> ackedRate, DataRate target, TimePoint at);
		// Falls at once to `rate` when above it.
		void Limit(DataRate rate, TimePoint at);
		DataRate Estimate() const
		{
			return DataRate::BitsPerSecFromDouble(this->capacityEstimateBps);
		}

		TimeDelta timeConstant{ TimeDelta::Seconds(10) };
		double capacityEstimateBps{ 0.0 };
		TimePoint lastLinkCapacityUpdate{ TimePoint::MinusInfinity() };
	};

	// The send side's target rate: the loss-based rules, round-trip times, feedback time-outs,
	// the delay-based estimate as a cap and the configured bounds.
	class SendSideBandwidthEstimation
	{
	 public:
		static constexpr DataRate DefaultMinRate{ DataRate::BitsPerSec(5000) };
		static constexpr DataRate DefaultMaxRate{ DataRate::BitsPerSec(1000000000) };
		static constexpr TimeDelta StartPhase{ TimeDelta::Seconds(2) };
		static constexpr TimeDelta MinHistoryWindow{ TimeDelta::Seconds(1) };
		static constexpr TimeDelta MaxLossReportAge{ TimeDelta::Seconds(6) };
		static constexpr TimeDelta FeedbackTimeout{ TimeDelta::Seconds(15) };
		static constexpr TimeDelta FeedbackTimeoutInterval{ TimeDelta::Seconds(1) };
		static constexpr TimeDelta DecreaseInterval{ TimeDelta::Millis(300) };
		static constexpr TimeDelta LowRateLogPeriod{ TimeDelta::Seconds(10) };
		static constexpr int64_t LimitNumPackets{ 20 };

		struct Estimate
		{
			int32_t bitrate{ 0 };
			uint8_t fractionLoss{ 0u };
			int64_t rttMs{ 0 };
		};

	 public:
		explicit SendSideBandwidthEstimation(const WebRtcKeyValueConfig* trials);

	 public:
		void
		SetRates(std::optional<DataRate> startRate, DataRate minRate, DataRate maxRate, TimePoint at);
		void SetRateBounds(DataRate minRate, DataRate maxRate);
		void SetSendRate(DataRate rate, TimePoint at);
		void OnDelayBasedRate(TimePoint at, DataRate rate);
		// Counts are 64-bit: a peer's feedback decides them.
		void OnPacketsLost(int64_t packetsLost, int64_t numberOfPackets, TimePoint at);
		void OnRoundTripTime(TimeDelta rtt, TimePoint at);
		void OnPropagationRtt(TimePoint at, TimeDelta rtt);
		void OnPacketSent(TimePoint sendTime);
		void OnLossFeedback(const FeedbackReport& report);
		void SetAckedRate(std::optional<DataRate> ackedRate, TimePoint at);
		void UpdateEstimate(TimePoint at);
		// The target (at least the minimum, saturated to 32 bits), the last fraction loss (in
		// 1/256) and the last round-trip time in ms.
		Estimate GetEstimate() const;
		DataRate GetMinRate() const
		{
			return this->minConfiguredRate;
		}
		DataRate GetMaxRate() const
		{
			return this->maxConfiguredRate;
		}
		DataRate GetLinkCapacity() const
		{
			return this->linkCapacity.Estimate();
		}
		DataRate GetTarget() const
		{
			return this->currentTarget;
		}
		const LossBasedControl& GetLossBasedControl() const
		{
			return this->lossBasedControl;
		}

	 private:
		void CapBitrateToThresholds(TimePoint at, DataRate rate);
		DataRate MaybeRampupOrBackoff(DataRate newBitrate, TimePoint at);
		// The reduction when loss feedback has stopped coming ("WebRTC-FeedbackTimeout").
		DataRate ApplyFeedbackTimeout(DataRate newBitrate, TimePoint at);
		void UpdateMinHistory(TimePoint at);

	 private:
		RttLimitBackoff rttBackoff;
		LinkCapacityFilter linkCapacity;
		// (time, rate): the minimum of the recent targets is at the front.
		std::deque<std::pair<TimePoint, DataRate>> minBitrateHistory;
		int64_t lostPacketsSinceLastLossUpdate{ 0 };
		int64_t expectedPacketsSinceLastLossUpdate{ 0 };
		std::optional<DataRate> ackedRate;
		DataRate currentTarget;
		DataRate minConfiguredRate{ DefaultMinRate };
		DataRate maxConfiguredRate{ DefaultMaxRate };
		TimePoint lastLowBitrateLog{ TimePoint::MinusInfinity() };
		bool hasDecreasedSinceLastFractionLoss{ false };
		TimePoint lastLossFeedback{ TimePoint::MinusInfinity() };
		TimePoint lastLossPacketReport{ TimePoint::MinusInfinity() };
		TimePoint lastTimeout{ TimePoint::MinusInfinity() };
		uint8_t lastFractionLoss{ 0u };
		TimeDelta lastRoundTripTime;
		// 0: no cap.
		DataRate delayBasedRate;
		TimePoint timeLastDecrease{ TimePoint::MinusInfinity() };
		TimePoint firstReportTime{ TimePoint::MinusInfinity() };
		const bool feedbackTimeoutEnabled;
		float lowLossThreshold{ 0.02f };
		float highLossThreshold{ 0.1f };
		DataRate rateThreshold;
		LossBasedControl lossBasedControl;
	};
} // namespace webrtc

#endif
