#ifndef QUORVENAL_WEBRTC_API_TRANSPORT_WEBRTC_KEY_VALUE_CONFIG_HPP
#define QUORVENAL_WEBRTC_API_TRANSPORT_WEBRTC_KEY_VALUE_CONFIG_HPP

#include <string>
#include <string_view>

namespace webrtc
{
	// Field-trial lookup by name.
	class WebRtcKeyValueConfig
	{
	public:
		virtual ~WebRtcKeyValueConfig() = default;

		// The trial's value, empty when the name is absent.
		virtual std::string GetValue(std::string_view key) const = 0;
	};

	// Whether the trial's value begins with "Enabled".
	bool KeyIsEnabled(const WebRtcKeyValueConfig& config, std::string_view key);

	// Whether the trial's value begins with "Disabled": for switches that are on unless disabled.
	bool KeyIsDisabled(const WebRtcKeyValueConfig& config, std::string_view key);
} // namespace webrtc

#endif
