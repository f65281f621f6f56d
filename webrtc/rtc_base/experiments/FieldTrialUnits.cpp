// Reads a number with an optional unit and converts it to a time or a data rate. Both converters
// go through ParseValueWithUnit(), choose the scale by unit, and refuse a unit they do not know.
#define QV_CLASS "webrtc::FieldTrialUnits"

#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include <cstdio>
#include <limits>

namespace webrtc
{
	std::optional<ValueWithUnit> ParseValueWithUnit(std::string_view text)
	{
		if (text == "inf")
		{
			// The empty unit selects the default scale in both converters, and scaling leaves
			// infinity unchanged.
			return ValueWithUnit{ std::numeric_limits<double>::infinity(), "" };
		}
		else if (text == "-inf")
		{
			return ValueWithUnit{ -std::numeric_limits<double>::infinity(), "" };
		}

		const std::string str{ text };
		double value;
		// Seven characters and the terminator, just enough for "seconds". A longer unit name needs
		// both this size and the "%7s" width raised.
		char unit[8]{};

		if (std::sscanf(str.c_str(), "%lf%7s", &value, unit) < 1)
		{
			return std::nullopt;
		}

		return ValueWithUnit{ value, unit };
	}

	std::optional<TimeDelta> ParseTimeDeltaText(std::string_view text)
	{
		const auto result = ParseValueWithUnit(text);

		if (!result)
		{
			return std::nullopt;
		}

		if (result->unit == "s" || result->unit == "seconds")
		{
			return TimeDelta::MicrosFromDouble(result->value * 1000000);
		}
		else if (result->unit == "us")
		{
			return TimeDelta::MicrosFromDouble(result->value);
		}
		else if (result->unit.empty() || result->unit == "ms")
		{
			// Scaled as a double before the conversion, so fractions count: "2.5" gives 2500 us.
			return TimeDelta::MicrosFromDouble(result->value * 1000);
		}

		return std::nullopt;
	}

	std::optional<DataRate> ParseDataRateText(std::string_view text)
	{
		const auto result = ParseValueWithUnit(text);

		if (!result)
		{
			return std::nullopt;
		}

		if (result->unit.empty() || result->unit == "kbps")
		{
			// A bare number is in kbps: "300" gives 300000 bps.
			return DataRate::BitsPerSecFromDouble(result->value * 1000);
		}
		else if (result->unit == "bps")
		{
			return DataRate::BitsPerSecFromDouble(result->value);
		}

		return std::nullopt;
	}
} // namespace webrtc
