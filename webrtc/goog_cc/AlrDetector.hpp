#ifndef QUORVENAL_WEBRTC_GOOG_CC_ALR_DETECTOR_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_ALR_DETECTOR_HPP

#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/pacing/ByteBudget.hpp"
#include <cstdint>
#include <optional>

namespace webrtc
{
	// "WebRTC-AlrDetectorParameters", with defaults from an ALR experiment when one is set.
	struct AlrDetectorSettings
	{
		explicit AlrDetectorSettings(const WebRtcKeyValueConfig& trials);

		// The share of the estimate that counts as fully used.
		double bandwidthUsageRatio{ 0.65 };
		// ALR starts above this budget level and ends below the stop level.
		double startBudgetLevelRatio{ 0.80 };
		double stopBudgetLevelRatio{ 0.50 };
		// A silence this long (ms) forces ALR when asked.
		int alrTimeoutMs{ 3000 };
	};

	// Whether the sender is application limited: it sends clearly less than the estimate allows,
	// so that the budget refilled at the estimate's usable share builds up.
	class AlrDetector
	{
	 public:
		explicit AlrDetector(const WebRtcKeyValueConfig* trials);

	 public:
		void RecordSend(int64_t bytes, int64_t sendTimeMs);
		void SetRate(int64_t bps);
		// The ALR start time, forcing it when nothing was sent for longer than the time-out.
		std::optional<int64_t> GetApplicationLimitedRegionStartTime(int64_t nowMs);
		std::optional<int64_t> GetAlrStartTime() const
		{
			return this->alrStartTimeMs;
		}
		const AlrDetectorSettings& GetSettings() const
		{
			return this->settings;
		}
		double GetBudgetLevel() const
		{
			return this->budget.BudgetRatio();
		}

	 private:
		const AlrDetectorSettings settings;
		std::optional<int64_t> lastSendTimeMs;
		ByteBudget budget;
		std::optional<int64_t> alrStartTimeMs;
	};
} // namespace webrtc

#endif
