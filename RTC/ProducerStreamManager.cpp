// Shared layer logic for the subclasses, which make the actual choice in
// RecalculateTargetLayers(). MayChangeLayers() takes that choice and either applies it through
// UpdateTargetLayers() or, with externally managed bitrate, only asks the listener for a new
// distribution. VirtualBitrate() weighs a bitrate by packet loss.
#define QV_CLASS "RTC::ProducerStreamManager"

#include "RTC/ProducerStreamManager.hpp"
#include <algorithm>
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

	// Loss is in percent. For 1000000 bps the result is about 1080000 at 1% loss, unchanged from
	// 2% to 10% inclusive, and about 900000 at 20%.
	uint64_t
	ProducerStreamManager::VirtualBitrate(uint32_t bitrate, bool considerLoss, float lossPercentage)
	{
		if (!considerLoss)
		{
			return bitrate;
		}

		if (lossPercentage < 2.0f)
		{
			return static_cast<uint64_t>(static_cast<double>(bitrate) * 1.08);
		}

		if (lossPercentage > 10.0f)
		{
			// Half of the loss is taken off: 20% gives a factor of 0.9.
			const double factor =
			  std::max(0.0, 1.0 - static_cast<double>(lossPercentage) / 100.0 * 0.5);

			return static_cast<uint64_t>(static_cast<double>(bitrate) * factor);
		}

		return bitrate;
	}

	void ProducerStreamManager::MayChangeLayers(bool force)
	{
		RTC::ConsumerTypes::VideoLayers newTargetLayers;

		// Even `force` does not get past this.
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
