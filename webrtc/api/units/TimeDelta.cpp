/*
 * Prints a nonzero duration in the coarsest of us, ms and s that holds it exactly, so 1500000 us
 * gives "1500 ms" and 2000000 us "2 s".
 */
#include "webrtc/api/units/TimeDelta.hpp"

namespace webrtc
{
	std::string ToString(TimeDelta value)
	{
		if (value.IsPlusInfinity())
		{
			return "+inf ms";
		}
		else if (value.IsMinusInfinity())
		{
			return "-inf ms";
		}
		else if (value.us() == 0 || value.us() % 1000 != 0)
		{
			return std::to_string(value.us()) + " us";
		}
		else if (value.ms() % 1000 == 0)
		{
			return std::to_string(value.seconds()) + " s";
		}

		return std::to_string(value.ms()) + " ms";
	}
} // namespace webrtc
