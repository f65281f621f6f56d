/*
 * Holds the settings from which controllers are made and reports one fixed tick interval; the
 * settings stay with the factory for its whole life.
 */
#ifndef QUORVENAL_WEBRTC_GOOG_CC_GOOG_CC_NETWORK_CONTROLLER_FACTORY_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_GOOG_CC_NETWORK_CONTROLLER_FACTORY_HPP

#include "webrtc/api/transport/NetworkControl.hpp"
#include <memory>

namespace webrtc
{
	// Move-only because of the unique_ptr member, so the factory's constructor takes it by value
	// and a caller has to move it in.
	struct GoogCcFactorySettings
	{
		std::unique_ptr<NetworkStateEstimatorFactory> networkStateEstimatorFactory;
		// Not owned.
		NetworkStatePredictorFactory* networkStatePredictorFactory{ nullptr };
		// Copied into the settings of each controller made.
		bool feedbackOnly{ false };
	};

	// Makes GoogCC controllers, ticked every 25 ms.
	class GoogCcNetworkControllerFactory : public NetworkControllerFactoryInterface
	{
	 public:
		static constexpr TimeDelta TickInterval{ TimeDelta::Millis(25) };

	 public:
		explicit GoogCcNetworkControllerFactory(GoogCcFactorySettings settings_)
		    : settings(std::move(settings_))
		{
		}

	 public:
		std::unique_ptr<NetworkControllerInterface> CreateController(const ControllerConfig& config) override;
		TimeDelta GetTickInterval() const override
		{
			return TickInterval;
		}

	 private:
		GoogCcFactorySettings settings;
	};
} // namespace webrtc

#endif
