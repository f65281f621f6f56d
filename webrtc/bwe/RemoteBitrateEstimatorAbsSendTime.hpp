#ifndef QUORVENAL_WEBRTC_BWE_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_HPP
#define QUORVENAL_WEBRTC_BWE_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_HPP

#include "webrtc/api/transport/FieldTrialBasedConfig.hpp"
#include "webrtc/bwe/AimdRateControl.hpp"
#include "webrtc/bwe/InterArrival.hpp"
#include "webrtc/bwe/OveruseDetector.hpp"
#include "webrtc/bwe/OveruseEstimator.hpp"
#include "webrtc/bwe/RateWindow.hpp"
#include "webrtc/bwe/RecentSsrcs.hpp"
#include "webrtc/bwe/RemoteBitrateEstimator.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace webrtc
{
	struct AbsSendTimeProbe
	{
		int64_t send_time_ms{ 0 };
		int64_t recv_time_ms{ 0 };
		size_t payload_size{ 0u };
	};

	// A candidate probe cluster: the means of its deltas and sizes.
	struct AbsSendTimeCluster
	{
		float send_mean_ms{ 0.0f };
		float recv_mean_ms{ 0.0f };
		size_t mean_size{ 0u };
		int count{ 0 };
		int num_above_min_delta{ 0 };
	};

	// The receive-side estimate from the abs-send-time header extension: inter-arrival grouping,
	// overuse detection, AIMD rate control in receive mode, and probe clusters among the first
	// packets. Times are local milliseconds from the estimation code's clock.
	class RemoteBitrateEstimatorAbsSendTime : public RemoteBitrateEstimator
	{
	 public:
		static constexpr int64_t StreamTimeOutMs{ 2000 };
		static constexpr int64_t InitialProbingIntervalMs{ 2000 };
		static constexpr size_t MinProbePacketSize{ 200u };
		static constexpr size_t MaxProbePackets{ 15u };
		// Bounds the probe list (and the work per probe) when clusters form but none is usable.
		static constexpr size_t MaxProbeHistory{ 256u };

	 public:
		explicit RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver* observer);

	 public:
		void OnPacket(
		  int64_t arrivalTimeMs,
		  size_t payloadSize,
		  const RTC::RTP::Packet& packet,
		  uint32_t sendTime24bits) override;
		void ForgetStream(uint32_t ssrc) override;
		bool GetLatest(std::vector<uint32_t>* ssrcs, uint32_t* bitrateBps) const override;
		void SetFloor(uint32_t bitrateBps) override;

		void IncomingPacketInfo(
		  int64_t arrivalTimeMs, uint32_t sendTime24bits, size_t payloadSize, uint32_t ssrc);

		size_t GetStreamCount() const
		{
			return this->ssrcs.Size();
		}
		size_t GetProbeCount() const
		{
			return this->probes.size();
		}

	 private:
		enum class ProbeResult
		{
			BitrateUpdated,
			NoUpdate
		};

	 private:
		static bool IsWithinClusterBounds(int sendDeltaMs, const AbsSendTimeCluster& clusterAggregate);
		static void MaybeAddCluster(
		  const AbsSendTimeCluster& clusterAggregate, std::vector<AbsSendTimeCluster>& clusters);
		void ComputeClusters(std::vector<AbsSendTimeCluster>& clusters) const;
		const AbsSendTimeCluster* FindBestProbe(const std::vector<AbsSendTimeCluster>& clusters) const;
		ProbeResult ProcessClusters(int64_t nowMs);
		bool IsBitrateImproving(uint32_t probeBitrateBps) const;
		void TimeoutStreams(int64_t nowMs);
		std::optional<DataRate> Throughput(int64_t arrivalTimeMs);

	 private:
		const FieldTrialBasedConfig fieldTrials;
		RemoteBitrateObserver* observer;
		std::unique_ptr<InterArrival> interArrival;
		std::unique_ptr<OveruseEstimator> estimator;
		OveruseDetector detector;
		RateWindow incomingBitrate;
		bool incomingBitrateInitialized{ false };
		std::deque<AbsSendTimeProbe> probes;
		int64_t firstPacketTimeMs{ -1 };
		int64_t lastUpdateMs{ -1 };
		RecentSsrcs ssrcs;
		AimdRateControl remoteRate;
		// Reused for every report.
		std::vector<uint32_t> ssrcList;
		std::vector<AbsSendTimeCluster> clusterScratch;
	};
} // namespace webrtc

#endif
