#ifndef QUORVENAL_WEBRTC_API_TRANSPORT_FIELD_TRIAL_BASED_CONFIG_HPP
#define QUORVENAL_WEBRTC_API_TRANSPORT_FIELD_TRIAL_BASED_CONFIG_HPP

#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"

namespace webrtc
{
	// Answers from the process-wide field-trial string.
	class FieldTrialBasedConfig : public WebRtcKeyValueConfig
	{
	public:
		std::string GetValue(std::string_view key) const override;
	};
} // namespace webrtc

#endif
