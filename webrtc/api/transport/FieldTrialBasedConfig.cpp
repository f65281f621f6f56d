// Reads trial values from the process-wide field trials and tests them by prefix.
#define QV_CLASS "webrtc::FieldTrialBasedConfig"

#include "webrtc/api/transport/FieldTrialBasedConfig.hpp"
#include "webrtc/system_wrappers/FieldTrial.hpp"

namespace webrtc
{
	std::string FieldTrialBasedConfig::GetValue(std::string_view key) const
	{
		return field_trial::FindTrialValue(key);
	}

	bool KeyIsEnabled(const WebRtcKeyValueConfig& config, std::string_view key)
	{
		// Searching backwards from position 0 matches at the start alone: "Enabled-5" passes,
		// "NotEnabled" and an empty value fail.
		return config.GetValue(key).rfind("Enabled", 0) == 0;
	}

	bool KeyIsDisabled(const WebRtcKeyValueConfig& config, std::string_view key)
	{
		return config.GetValue(key).rfind("Disabled", 0) == 0;
	}
} // namespace webrtc
