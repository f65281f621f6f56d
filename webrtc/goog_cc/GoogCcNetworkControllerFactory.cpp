// Assembles a congestion controller from stored settings: each call fills a fresh settings object
// and moves it into the new controller, while the factory keeps its own settings for later calls.
#define QV_CLASS "webrtc::GoogCcNetworkControllerFactory"

#include "webrtc/goog_cc/GoogCcNetworkControllerFactory.hpp"
#include "webrtc/goog_cc/GoogCcNetworkController.hpp"

namespace webrtc
{
	std::unique_ptr<NetworkControllerInterface>
	GoogCcNetworkControllerFactory::CreateController(const ControllerConfig& config)
	{
		GoogCcSettings controllerSettings;

		if (this->settings.networkStateEstimatorFactory)
		{
			controllerSettings.networkStateEstimator =
			  this->settings.networkStateEstimatorFactory->Create(config.trials);
		}

		// Borrowed pointer: when set, its target must outlive each call made here.
		if (this->settings.networkStatePredictorFactory)
		{
			controllerSettings.networkStatePredictor =
			  this->settings.networkStatePredictorFactory->CreateNetworkStatePredictor();
		}

		controllerSettings.packetFeedbackOnly = this->settings.feedbackOnly;

		return std::make_unique<GoogCcNetworkController>(config, std::move(controllerSettings));
	}
} // namespace webrtc
