// Decides whether the sender is application limited by watching a byte budget. SetRate sets how
// fast the budget refills, RecordSend drains it by what was sent and refills it for the time
// passed, and the resulting level starts or ends the ALR state. A long silence can also start it,
// on query.
#define QV_CLASS "webrtc::AlrDetector"

#include "webrtc/goog_cc/AlrDetector.hpp"
#include "core/Logger.hpp"
#include "webrtc/rtc_base/experiments/AlrExperiment.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/system_wrappers/Clock.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace webrtc
{
	// Precedence rises from the member defaults through the first experiment found to the explicit
	// trial parameters, whose parse starts from the values set so far. Experiment percentages
	// become ratios, so 80 turns into 0.8.
	AlrDetectorSettings::AlrDetectorSettings(const WebRtcKeyValueConfig& trials)
	{
		auto experiment = AlrExperimentSettings::CreateFromFieldTrial(
		  trials, AlrExperimentSettings::ScreenshareProbingBweExperimentName);

		if (!experiment)
		{
			experiment = AlrExperimentSettings::CreateFromFieldTrial(
			  trials, AlrExperimentSettings::StrictPacingAndProbingExperimentName);
		}

		if (experiment)
		{
			this->bandwidthUsageRatio   = experiment->alr_bandwidth_usage_percent / 100.0;
			this->startBudgetLevelRatio = experiment->alr_start_budget_level_percent / 100.0;
			this->stopBudgetLevelRatio  = experiment->alr_stop_budget_level_percent / 100.0;
			this->alrTimeoutMs          = experiment->alr_timeout;
		}

		FieldTrialParameter<double> bwUsage("bw_usage", this->bandwidthUsageRatio);
		FieldTrialParameter<double> start("start", this->startBudgetLevelRatio);
		FieldTrialParameter<double> stop("stop", this->stopBudgetLevelRatio);
		FieldTrialParameter<int> alrTimeout("alr_timeout", this->alrTimeoutMs);

		ParseFieldTrial(
		  { &bwUsage, &start, &stop, &alrTimeout }, trials.GetValue("WebRTC-AlrDetectorParameters"));

		this->bandwidthUsageRatio   = bwUsage.Get();
		this->startBudgetLevelRatio = start.Get();
		this->stopBudgetLevelRatio  = stop.Get();
		this->alrTimeoutMs          = alrTimeout.Get();
	}

	AlrDetector::AlrDetector(const WebRtcKeyValueConfig* trials) : settings(*trials), budget(0, true)
	{
	}

	void AlrDetector::RecordSend(int64_t bytes, int64_t sendTimeMs)
	{
		if (!this->lastSendTimeMs)
		{
			this->lastSendTimeMs = sendTimeMs;

			// Since the duration for sending the bytes is unknown, only the time is kept.
			return;
		}

		const int64_t deltaTimeMs = sendTimeMs - *this->lastSendTimeMs;

		this->lastSendTimeMs = sendTimeMs;
		this->budget.UseBudget(bytes);
		this->budget.IncreaseBudget(deltaTimeMs);

		const double level = this->budget.BudgetRatio();

		// Start and stop levels differ, so the state holds steady in between: with the defaults it
		// starts above 0.8 and lasts until the level falls below 0.5.
		if (level > this->settings.startBudgetLevelRatio && !this->alrStartTimeMs)
		{
			this->alrStartTimeMs = clock::TimeMillis();
		}
		else if (level < this->settings.stopBudgetLevelRatio && this->alrStartTimeMs)
		{
			this->alrStartTimeMs.reset();
		}
	}

	void AlrDetector::SetRate(int64_t bps)
	{
		// With the default ratio of 0.65, an estimate of 1,000,000 bps refills the budget at 650
		// kbps.
		const double kbps =
		  std::trunc(static_cast<double>(bps) * this->settings.bandwidthUsageRatio / 1000.0);

		// Saturated to the budget's 32-bit kbps (NaN, from a broken trial value, as 0).
		this->budget.SetTargetRateKbps(static_cast<int32_t>(std::clamp(
		  kbps == kbps ? kbps : 0.0,
		  static_cast<double>(std::numeric_limits<int32_t>::min()),
		  static_cast<double>(std::numeric_limits<int32_t>::max()))));
	}

	// This query can change state: a silence longer than the time-out (3001 ms by default, not
	// 3000) stores nowMs as the start, and it stays until RecordSend sees a level below the stop
	// level. Before the first send the result is empty.
	std::optional<int64_t> AlrDetector::GetApplicationLimitedRegionStartTime(int64_t nowMs)
	{
		if (!this->alrStartTimeMs && this->lastSendTimeMs)
		{
			const int64_t deltaTimeMs = nowMs - *this->lastSendTimeMs;

			if (deltaTimeMs > this->settings.alrTimeoutMs)
			{
				QV_WARN_TAG(
				  bwe,
				  "large delta_time_ms: %lli, forcing alr state change",
				  static_cast<long long>(deltaTimeMs));

				this->alrStartTimeMs = nowMs;
			}
		}

		return this->alrStartTimeMs;
	}
} // namespace webrtc
