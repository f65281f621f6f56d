/*
 * Formats byte amounts as text, testing for the infinities before printing a plain number.
 */
#include "webrtc/api/units/DataAmount.hpp"

namespace webrtc
{
	std::string ToString(DataAmount value)
	{
		if (value.IsPlusInfinity())
		{
			return "+inf bytes";
		}
		else if (value.IsMinusInfinity())
		{
			return "-inf bytes";
		}

		return std::to_string(value.bytes()) + " bytes";
	}
} // namespace webrtc
