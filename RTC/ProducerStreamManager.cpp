#define QV_CLASS "RTC::ProducerStreamManager"

#include "RTC/ProducerStreamManager.hpp"
#include <utility>

namespace RTC
{
	ProducerStreamManager::ProducerStreamManager(
	  const std::vector<RTC::RtpEncodingParameters>& encodings_,
	  RTC::ConsumerTypes::VideoLayers preferredLayers_,
	  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext_,
	  RTC::Media::Kind kind_,
	  bool keyFrameSupported_,
	  Listener* listener_,
	  SharedInterface* shared_)
	    : listener(listener_), shared(shared_), keyFrameSupported(keyFrameSupported_), kind(kind_),
	      encodings(encodings_), encodingContext(std::move(encodingContext_)),
	      preferredLayers(preferredLayers_)
	{
	}

	ProducerStreamManager::~ProducerStreamManager() = default;

	void ProducerStreamManager::MayChangeLayers(bool force)
	{
		RTC::ConsumerTypes::VideoLayers newTargetLayers;

		if (!RecalculateTargetLayers(newTargetLayers))
		{
			return;
		}

		if (this->externallyManagedBitrate)
		{
			// A new temporal layer alone does not disturb the distribution.
			if (force || newTargetLayers.spatial != GetTargetLayers().spatial)
			{
				this->listener->OnProducerStreamManagerNeedBitrateChange();
			}

			return;
		}

		UpdateTargetLayers(newTargetLayers.spatial, newTargetLayers.temporal);
	}
} // namespace RTC
