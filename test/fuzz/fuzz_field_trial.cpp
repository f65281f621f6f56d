/*
 * Parses the raw input as a parameter list, valid trial string or not; if it passes the
 * trial-string check, it is installed and the value of its first trial is parsed into the same
 * parameter objects.
 */
#include "core/Settings.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include "webrtc/system_wrappers/FieldTrial.hpp"
#include <cstddef>
#include <cstdint>
#include <string>

// Validates the input as a field-trial string, installs it when valid and parses every value
// found as a parameter list of each kind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

	const std::string text(reinterpret_cast<const char*>(data), size);

	// Parameter lists taken straight from the input.
	webrtc::FieldTrialFlag flag("f");
	webrtc::FieldTrialParameter<int> integer("i", 0);
	webrtc::FieldTrialParameter<double> real("d", 0.0);
	webrtc::FieldTrialParameter<webrtc::TimeDelta> delay("t", webrtc::TimeDelta::Zero());
	webrtc::FieldTrialOptional<webrtc::DataRate> rate("r");
	webrtc::FieldTrialConstrained<int> bounded("c", 1, 0, 10);
	webrtc::FieldTrialParameter<bool> keyless("", false);

	webrtc::ParseFieldTrial({ &flag, &integer, &real, &delay, &rate, &bounded, &keyless }, text);

	// A value outside the limits, as in "c:11", must be refused and leave the earlier one.
	if (bounded.Get() < 0 || bounded.Get() > 10)
	{
		__builtin_trap();
	}

	// c_str() would end at an embedded NUL and install less than was validated.
	if (text.find('\0') != std::string::npos || !webrtc::field_trial::FieldTrialsStringIsValid(text))
	{
		return 0;
	}

	webrtc::field_trial::InitFieldTrialsFromString(text.c_str());

	const size_t slash = text.find('/');

	if (slash != std::string::npos)
	{
		const std::string value = webrtc::field_trial::FindTrialValue(text.substr(0, slash));

		// For "A/Enabled/" the lookup of "A" must give "Enabled"; a valid string has no empty
		// value.
		if (value.empty())
		{
			__builtin_trap();
		}

		webrtc::ParseFieldTrial({ &flag, &integer, &real, &delay, &rate, &bounded, &keyless }, value);
	}

	return 0;
}
