/*
 * Answers WebRtcKeyValueConfig lookups from a map filled at construction, which no method changes
 * afterwards.
 */
#ifndef QUORVENAL_TEST_WEBRTC_MAP_KEY_VALUE_CONFIG_HPP
#define QUORVENAL_TEST_WEBRTC_MAP_KEY_VALUE_CONFIG_HPP

#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

// Field trials given by the test, without touching the process-wide store.
class MapKeyValueConfig : public webrtc::WebRtcKeyValueConfig
{
 public:
	MapKeyValueConfig() = default;
	MapKeyValueConfig(std::initializer_list<std::pair<const std::string, std::string>> trials_)
	    : trials(trials_)
	{
	}

 public:
	std::string GetValue(std::string_view key) const override
	{
		// The map compares std::string keys only, so the view is copied into one.
		const auto it = this->trials.find(std::string(key));

		// An unknown key gives an empty string, not an error.
		return it != this->trials.end() ? it->second : std::string();
	}

 private:
	std::map<std::string, std::string> trials;
};

#endif
