#ifndef QUORVENAL_WEBRTC_SYSTEM_WRAPPERS_FIELD_TRIAL_HPP
#define QUORVENAL_WEBRTC_SYSTEM_WRAPPERS_FIELD_TRIAL_HPP

#include <string>
#include <string_view>

// The process-wide field-trial string: pairs written as name "/" value "/", for example
// "WebRTC-Bwe-AlrLimitedBackoff/Enabled/". Installed once per process before any reader runs,
// read without a lock afterwards.
namespace webrtc
{
	namespace field_trial
	{
		// Validates and installs a copy of `trials_string` (null leaves the store empty). An invalid
		// string prints the "(ABORT)" assertion line and throws std::runtime_error.
		void InitFieldTrialsFromString(const char* trials_string);

		// The value of the first pair named `name`; empty when there is none.
		std::string FindTrialValue(std::string_view name);

		// Whether the trial's value begins with "Enabled".
		bool IsTrialEnabled(std::string_view name);

		// Well-formed pairs, non-empty names and values, no name with two values.
		bool FieldTrialsStringIsValid(std::string_view trials_string);
	} // namespace field_trial
} // namespace webrtc

#endif
