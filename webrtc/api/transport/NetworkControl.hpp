#ifndef QUORVENAL_WEBRTC_API_TRANSPORT_NETWORK_CONTROL_HPP
#define QUORVENAL_WEBRTC_API_TRANSPORT_NETWORK_CONTROL_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include <memory>

namespace webrtc
{
	// A route change; nothing in this worker produces one.
	struct NetworkRouteChange
	{
		TimePoint at{ TimePoint::PlusInfinity() };
		RateConstraints constraints;
	};

	// Told of every target rate that the controller hands out.
	class TargetTransferRateObserver
	{
	 public:
		virtual ~TargetTransferRateObserver() = default;

	 public:
		virtual void OnTargetRateUpdate(const TargetRate& target) = 0;
		virtual void OnStartRate(DataRate startRate) = 0;
	};

	// Combines what the network tells about the outgoing traffic into target rates, pacing
	// settings, probes and a congestion window: each message is answered with an update.
	class NetworkControllerInterface
	{
	 public:
		virtual ~NetworkControllerInterface() = default;

	 public:
		virtual ControlUpdate OnAvailabilityChange(const AvailabilityChange& message)     = 0;
		virtual ControlUpdate OnRouteChange(const NetworkRouteChange& message)            = 0;
		virtual ControlUpdate OnProcessTick(const ProcessTick& message)                   = 0;
		virtual ControlUpdate OnRemoteBitrateReport(const RemoteBitrateReport& message)   = 0;
		virtual ControlUpdate OnRttUpdate(const RttUpdate& message)                       = 0;
		virtual ControlUpdate OnSentPacketRecord(const SentPacketRecord& message)         = 0;
		virtual ControlUpdate OnStreamsSettings(const StreamsSettings& message)           = 0;
		virtual ControlUpdate OnRateConstraints(const RateConstraints& message)           = 0;
		virtual ControlUpdate OnLossReport(const LossReport& message)                     = 0;
		virtual ControlUpdate OnFeedbackReport(const FeedbackReport& message)             = 0;
		virtual ControlUpdate OnNetworkStateEstimate(const NetworkStateEstimate& message) = 0;
	};

	class NetworkControllerFactoryInterface
	{
	 public:
		virtual ~NetworkControllerFactoryInterface() = default;

	 public:
		virtual std::unique_ptr<NetworkControllerInterface>
		CreateController(const ControllerConfig& config) = 0;
		// How often the controller wants a process tick.
		virtual TimeDelta GetTickInterval() const = 0;
	};

	// A source of network state estimates beside the feedback; this worker makes none.
	class NetworkStateEstimator
	{
	 public:
		virtual ~NetworkStateEstimator() = default;
	};

	class NetworkStateEstimatorFactory
	{
	 public:
		virtual ~NetworkStateEstimatorFactory() = default;

	 public:
		virtual std::unique_ptr<NetworkStateEstimator>
		Create(const WebRtcKeyValueConfig* trials) = 0;
	};

	// A predictor of the delay-based detector's verdict; this worker makes none.
	class NetworkStatePredictor
	{
	 public:
		virtual ~NetworkStatePredictor() = default;
	};

	class NetworkStatePredictorFactory
	{
	 public:
		virtual ~NetworkStatePredictorFactory() = default;

	 public:
		virtual std::unique_ptr<NetworkStatePredictor> CreateNetworkStatePredictor() = 0;
	};
} // namespace webrtc

#endif
