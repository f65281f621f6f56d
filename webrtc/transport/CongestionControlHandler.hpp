#ifndef QUORVENAL_WEBRTC_TRANSPORT_CONGESTION_CONTROL_HANDLER_HPP
#define QUORVENAL_WEBRTC_TRANSPORT_CONGESTION_CONTROL_HANDLER_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include <optional>

namespace webrtc
{
	// Decides which of the controller's targets reach the observer: a changed rate, or a changed
	// loss or round trip at a non-zero rate; while the network is unavailable the rate is 0.
	class CongestionControlHandler
	{
	 public:
		void SetTargetRate(const TargetRate& target)
		{
			this->lastIncoming = target;
		}
		void SetNetworkAvailability(bool available)
		{
			this->networkAvailable = available;
		}
		std::optional<TargetRate> GetUpdate();

	 private:
		std::optional<TargetRate> lastIncoming;
		std::optional<TargetRate> lastReported;
		bool networkAvailable{ true };
		bool pausedInLastReport{ false };
	};
} // namespace webrtc

#endif
