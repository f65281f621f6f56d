/*
 * Formats an instant as its TimeDelta from zero, a subtraction that keeps infinities.
 */
#include "webrtc/api/units/TimePoint.hpp"

namespace webrtc
{
	std::string ToString(TimePoint value)
	{
		return ToString(value - TimePoint::Micros(0));
	}
} // namespace webrtc
