/*
 * Declares the settings read from an ALR trial, the names of two such trials and the text used
 * when the screenshare one is absent.
 */
#ifndef QUORVENAL_WEBRTC_RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_HPP
#define QUORVENAL_WEBRTC_RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_HPP

#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include <cstdint>
#include <optional>
#include <string_view>

namespace webrtc
{
	// Seven values of an ALR experiment trial: "%f,%lld,%d,%d,%d,%d,%d".
	struct AlrExperimentSettings
	{
		static constexpr std::string_view ScreenshareProbingBweExperimentName{
			"WebRTC-ProbingScreenshareBwe"
		};
		static constexpr std::string_view StrictPacingAndProbingExperimentName{
			"WebRTC-StrictPacingAndProbing"
		};
		// What the screenshare trial stands for when absent.
		static constexpr std::string_view DefaultProbingScreenshareBweSettings{
			"1.0,2875,80,40,-60,3,3000"
		};

		// Empty when the text does not yield seven values, or when a trial other than the
		// screenshare one is absent.
		static std::optional<AlrExperimentSettings>
		CreateFromFieldTrial(const WebRtcKeyValueConfig& trials, std::string_view experimentName);

		float pacing_factor{ 0.0f };
		int64_t max_paced_queue_time{ 0 };
		int alr_bandwidth_usage_percent{ 0 };
		int alr_start_budget_level_percent{ 0 };
		// Can be negative: the default text sets -60.
		int alr_stop_budget_level_percent{ 0 };
		// ms.
		int alr_timeout{ 0 };
		// Sixth in the text, ahead of alr_timeout, unlike the order here.
		int group_id{ 0 };
	};
} // namespace webrtc

#endif
