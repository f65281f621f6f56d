#define QV_CLASS "webrtc::ProbeBitrateEstimator"

#include "webrtc/goog_cc/ProbeBitrateEstimator.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace webrtc
{
	std::optional<DataRate>
	ProbeBitrateEstimator::HandleProbeAndEstimateBitrate(const DeliveryResult& result)
	{
		const PacedPacketInfo& pacing = result.packet.pacing;

		if (pacing.cluster_id == PacedPacketInfo::NotAProbe)
		{
			QV_ERROR("cluster_id == kNotAProbe");

			return std::nullopt;
		}

		EraseOldClusters(result.received_at);

		ProbeClusterStats& cluster = this->clusters[pacing.cluster_id];
		const TimePoint sentAt     = result.packet.sent_at;
		const DataAmount size      = result.packet.size;

		cluster.firstSend = std::min(cluster.firstSend, sentAt);

		if (sentAt > cluster.lastSend)
		{
			cluster.lastSend     = sentAt;
			cluster.sizeLastSend = size;
		}

		if (result.received_at < cluster.firstReceive)
		{
			cluster.firstReceive     = result.received_at;
			cluster.sizeFirstReceive = size;
		}

		cluster.lastReceive = std::max(cluster.lastReceive, result.received_at);
		cluster.totalSize += size;
		++cluster.probeCount;

		if (pacing.cluster_min_probes <= 0)
		{
			QV_ERROR("probe_cluster_min_probes must be > 0");

			return std::nullopt;
		}
		else if (pacing.cluster_min_bytes <= 0)
		{
			QV_ERROR("probe_cluster_min_bytes must be > 0");

			return std::nullopt;
		}

		// Some probe packets may be lost or late: 80 % of the cluster is enough.
		const auto minProbes =
		  static_cast<int32_t>(static_cast<double>(pacing.cluster_min_probes) * MinReceivedProbesRatio);
		const DataAmount minSize = DataAmount::Bytes(pacing.cluster_min_bytes) * MinReceivedBytesRatio;

		if (cluster.probeCount < minProbes || cluster.totalSize < minSize)
		{
			return std::nullopt;
		}

		const TimeDelta sendInterval    = cluster.lastSend - cluster.firstSend;
		const TimeDelta receiveInterval = cluster.lastReceive - cluster.firstReceive;

		if (
		  sendInterval <= TimeDelta::Zero() || sendInterval > MaxProbeInterval ||
		  receiveInterval <= TimeDelta::Zero() || receiveInterval > MaxProbeInterval)
		{
			return std::nullopt;
		}

		// The last packet sent and the first received do not count: they only close and open the
		// intervals.
		const DataRate sendRate    = (cluster.totalSize - cluster.sizeLastSend) / sendInterval;
		const DataRate receiveRate = (cluster.totalSize - cluster.sizeFirstReceive) / receiveInterval;

		// Empty packets give no rate to compare with.
		if (sendRate <= DataRate::Zero())
		{
			return std::nullopt;
		}

		if (receiveRate / sendRate > MaxValidRatio)
		{
			// Received faster than sent: the packets were queued before and the result is bogus.
			return std::nullopt;
		}

		DataRate estimate = std::min(sendRate, receiveRate);

		// Clearly received slower than sent: the link is saturated, aim a little below.
		if (receiveRate < sendRate * static_cast<double>(MinRatioForUnsaturatedLink))
		{
			estimate = receiveRate * static_cast<double>(TargetUtilizationFraction);
		}

		this->estimatedDataRate = estimate;
		this->lastEstimate      = estimate;

		return estimate;
	}

	std::optional<DataRate> ProbeBitrateEstimator::TakeEstimate()
	{
		const auto estimate = this->estimatedDataRate;

		this->estimatedDataRate.reset();

		return estimate;
	}

	void ProbeBitrateEstimator::EraseOldClusters(TimePoint timestamp)
	{
		for (auto it = this->clusters.begin(); it != this->clusters.end();)
		{
			if (it->second.lastReceive + MaxClusterHistory < timestamp)
			{
				it = this->clusters.erase(it);
			}
			else
			{
				++it;
			}
		}
	}
} // namespace webrtc
