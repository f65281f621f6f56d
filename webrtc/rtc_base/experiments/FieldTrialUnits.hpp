#ifndef QUORVENAL_WEBRTC_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_UNITS_HPP
#define QUORVENAL_WEBRTC_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_UNITS_HPP

#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace webrtc
{
	struct ValueWithUnit
	{
		double value;
		std::string unit;
	};

	// "inf", "-inf", or a number followed by up to 7 characters of unit.
	std::optional<ValueWithUnit> ParseValueWithUnit(std::string_view text);
	// Units "s"/"seconds", "ms" (also no unit), "us".
	std::optional<TimeDelta> ParseTimeDeltaText(std::string_view text);
	// Units "kbps" (also no unit), "bps".
	std::optional<DataRate> ParseDataRateText(std::string_view text);

	template<>
	inline std::optional<TimeDelta> ParseTypedParameter<TimeDelta>(std::string_view text)
	{
		return ParseTimeDeltaText(text);
	}

	template<>
	inline std::optional<DataRate> ParseTypedParameter<DataRate>(std::string_view text)
	{
		return ParseDataRateText(text);
	}
} // namespace webrtc

#endif
