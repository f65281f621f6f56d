// Schedules bursts of packets that test whether the path carries a given bitrate.
// CreateProbeCluster() queues a cluster and activates probing, TimeUntilNextProbe() tells the
// sender how long to wait, and ProbeSent() must follow each probe packet so that the next send
// time and the cluster's progress stay right. Work is done on the front cluster, which leaves the
// queue once it has sent enough bytes and packets. When the last one finishes, probing is
// suspended until another cluster is created.
#define QV_CLASS "webrtc::BitrateProber"

#include "webrtc/pacing/BitrateProber.hpp"
#include "core/Logger.hpp"
#include "webrtc/rtc_base/Checks.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialParser.hpp"
#include "webrtc/rtc_base/experiments/FieldTrialUnits.hpp"
#include <algorithm>
#include <limits>

namespace webrtc
{
	namespace
	{
		// Clamps instead of wrapping, so a far-off time or a huge byte count keeps its sign.
		int32_t SaturateInt32(int64_t value)
		{
			return static_cast<int32_t>(std::clamp<int64_t>(
			  value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
		}
	} // namespace

	BitrateProberConfig::BitrateProberConfig(const WebRtcKeyValueConfig& trials)
	{
		FieldTrialParameter<int> minProbePackets("min_probe_packets_sent", this->minProbePacketsSent);
		FieldTrialParameter<TimeDelta> minDelta("min_probe_delta", this->minProbeDelta);
		FieldTrialParameter<TimeDelta> minDuration("min_probe_duration", this->minProbeDuration);
		FieldTrialParameter<TimeDelta> maxDelay("max_probe_delay", this->maxProbeDelay);

		ParseFieldTrial(
		  { &minProbePackets, &minDelta, &minDuration, &maxDelay },
		  trials.GetValue("WebRTC-Bwe-ProbingConfiguration"));
		// Both trials fill the same parameters, so for a key present in both this second one wins.
		ParseFieldTrial(
		  { &minProbePackets, &minDelta, &minDuration, &maxDelay },
		  trials.GetValue("WebRTC-Bwe-ProbingBehavior"));

		this->minProbePacketsSent = minProbePackets.Get();
		this->minProbeDelta       = minDelta.Get();
		this->minProbeDuration    = minDuration.Get();
		this->maxProbeDelay       = maxDelay.Get();
	}

	BitrateProber::BitrateProber(const WebRtcKeyValueConfig& trials) : config(trials)
	{
		QV_DEBUG_TAG(bwe, "Bandwidth probing enabled, set to inactive");
	}

	void BitrateProber::CreateProbeCluster(int32_t bitrateBps, int64_t nowMs, int32_t clusterId)
	{
		if (bitrateBps <= 0)
		{
			QV_ERROR("bitrate must be > 0");

			return;
		}

		// Age is checked here, on creation, and not while probing. Clusters are queued in creation
		// order, so checking from the front is enough.
		while (!this->clusters.empty() && nowMs - this->clusters.front().createdAtMs > MaxClusterAgeMs)
		{
			this->clusters.pop_front();
		}

		// In 64 bits: above about 143 Mbps the product exceeds 32 bits.
		const int64_t minBytes =
		  static_cast<int64_t>(bitrateBps) * this->config.minProbeDuration.ms() / 8000;

		// Bits per second times milliseconds over 8000 gives bytes: 900 kbps for 15 ms is 1687.
		// The bitrate is positive here, so a negative result stems from a negative configured
		// duration.
		if (minBytes < 0)
		{
			QV_ERROR("cluster min bytes must be >= 0");

			return;
		}

		ProbeCluster cluster;

		cluster.paceInfo.send_bitrate_bps   = bitrateBps;
		cluster.paceInfo.cluster_id         = clusterId;
		cluster.paceInfo.cluster_min_probes = this->config.minProbePacketsSent;
		cluster.paceInfo.cluster_min_bytes  = SaturateInt32(minBytes);
		cluster.createdAtMs                 = nowMs;

		this->clusters.push_back(cluster);

		// If a cluster is already running, its next send time is kept. Otherwise -1 marks that no
		// probe is scheduled and the first may go at once.
		if (this->state != State::kActive)
		{
			this->state           = State::kActive;
			this->nextProbeTimeMs = -1;
		}
	}

	std::optional<PacedPacketInfo> BitrateProber::CurrentCluster() const
	{
		if (this->state != State::kActive || this->clusters.empty())
		{
			return std::nullopt;
		}

		return this->clusters.front().paceInfo;
	}

	size_t BitrateProber::RecommendedMinProbeSize() const
	{
		if (this->clusters.empty())
		{
			return 0u;
		}

		const int64_t bitrateBps = this->clusters.front().paceInfo.send_bitrate_bps;

		// Two probe intervals' worth of bytes: 1 Mbps with a 2 ms interval gives 500. The lower
		// bound keeps a negative interval from turning into a huge size_t.
		return static_cast<size_t>(
		  std::max<int64_t>(bitrateBps * 2 * this->config.minProbeDelta.ms() / 8000, 0));
	}

	// Returns milliseconds to wait, 0 for now, or -1 when there is nothing to send or the probe is
	// too late.
	int32_t BitrateProber::TimeUntilNextProbe(int64_t nowMs)
	{
		if (this->state != State::kActive || this->clusters.empty())
		{
			return -1;
		}

		if (this->nextProbeTimeMs < 0)
		{
			return 0;
		}

		const int32_t delayMs = SaturateInt32(this->nextProbeTimeMs - nowMs);

		// Slight lateness is tolerated. With a 10 ms limit, a probe due at 1000 is sent at once at
		// 1007, but at 1015 the answer is -1.
		if (delayMs >= -this->config.maxProbeDelay.ms())
		{
			return std::max(delayMs, 0);
		}

		QV_WARN_TAG(
		  bwe,
		  "probe delay too high [next_ms:%lli, now_ms:%lli]",
		  static_cast<long long>(this->nextProbeTimeMs),
		  static_cast<long long>(nowMs));

		return -1;
	}

	void BitrateProber::ProbeSent(int64_t nowMs, size_t bytes)
	{
		if (this->state != State::kActive)
		{
			QV_ERROR("probing not active");

			return;
		}

		if (bytes == 0u)
		{
			QV_ERROR("bytes must be > 0");

			return;
		}

		if (this->clusters.empty())
		{
			return;
		}

		auto& cluster = this->clusters.front();

		if (cluster.sentProbes == 0)
		{
			// The whole cluster is timed from its first packet; the check below requires this time
			// to be above zero.
			cluster.timeStartedMs = nowMs;
		}

		cluster.sentBytes += static_cast<int64_t>(bytes);
		cluster.sentProbes += 1;

		QV_WEBRTC_CHECK(
		  cluster.paceInfo.send_bitrate_bps > 0,
		  "cluster.pace_info.send_bitrate_bps > 0",
		  "cluster.pace_info.send_bitrate_bps must be > 0");
		QV_WEBRTC_CHECK(
		  cluster.timeStartedMs > 0, "cluster.time_started_ms > 0", "cluster.time_started_ms must be > 0");

		const int64_t bitrateBps = cluster.paceInfo.send_bitrate_bps;

		// Derived from the start and the total bytes, so one late packet does not delay the later
		// ones. At 1 Mbps, 1200 bytes put the next probe 10 ms after the start (9.6 rounded) and
		// 2400 bytes put it at 19 ms.
		this->nextProbeTimeMs =
		  cluster.timeStartedMs + (cluster.sentBytes * 8000 + bitrateBps / 2) / bitrateBps;

		// Both minimums must be met, so a few large packets or many tiny ones do not end the
		// cluster early.
		if (
		  cluster.sentBytes >= cluster.paceInfo.cluster_min_bytes &&
		  cluster.sentProbes >= cluster.paceInfo.cluster_min_probes)
		{
			// `cluster` refers to the removed element and must not be used after this.
			// nextProbeTimeMs stays, so a following cluster starts when this one's next packet
			// would have been due.
			this->clusters.pop_front();
		}

		if (this->clusters.empty())
		{
			this->state = State::kSuspended;
		}
	}
} // namespace webrtc
