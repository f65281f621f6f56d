#ifndef QUORVENAL_WEBRTC_GOOG_CC_PROBE_CONTROLLER_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_PROBE_CONTROLLER_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include <cstdint>
#include <optional>
#include <vector>

namespace webrtc
{
	struct ProbeControllerSettings
	{
		explicit ProbeControllerSettings(const WebRtcKeyValueConfig& trials);

		// Exponential probes at start, times the start rate.
		double firstExponentialProbeScale{ 3.0 };
		std::optional<double> secondExponentialProbeScale{ 6.0 };
		// A further probe, times the measured rate, while results exceed this share of the
		// highest probe rate.
		double furtherExponentialProbeScale{ 2.0 };
		double furtherProbeThreshold{ 0.7 };
		// Periodic probes in ALR.
		TimeDelta alrProbingInterval{ TimeDelta::Seconds(5) };
		double alrProbeScale{ 2.0 };
		// Probes when the allocation grows, times the allocated rate.
		std::optional<double> firstAllocationProbeScale{ 1.0 };
		std::optional<double> secondAllocationProbeScale{ 2.0 };
		bool allocationAllowFurtherProbing{ false };
	};

	// Decides when to probe and at which rates. Times are ms, rates bps; each operation returns
	// the clusters to start.
	class ProbeController
	{
	 public:
		enum class State : uint8_t
		{
			// Before the first probing.
			kInit = 0,
			// Probes sent, further probing on a good enough result.
			kWaitingForProbingResult = 1,
			// Only max-rate, allocation, ALR and recovery probes.
			kProbingDone = 2
		};

		static constexpr int64_t MaxProbingRateBps{ 5000000 };
		static constexpr int64_t MaxWaitingTimeForProbingResultMs{ 1000 };
		static constexpr double BitrateDropThreshold{ 0.66 };
		static constexpr int64_t BitrateDropTimeoutMs{ 5000 };
		static constexpr double ProbeFractionAfterDrop{ 0.85 };
		static constexpr double ProbeUncertainty{ 0.05 };
		static constexpr int64_t AlrEndedTimeoutMs{ 3000 };
		static constexpr int64_t MinTimeBetweenAlrProbesMs{ 5000 };
		static constexpr TimeDelta ProbeDuration{ TimeDelta::Millis(15) };
		static constexpr int32_t MinProbePackets{ 5 };

	 public:
		explicit ProbeController(const WebRtcKeyValueConfig* trials);

	 public:
		std::vector<ProbeClusterRequest> ConfigureRates(
		  int64_t minBitrateBps, int64_t startBitrateBps, int64_t maxBitrateBps, int64_t nowMs);
		std::vector<ProbeClusterRequest> OnAvailability(const AvailabilityChange& message);
		std::vector<ProbeClusterRequest>
		OnMaxAllocatedRate(int64_t maxTotalAllocatedBps, int64_t nowMs);
		std::vector<ProbeClusterRequest> OnEstimate(int64_t bitrateBps, int64_t nowMs);
		std::vector<ProbeClusterRequest> Process(int64_t nowMs);
		std::vector<ProbeClusterRequest> RequestProbe(int64_t nowMs);
		std::vector<ProbeClusterRequest> InitiateExponentialProbing(int64_t nowMs);
		void SetAlrStart(std::optional<int64_t> alrStartTimeMs);
		void SetAlrEnd(int64_t alrEndTimeMs);
		void EnableAlrProbing(bool enable);
		void SetMaxRate(int64_t maxBitrateBps);
		State GetState() const
		{
			return this->state;
		}
		int64_t GetEstimatedRate() const
		{
			return this->estimatedBitrateBps;
		}
		int64_t GetMinRateToProbeFurther() const
		{
			return this->minBitrateToProbeFurtherBps;
		}

	 private:
		std::vector<ProbeClusterRequest>
		InitiateProbing(int64_t nowMs, const std::vector<int64_t>& bitratesToProbe, bool probeFurther);

	 private:
		bool networkAvailable{ true };
		State state{ State::kInit };
		// 0: no further probing.
		int64_t minBitrateToProbeFurtherBps{ 0 };
		int64_t timeLastProbingInitiatedMs{ 0 };
		int64_t estimatedBitrateBps{ 0 };
		int64_t startBitrateBps{ 0 };
		int64_t maxBitrateBps{ 0 };
		int64_t lastBweDropProbingTimeMs{ 0 };
		std::optional<int64_t> alrStartTimeMs;
		std::optional<int64_t> alrEndTimeMs;
		bool enablePeriodicAlrProbing{ false };
		int64_t timeOfLastLargeDropMs{ 0 };
		int64_t bitrateBeforeLastLargeDropBps{ 0 };
		int64_t maxTotalAllocatedBitrate{ 0 };
		const bool inRapidRecoveryExperiment;
		const bool limitProbesWithAllocateableRate;
		const bool allocationProbingOnlyInAlr;
		int32_t nextProbeClusterId{ 1 };
		const ProbeControllerSettings config;
	};
} // namespace webrtc

#endif
