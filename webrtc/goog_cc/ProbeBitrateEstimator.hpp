#ifndef QUORVENAL_WEBRTC_GOOG_CC_PROBE_BITRATE_ESTIMATOR_HPP
#define QUORVENAL_WEBRTC_GOOG_CC_PROBE_BITRATE_ESTIMATOR_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/units/DataAmount.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace webrtc
{
	struct ProbeClusterStats
	{
		int32_t probeCount{ 0 };
		TimePoint firstSend{ TimePoint::PlusInfinity() };
		TimePoint lastSend{ TimePoint::MinusInfinity() };
		TimePoint firstReceive{ TimePoint::PlusInfinity() };
		TimePoint lastReceive{ TimePoint::MinusInfinity() };
		DataAmount sizeLastSend;
		DataAmount sizeFirstReceive;
		DataAmount totalSize;
	};

	// Turns the feedback of a probe cluster's packets into the rate the path carried: the lower
	// of the send and receive rates over the cluster, once enough of it arrived.
	class ProbeBitrateEstimator
	{
	 public:
		// A cluster that received nothing for this long is forgotten.
		static constexpr TimeDelta MaxClusterHistory{ TimeDelta::Seconds(1) };
		static constexpr double MinReceivedProbesRatio{ 0.8 };
		static constexpr double MinReceivedBytesRatio{ 0.8 };
		static constexpr TimeDelta MaxProbeInterval{ TimeDelta::Seconds(1) };
		static constexpr double MaxValidRatio{ 2.0 };
		static constexpr float MinRatioForUnsaturatedLink{ 0.9f };
		static constexpr float TargetUtilizationFraction{ 0.95f };

	 public:
		std::optional<DataRate> HandleProbeAndEstimateBitrate(const DeliveryResult& result);
		// The estimate since the last call, then cleared.
		std::optional<DataRate> TakeEstimate();
		std::optional<DataRate> LastProbeRate() const
		{
			return this->lastEstimate;
		}
		size_t GetClusterCount() const
		{
			return this->clusters.size();
		}

	 private:
		void EraseOldClusters(TimePoint timestamp);

	 private:
		std::map<int32_t, ProbeClusterStats> clusters;
		std::optional<DataRate> estimatedDataRate;
		std::optional<DataRate> lastEstimate;
	};
} // namespace webrtc

#endif
