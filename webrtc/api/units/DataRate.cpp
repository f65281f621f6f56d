#include "webrtc/api/units/DataRate.hpp"

namespace webrtc
{
	std::string ToString(DataRate value)
	{
		if (value.IsPlusInfinity())
		{
			return "+inf bps";
		}
		else if (value.IsMinusInfinity())
		{
			return "-inf bps";
		}
		else if (value.bps() == 0 || value.bps() % 1000 != 0)
		{
			return std::to_string(value.bps()) + " bps";
		}

		// A whole number of kbps, negative ones included.
		return std::to_string(value.bps() / 1000) + " kbps";
	}
} // namespace webrtc
