#ifndef QUORVENAL_WEBRTC_GOOG_CC_LOSS_BASED_CONTROL_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_LOSS_BASED_CONTROL_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include <vector>

namespace webrtc
{
	// A loss-based rate driven by the acknowledged rate: it rises while the averaged loss stays
	// below what the rate can bear and falls towards the acknowledged rate when it exceeds it.
	// Inert unless "WebRTC-Bwe-LossBasedControl" is enabled.
	class LossBasedControl
	{
	 public:
		static constexpr const char* TrialName{ "WebRTC-Bwe-LossBasedControl" };

		struct Config
		{
			explicit Config(const WebRtcKeyValueConfig& trials);

			bool enabled;
			double minIncreaseFactor{ 1.02 };
			double maxIncreaseFactor{ 1.08 };
			TimeDelta increaseLowRtt{ TimeDelta::Millis(200) };
			TimeDelta increaseHighRtt{ TimeDelta::Millis(800) };
			double decreaseFactor{ 0.99 };
			TimeDelta lossWindow{ TimeDelta::Millis(800) };
			TimeDelta lossMaxWindow{ TimeDelta::Millis(800) };
			TimeDelta ackRateMaxWindow{ TimeDelta::Millis(800) };
			DataRate increaseOffset{ DataRate::BitsPerSec(1000) };
			DataRate lossBandwidthBalanceIncrease{ DataRate::BitsPerSec(500) };
			DataRate lossBandwidthBalanceDecrease{ DataRate::BitsPerSec(4000) };
			double lossBandwidthBalanceExponent{ 0.5 };
			bool allowResets{ false };
			TimeDelta decreaseInterval{ TimeDelta::Millis(300) };
			// Read, used nowhere.
			TimeDelta lossReportTimeout{ TimeDelta::Seconds(6) };
		};

	 public:
		explicit LossBasedControl(const WebRtcKeyValueConfig& trials);

	 public:
		bool Enabled() const
		{
			return this->config.enabled;
		}
		bool AllowsResets() const
		{
			return this->config.allowResets;
		}
		void UpdateAcknowledgedRate(DataRate ackedRate, TimePoint at);
		void UpdateLossStatistics(const std::vector<DeliveryResult>& results, TimePoint at);
		void Reset(DataRate rate);
		// Runs the control with the minimum of the recent targets and the round-trip time.
		void Update(TimePoint at, DataRate minRate, TimeDelta lastRoundTripTime);
		DataRate GetRate() const
		{
			return this->lossBasedRate;
		}
		double GetAverageLoss() const
		{
			return this->averageLoss;
		}
		double GetAverageLossMax() const
		{
			return this->averageLossMax;
		}
		DataRate GetAcknowledgedRateMax() const
		{
			return this->ackedRateMax;
		}

	 private:
		DataRate RateFromLoss(double loss, DataRate balance) const;
		double LossFromRate(DataRate rate, DataRate balance) const;
		double IncreaseFactor(TimeDelta rtt) const;

	 private:
		const Config config;
		double averageLoss{ 0.0 };
		double averageLossMax{ 0.0 };
		DataRate lossBasedRate;
		DataRate ackedRateMax;
		TimePoint ackedRateMaxUpdate{ TimePoint::MinusInfinity() };
		TimePoint timeLastDecrease{ TimePoint::MinusInfinity() };
		bool decreasedSinceLastLossReport{ false };
		TimePoint lastLossReport{ TimePoint::MinusInfinity() };
		double lastLossRatio{ 0.0 };
	};
} // namespace webrtc

#endif
