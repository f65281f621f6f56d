// Estimates on the receiving side how much bitrate a path can carry, from the send time, arrival
// time and size of packets. IncomingPacketInfo drives it: it updates the incoming rate window,
// ages out silent streams, looks for probe clusters and feeds packet-group deltas to the overuse
// filter and detector. The rate control combines the detector state with the measured throughput,
// and the observer gets the result with the current SSRCs. A probe cluster takes a shorter way and
// forces a higher estimate directly.
#define QV_CLASS "webrtc::RemoteBitrateEstimatorAbsSendTime"

#include "webrtc/bwe/RemoteBitrateEstimatorAbsSendTime.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Logger.hpp"
#include "webrtc/system_wrappers/Clock.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace webrtc
{
	namespace
	{
		constexpr int TimestampGroupLengthMs{ 5 };
		constexpr double TimestampToMs{ 1000.0 /
			                              static_cast<double>(1 << InterArrival::InterArrivalShift) };
		constexpr int MinClusterSize{ 4 };
		// Spacing may grow by up to 2 ms on the way or shrink by up to 5 ms: a cluster sent 10 ms
		// apart passes with a receive mean from 5 to 12 ms.
		constexpr float MaxProbeSendRecvDiffMs{ 2.0f };
		constexpr float MaxProbeRecvSendDiffMs{ 5.0f };
		constexpr float MaxClusterSendDeltaDiffMs{ 2.5f };
		constexpr size_t MinClustersToClearProbes{ 3u };

		OveruseEstimatorOptions AbsSendTimeEstimatorOptions()
		{
			return OveruseEstimatorOptions{};
		}

		// A probe's rate, truncated to whole bps and bounded to 32 bits.
		uint32_t ProbeRateBps(size_t meanSize, float meanMs)
		{
			const float bps = static_cast<float>(meanSize) * 8.0f * 1000.0f / meanMs;

			// Written as a negation so that NaN, as 0 bytes over 0 ms would give, also lands here;
			// casting it to an integer would be undefined.
			if (!(bps >= 0.0f))
			{
				return 0u;
			}
			else if (bps >= static_cast<float>(std::numeric_limits<uint32_t>::max()))
			{
				return std::numeric_limits<uint32_t>::max();
			}

			return static_cast<uint32_t>(bps);
		}

		uint32_t ToBitrate32(DataRate rate)
		{
			return static_cast<uint32_t>(
			  std::clamp<int64_t>(rate.bps(), 0, std::numeric_limits<uint32_t>::max()));
		}
	} // namespace

	// The detector and the rate control take the address of fieldTrials, which is declared before
	// them and so is built first; keep that member order. The grouping and the filter stay null
	// until the first packet.
	RemoteBitrateEstimatorAbsSendTime::RemoteBitrateEstimatorAbsSendTime(
	  RemoteBitrateObserver* observer_)
	    : observer(observer_), detector(&this->fieldTrials), incomingBitrate(1000, 8000.0f),
	      remoteRate(&this->fieldTrials, false)
	{
		this->ssrcList.reserve(RecentSsrcs::Capacity);

		QV_DEBUG_TAG(bwe, "RemoteBitrateEstimatorAbsSendTime: Instantiating.");
	}

	void RemoteBitrateEstimatorAbsSendTime::OnPacket(
	  int64_t arrivalTimeMs,
	  size_t payloadSize,
	  const RTC::RTP::Packet& packet,
	  uint32_t sendTime24bits)
	{
		IncomingPacketInfo(arrivalTimeMs, sendTime24bits, payloadSize, packet.GetSsrc());
	}

	void RemoteBitrateEstimatorAbsSendTime::ForgetStream(uint32_t ssrc)
	{
		this->ssrcs.Erase(ssrc);
	}

	// False leaves both outputs untouched. With no stream left the rate is reported as 0, although
	// the rate control keeps its estimate.
	bool RemoteBitrateEstimatorAbsSendTime::GetLatest(
	  std::vector<uint32_t>* ssrcs_, uint32_t* bitrateBps) const
	{
		if (!this->remoteRate.HasEstimate())
		{
			return false;
		}

		this->ssrcs.SortedSsrcs(*ssrcs_);
		*bitrateBps = this->ssrcs.Empty() ? 0u : ToBitrate32(this->remoteRate.CurrentRate());

		return true;
	}

	void RemoteBitrateEstimatorAbsSendTime::SetFloor(uint32_t bitrateBps)
	{
		this->remoteRate.SetFloorRate(DataRate::BitsPerSec(bitrateBps));
	}

	void RemoteBitrateEstimatorAbsSendTime::IncomingPacketInfo(
	  int64_t arrivalTimeMs, uint32_t sendTime24bits, size_t payloadSize, uint32_t ssrc)
	{
		// Checked before any state changes: a wider value would lose its top bits in the shift
		// below and pass as another time.
		if (sendTime24bits >= (1u << 24))
		{
			QV_ERROR("invalid sendTime24bits value");

			return;
		}

		// Shifted to use the full 32 bits, so that wrap-around arithmetic works.
		const uint32_t timestamp = sendTime24bits << InterArrival::AbsSendTimeInterArrivalUpshift;
		const auto sendTimeMs    = static_cast<int64_t>(static_cast<double>(timestamp) * TimestampToMs);
		// Two clocks meet here: arrivalTimeMs dates the rate window and the probes, while nowMs
		// paces stream time-outs, reports and rate control.
		const int64_t nowMs      = clock::TimeMillis();

		// The window restarts after a silence long enough to empty it.
		if (this->incomingBitrate.Rate(arrivalTimeMs))
		{
			this->incomingBitrateInitialized = true;
		}
		else if (this->incomingBitrateInitialized)
		{
			// The flag keeps this from running while the window is still filling for the first
			// time; without it the window would be emptied on each packet and never yield a rate.
			this->incomingBitrate.Reset();
			this->incomingBitrateInitialized = false;
		}

		this->incomingBitrate.Update(payloadSize, arrivalTimeMs);

		if (this->firstPacketTimeMs == -1)
		{
			this->firstPacketTimeMs = nowMs;
		}

		// Has to run before Touch: on the first packet, or after a long silence, the set is empty
		// here, and that is what creates the grouping and the filter used below. With Touch first,
		// the set would already hold this SSRC and both pointers would stay null.
		TimeoutStreams(nowMs);
		this->ssrcs.Touch(ssrc, nowMs);

		bool updateEstimate{ false };

		if (
		  payloadSize > MinProbePacketSize &&
		  (!this->remoteRate.HasEstimate() ||
		   nowMs - this->firstPacketTimeMs < InitialProbingIntervalMs))
		{
			// Probing packets are paced: their send and receive spacing gives the rate.
			if (this->probes.size() >= MaxProbeHistory)
			{
				this->probes.pop_front();
			}

			this->probes.push_back({ sendTimeMs, arrivalTimeMs, payloadSize });

			if (ProcessClusters(nowMs) == ProbeResult::BitrateUpdated)
			{
				updateEstimate = true;
			}
		}

		uint32_t tsDelta{ 0u };
		int64_t tDelta{ 0 };
		int sizeDelta{ 0 };

		if (this->interArrival->ComputeDeltas(
		      timestamp, arrivalTimeMs, nowMs, payloadSize, &tsDelta, &tDelta, &sizeDelta))
		{
			const double tsDeltaMs = (1000.0 * tsDelta) / (1 << InterArrival::InterArrivalShift);

			// The filter gets the state from before this packet, then the detector judges the
			// offset that this update produced, so the two calls can't be swapped.
			this->estimator->Update(tDelta, tsDeltaMs, sizeDelta, this->detector.State());
			this->detector.DetectUsage(
			  this->estimator->offset(), tsDeltaMs, this->estimator->num_of_deltas(), arrivalTimeMs);
		}

		if (!updateEstimate)
		{
			// Report at the rate control's feedback interval, or at once on an overuse that may
			// reduce the rate again.
			if (
			  this->lastUpdateMs == -1 ||
			  nowMs - this->lastUpdateMs > this->remoteRate.FeedbackInterval().ms())
			{
				updateEstimate = true;
			}
			else if (this->detector.State() == BandwidthUsageState::Overusing)
			{
				const auto incomingRate = Throughput(arrivalTimeMs);

				if (
				  incomingRate && this->remoteRate.MayReduceAgain(TimePoint::Millis(nowMs), *incomingRate))
				{
					updateEstimate = true;
				}
			}
		}

		if (!updateEstimate)
		{
			return;
		}

		const RateInput input{ this->detector.State(), Throughput(arrivalTimeMs) };
		const DataRate targetBitrate = this->remoteRate.UpdateRate(input, TimePoint::Millis(nowMs));

		// lastUpdateMs stays as it is when there is no estimate, so the next packet can try again
		// without waiting out a new interval.
		if (!this->remoteRate.HasEstimate())
		{
			return;
		}

		this->ssrcs.SortedSsrcs(this->ssrcList);
		this->lastUpdateMs = nowMs;
		this->observer->OnEstimateChanged(this, this->ssrcList, ToBitrate32(targetBitrate));
	}

	// The incoming rate as the rate control takes it: a signed 32-bit bps value (saturated).
	std::optional<DataRate> RemoteBitrateEstimatorAbsSendTime::Throughput(int64_t arrivalTimeMs)
	{
		const auto rate = this->incomingBitrate.Rate(arrivalTimeMs);

		if (!rate)
		{
			return std::nullopt;
		}

		return DataRate::BitsPerSec(std::clamp<int64_t>(*rate, 0, std::numeric_limits<int32_t>::max()));
	}

	// Only the grouping and the filter are rebuilt when no stream is left; the detector, the
	// probes and the estimate carry over. The group length is 5 ms in timestamp ticks, shifted
	// before the division because 5 / 1000 alone would be 0.
	void RemoteBitrateEstimatorAbsSendTime::TimeoutStreams(int64_t nowMs)
	{
		this->ssrcs.EraseSeenBefore(nowMs - StreamTimeOutMs);

		if (!this->ssrcs.Empty())
		{
			return;
		}

		// Every stream has timed out (or none was there): start the grouping and the filter
		// anew.
		this->interArrival = std::make_unique<InterArrival>(
		  (TimestampGroupLengthMs << InterArrival::InterArrivalShift) / 1000, TimestampToMs, true);
		this->estimator = std::make_unique<OveruseEstimator>(AbsSendTimeEstimatorOptions());
	}

	// While a cluster is being built its mean fields hold sums, hence the division. With a send
	// sum of 15 over 3 deltas the mean is 5 ms: a delta of 7 ms joins, one of 8 ms starts a new
	// cluster.
	bool RemoteBitrateEstimatorAbsSendTime::IsWithinClusterBounds(
	  int sendDeltaMs, const AbsSendTimeCluster& clusterAggregate)
	{
		if (clusterAggregate.count == 0)
		{
			return true;
		}

		const float clusterMean =
		  clusterAggregate.send_mean_ms / static_cast<float>(clusterAggregate.count);

		return std::fabs(static_cast<float>(sendDeltaMs) - clusterMean) < MaxClusterSendDeltaDiffMs;
	}

	// Closes a cluster: drops it if it has fewer than 4 deltas or a sum that isn't positive, else
	// appends a copy with the sums turned into means. A large negative delta, as when the 24-bit
	// send time wraps, is dropped this way too.
	void RemoteBitrateEstimatorAbsSendTime::MaybeAddCluster(
	  const AbsSendTimeCluster& clusterAggregate, std::vector<AbsSendTimeCluster>& clusters)
	{
		if (
		  clusterAggregate.count < MinClusterSize || clusterAggregate.send_mean_ms <= 0.0f ||
		  clusterAggregate.recv_mean_ms <= 0.0f)
		{
			return;
		}

		AbsSendTimeCluster cluster = clusterAggregate;

		cluster.send_mean_ms /= static_cast<float>(cluster.count);
		cluster.recv_mean_ms /= static_cast<float>(cluster.count);
		cluster.mean_size /= static_cast<size_t>(cluster.count);

		clusters.push_back(cluster);
	}

	// Splits the probe list into runs of similar send spacing. Send times 0, 5, 10, 15, 20 and 40
	// ms give deltas 5, 5, 5, 5 and 20: the first four form a cluster, and the 20 opens a new one,
	// too short to be kept.
	void RemoteBitrateEstimatorAbsSendTime::ComputeClusters(
	  std::vector<AbsSendTimeCluster>& clusters) const
	{
		AbsSendTimeCluster current;
		const AbsSendTimeProbe* previous{ nullptr };

		clusters.clear();

		for (const auto& probe : this->probes)
		{
			if (previous)
			{
				const auto sendDeltaMs =
				  static_cast<int>(static_cast<int32_t>(probe.send_time_ms - previous->send_time_ms));
				const auto recvDeltaMs =
				  static_cast<int>(static_cast<int32_t>(probe.recv_time_ms - previous->recv_time_ms));

				if (sendDeltaMs >= 1 && recvDeltaMs >= 1)
				{
					++current.num_above_min_delta;
				}

				if (!IsWithinClusterBounds(sendDeltaMs, current))
				{
					MaybeAddCluster(current, clusters);
					current = AbsSendTimeCluster();
				}

				current.send_mean_ms += static_cast<float>(sendDeltaMs);
				current.recv_mean_ms += static_cast<float>(recvDeltaMs);
				current.mean_size += probe.payload_size;
				++current.count;
			}

			previous = &probe;
		}

		// The last run has no following delta to close it.
		MaybeAddCluster(current, clusters);
	}

	// Rates a cluster by the slower of its send and receive rates: 1000 bytes at 5 ms sent and 6
	// ms received count as 1,333,333 bps. The first cluster that fails the test ends the search.
	// Null means no usable cluster; the pointer refers into the vector and is invalid after its
	// next rebuild.
	const AbsSendTimeCluster* RemoteBitrateEstimatorAbsSendTime::FindBestProbe(
	  const std::vector<AbsSendTimeCluster>& clusters) const
	{
		uint32_t highestProbeBitrateBps{ 0u };
		const AbsSendTimeCluster* bestIt{ nullptr };

		for (const auto& cluster : clusters)
		{
			if (cluster.send_mean_ms == 0 || cluster.recv_mean_ms == 0)
			{
				continue;
			}

			// A cluster is a probe only when most of its packets were paced apart, and it arrived
			// about as fast as it was sent.
			if (
			  cluster.num_above_min_delta > cluster.count / 2 &&
			  (cluster.recv_mean_ms - cluster.send_mean_ms <= MaxProbeSendRecvDiffMs &&
			   cluster.send_mean_ms - cluster.recv_mean_ms <= MaxProbeRecvSendDiffMs))
			{
				const uint32_t sendBitrateBps  = ProbeRateBps(cluster.mean_size, cluster.send_mean_ms);
				const uint32_t recvBitrateBps  = ProbeRateBps(cluster.mean_size, cluster.recv_mean_ms);
				const uint32_t probeBitrateBps = std::min(sendBitrateBps, recvBitrateBps);

				// Strictly greater: the earlier of two equal clusters wins, and a rate of 0 is
				// never picked.
				if (probeBitrateBps > highestProbeBitrateBps)
				{
					highestProbeBitrateBps = probeBitrateBps;
					bestIt                 = &cluster;
				}
			}
			else
			{
				break;
			}
		}

		return bestIt;
	}

	// Forces the estimate up if the best cluster beats it. That case returns early and keeps the
	// probe list; otherwise three or more clusters empty it.
	RemoteBitrateEstimatorAbsSendTime::ProbeResult
	RemoteBitrateEstimatorAbsSendTime::ProcessClusters(int64_t nowMs)
	{
		ComputeClusters(this->clusterScratch);

		const auto& clusters = this->clusterScratch;

		if (clusters.empty())
		{
			// No probe cluster yet: keep the latest probes only.
			if (this->probes.size() >= MaxProbePackets)
			{
				// The caller has just added a probe, so a list that reached 15 goes back to 14.
				this->probes.pop_front();
			}

			return ProbeResult::NoUpdate;
		}

		if (const auto* bestIt = FindBestProbe(clusters))
		{
			const uint32_t probeBitrateBps = std::min(
			  ProbeRateBps(bestIt->mean_size, bestIt->send_mean_ms),
			  ProbeRateBps(bestIt->mean_size, bestIt->recv_mean_ms));

			// Only a probe that raises the estimate counts; a lower one may be a pacing artefact.
			if (IsBitrateImproving(probeBitrateBps))
			{
				this->remoteRate.ForceEstimate(
				  DataRate::BitsPerSec(probeBitrateBps), TimePoint::Millis(nowMs));

				return ProbeResult::BitrateUpdated;
			}
		}

		// Not probing, or probing is over.
		if (clusters.size() >= MinClustersToClearProbes)
		{
			this->probes.clear();
		}

		return ProbeResult::NoUpdate;
	}

	// Without an estimate a non-zero probe rate is enough; with one, the probe has to be strictly
	// higher.
	bool RemoteBitrateEstimatorAbsSendTime::IsBitrateImproving(uint32_t probeBitrateBps) const
	{
		const bool initialProbe = !this->remoteRate.HasEstimate() && probeBitrateBps > 0u;
		const bool bitrateAboveEst =
		  this->remoteRate.HasEstimate() &&
		  DataRate::BitsPerSec(probeBitrateBps) > this->remoteRate.CurrentRate();

		return initialProbe || bitrateAboveEst;
	}
} // namespace webrtc
