#ifndef QUORVENAL_WEBRTC_BWE_BANDWIDTH_USAGE_STATE_HPP
#define QUORVENAL_WEBRTC_BWE_BANDWIDTH_USAGE_STATE_HPP

namespace webrtc
{
	// The verdict on the path's queueing delay.
	enum class BandwidthUsageState : int
	{
		Normal     = 0,
		Underusing = 1,
		Overusing  = 2
	};
} // namespace webrtc

#endif
