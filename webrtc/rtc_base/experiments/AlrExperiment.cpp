// Turns the text of an ALR trial into settings, all seven values or none. An absent trial gives no
// settings, except for the screenshare one, which falls back to its default text and then takes
// the same parsing path.
#define QV_CLASS "webrtc::AlrExperimentSettings"

#include "webrtc/rtc_base/experiments/AlrExperiment.hpp"
#include "core/Logger.hpp"
#include <cstdio>
#include <string>

namespace webrtc
{
	std::optional<AlrExperimentSettings> AlrExperimentSettings::CreateFromFieldTrial(
	  const WebRtcKeyValueConfig& trials, std::string_view experimentName)
	{
		constexpr std::string_view DogfoodSuffix{ "_Dogfood" };

		std::string groupName = trials.GetValue(experimentName);

		// The suffix is cut before the empty check, so a value of just "_Dogfood" counts as
		// absent.
		if (
		  groupName.size() >= DogfoodSuffix.size() &&
		  std::string_view(groupName).substr(groupName.size() - DogfoodSuffix.size()) == DogfoodSuffix)
		{
			groupName.resize(groupName.size() - DogfoodSuffix.size());
		}

		if (groupName.empty())
		{
			if (experimentName != ScreenshareProbingBweExperimentName)
			{
				return std::nullopt;
			}

			groupName = DefaultProbingScreenshareBweSettings;
		}

		AlrExperimentSettings settings;
		// "%lld" needs a long long, and int64_t is a plain long on some platforms, hence the
		// detour through this local.
		long long maxPacedQueueTime{ 0 };

		// The default text gives factor 1.0, queue time 2875, usage 80, start 40, stop -60, group
		// 3 and timeout 3000. With fewer than seven conversions the partly filled settings are
		// discarded.
		if (
		  std::sscanf(
		    groupName.c_str(),
		    "%f,%lld,%d,%d,%d,%d,%d",
		    &settings.pacing_factor,
		    &maxPacedQueueTime,
		    &settings.alr_bandwidth_usage_percent,
		    &settings.alr_start_budget_level_percent,
		    &settings.alr_stop_budget_level_percent,
		    &settings.group_id,
		    &settings.alr_timeout) != 7)
		{
			QV_DEBUG_TAG(bwe, "Failed to parse ALR experiment: %s", std::string(experimentName).c_str());

			return std::nullopt;
		}

		settings.max_paced_queue_time = maxPacedQueueTime;

		QV_DEBUG_TAG(
		  bwe,
		  "Using ALR experiment settings: pacing factor: %f, max pacer queue length:%lli, ALR "
		  "bandwidth "
		  "usage percent: %d, ALR start budget level percent: %d, ALR end budget level percent: %d, "
		  "ALR "
		  "experiment group ID: %d, ALR timeout: %d",
		  static_cast<double>(settings.pacing_factor),
		  maxPacedQueueTime,
		  settings.alr_bandwidth_usage_percent,
		  settings.alr_start_budget_level_percent,
		  settings.alr_stop_budget_level_percent,
		  settings.group_id,
		  settings.alr_timeout);

		return settings;
	}
} // namespace webrtc
