/*
 * Declares the send-side controller that joins the delay-based and loss-based estimates, probing,
 * ALR detection and the congestion window, along with the trial values that tune it. Each public
 * handler takes one network event and returns a ControlUpdate holding just what that event
 * changed. The handlers share the estimators and the last published rates, and the private helpers
 * turn these into targets, pacing and window. Members are constructed in declaration order and
 * several initializers read earlier members, so that order must be kept.
 */
#ifndef QUORVENAL_WEBRTC_GOOG_CC_GOOG_CC_NETWORK_CONTROLLER_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_GOOG_CC_NETWORK_CONTROLLER_HPP

#include "webrtc/api/transport/FieldTrialBasedConfig.hpp"
#include "webrtc/api/transport/NetworkControl.hpp"
#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/DataAmount.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include "webrtc/goog_cc/AckedRateTracker.hpp"
#include "webrtc/goog_cc/AlrDetector.hpp"
#include "webrtc/goog_cc/CongestionWindowPushback.hpp"
#include "webrtc/goog_cc/DelayBasedBwe.hpp"
#include "webrtc/goog_cc/ProbeBitrateEstimator.hpp"
#include "webrtc/goog_cc/ProbeController.hpp"
#include "webrtc/goog_cc/SendSideBandwidthEstimation.hpp"
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace webrtc
{
	// "WebRTC-CongestionWindow" and "WebRTC-VideoRateControl".
	struct RateControlTrials
	{
		static constexpr TimeDelta DefaultQueueTime{ TimeDelta::Millis(250) };

		explicit RateControlTrials(const WebRtcKeyValueConfig& trials);

		// A queue size alone turns the congestion window on.
		bool UseCongestionWindow() const
		{
			return this->queueSizeMs.has_value();
		}
		// Pushback needs both values; with a queue size alone, the window is handed to the sender
		// as a limit instead.
		bool UseCongestionWindowPushback() const
		{
			return this->queueSizeMs.has_value() && this->minBitrateBps.has_value();
		}
		TimeDelta GetCongestionWindowQueueTime() const
		{
			return this->queueSizeMs ? TimeDelta::Millis(*this->queueSizeMs) : DefaultQueueTime;
		}
		// Yields a usable minimum for missing and negative values as well.
		uint32_t CongestionWindowMinPushbackTargetBps() const;

		std::optional<int> queueSizeMs;
		std::optional<int> minBitrateBps;
		// Read for completeness; only probeMaxAllocation has an effect.
		std::optional<double> pacingFactor;
		bool alrProbing{ false };
		bool probeMaxAllocation{ true };
		bool bitrateAdjuster{ false };
		bool adjusterUseHeadroom{ false };
	};

	// Holds unique pointers, so it can be moved but not copied; the controller takes it by value
	// and becomes the owner.
	struct GoogCcSettings
	{
		std::unique_ptr<NetworkStateEstimator> networkStateEstimator;
		std::unique_ptr<NetworkStatePredictor> networkStatePredictor;
		bool packetFeedbackOnly{ false };
	};

	// The send side's network controller: the loss-based estimate capped by the delay-based one,
	// probing, ALR, the acknowledged rate and the congestion window. Round-trip times and losses
	// come only from transport-wide feedback: REMB, RTT and loss reports do not move it.
	class GoogCcNetworkController : public NetworkControllerInterface
	{
	 public:
		// Applies until the configuration or a later stream setting gives a multiplier.
		static constexpr double DefaultPacingFactor{ 2.5 };
		// The lowest minimum ClampConstraints accepts, whatever the constraints say.
		static constexpr DataRate MinRate{ DataRate::BitsPerSec(5000) };
		// Counted in feedback reports that had a received packet, not in packets or time.
		static constexpr size_t FeedbackRttWindow{ 32u };
		// Keeps a low rate or a short round trip from shrinking the window until hardly a packet
		// fits.
		static constexpr DataAmount MinCongestionWindow{ DataAmount::Bytes(3000) };
		static constexpr TimeDelta LossUpdateInterval{ TimeDelta::Seconds(1) };
		static constexpr TimeDelta RembLogInterval{ TimeDelta::Seconds(1) };

	 public:
		GoogCcNetworkController(const ControllerConfig& config, GoogCcSettings settings);
		~GoogCcNetworkController() override = default;

		// The trials pointer may refer to this object's own ownTrials; a copy would point into the
		// original.
		GoogCcNetworkController(const GoogCcNetworkController&)            = delete;
		GoogCcNetworkController& operator=(const GoogCcNetworkController&) = delete;

	 public:
		ControlUpdate OnAvailabilityChange(const AvailabilityChange& message) override;
		ControlUpdate OnRouteChange(const NetworkRouteChange& message) override;
		ControlUpdate OnProcessTick(const ProcessTick& message) override;
		ControlUpdate OnRemoteBitrateReport(const RemoteBitrateReport& message) override;
		ControlUpdate OnRttUpdate(const RttUpdate& message) override;
		ControlUpdate OnSentPacketRecord(const SentPacketRecord& message) override;
		ControlUpdate OnStreamsSettings(const StreamsSettings& message) override;
		ControlUpdate OnRateConstraints(const RateConstraints& message) override;
		ControlUpdate OnLossReport(const LossReport& message) override;
		ControlUpdate OnFeedbackReport(const FeedbackReport& message) override;
		ControlUpdate OnNetworkStateEstimate(const NetworkStateEstimate& message) override;

		// For tests and statistics.
		const std::optional<DataAmount>& GetCongestionWindow() const
		{
			return this->congestionWindow;
		}
		// Oldest first, with at most FeedbackRttWindow entries.
		const std::deque<int64_t>& GetFeedbackMaxRttsMs() const
		{
			return this->feedbackMaxRttsMs;
		}
		DataRate GetMinDataRate() const
		{
			return this->minDataRate;
		}
		DataRate GetMaxDataRate() const
		{
			return this->maxDataRate;
		}
		const std::optional<NetworkStateEstimate>& GetNetworkStateEstimate() const
		{
			return this->networkStateEstimate;
		}

	 private:
		std::vector<ProbeClusterRequest> ResetConstraints(const RateConstraints& constraints);
		void ClampConstraints();
		// Leaves the update untouched if nothing differs from the last published values.
		void MaybeTriggerOnNetworkChanged(ControlUpdate& update, TimePoint at);
		PacingWindow GetPacingRates(TimePoint at) const;
		void UpdateCongestionWindowSize(TimeDelta downlinkTime);
		void ApplyCongestionWindow(ControlUpdate& update);

	 private:
		// Must stay ahead of trials, which may point to it, and of the members that read trials
		// while being constructed.
		const FieldTrialBasedConfig ownTrials;
		const WebRtcKeyValueConfig* const trials;
		// The estimator and predictor are kept, not consulted: this worker gives none.
		const GoogCcSettings settings;
		// These four switches are read once at construction, so later changes to the trials do not
		// reach them.
		const bool useStableBandwidthEstimate;
		const bool useDownlinkDelayForCongestionWindow;
		const bool fallBackToProbeRate;
		const bool useMinAllocatableAsLowerBound;
		// Declared before congestionWindowPushback, whose initializer asks it whether to create
		// one.
		const RateControlTrials rateControlSettings;
		ProbeController probeController;
		// Null unless the trial gives both a queue size and a minimum bitrate; the code tests the
		// pointer instead of a separate flag.
		std::unique_ptr<CongestionWindowPushback> congestionWindowPushback;
		SendSideBandwidthEstimation bandwidthEstimation;
		AlrDetector alrDetector;
		ProbeBitrateEstimator probeBitrateEstimator;
		DelayBasedBwe delayBasedBwe;
		AckedRateTracker ackedRateTracker;
		// Present until the first tick has applied it; being empty marks the setup as done.
		std::optional<ControllerConfig> initialConfig;
		// Once constraints are applied, it is at least MinRate and not above maxDataRate.
		DataRate minDataRate;
		DataRate maxDataRate{ DataRate::PlusInfinity() };
		std::optional<DataRate> startingRate;
		bool firstPacketSent{ false };
		std::optional<NetworkStateEstimate> networkStateEstimate;
		// Minus infinity lets the first non-empty report deliver its losses without waiting.
		TimePoint nextLossUpdate{ TimePoint::MinusInfinity() };
		// 64-bit: a peer's feedback decides them.
		int64_t lostPacketsSinceLastLossUpdate{ 0 };
		int64_t expectedPacketsSinceLastLossUpdate{ 0 };
		std::deque<int64_t> feedbackMaxRttsMs;
		// The estimate before pushback, used for media pacing and window size. It must precede
		// lastPushbackTargetRate, which is initialized from it.
		DataRate lastLossBasedTargetRate;
		DataRate lastPushbackTargetRate;
		// With the next two and lastPushbackTargetRate, this is the last published state that new
		// values are compared with.
		int32_t lastEstimatedBitrateBps{ 0 };
		uint8_t lastEstimatedFractionLoss{ 0u };
		int64_t lastEstimatedRttMs{ 0 };
		double pacingFactor;
		DataRate minTotalAllocatedBitrate;
		DataRate maxPaddingRate;
		DataRate maxTotalAllocatedBitrate;
		// The ALR state at the previous non-empty report, needed to notice the moment it ends.
		bool previouslyInAlr{ false };
		// Empty until a report with a received packet has sized it, and for good if the trial
		// gives no queue size.
		std::optional<DataAmount> congestionWindow;
		TimePoint lastRembLogAt{ TimePoint::MinusInfinity() };
	};
} // namespace webrtc

#endif
