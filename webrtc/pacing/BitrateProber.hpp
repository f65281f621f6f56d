#ifndef QUORVENAL_WEBRTC_PACING_BITRATE_PROBER_HPP
#define QUORVENAL_WEBRTC_PACING_BITRATE_PROBER_HPP

#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace webrtc
{
	// "WebRTC-Bwe-ProbingConfiguration", then "WebRTC-Bwe-ProbingBehavior".
	struct BitrateProberConfig
	{
		explicit BitrateProberConfig(const WebRtcKeyValueConfig& trials);

		// A cluster is done after this many probes and its minimum bytes.
		int minProbePacketsSent{ 5 };
		// The smallest probe burst: this long at the cluster's rate.
		TimeDelta minProbeDelta{ TimeDelta::Millis(1) };
		// A cluster sends at least this long at its rate.
		TimeDelta minProbeDuration{ TimeDelta::Millis(15) };
		// A probe later than this is given up on.
		TimeDelta maxProbeDelay{ TimeDelta::Millis(3) };
	};

	// Schedules the bursts of the probe clusters that the controller asks for: each cluster sends
	// at its bitrate until it has sent its minimum probes and bytes. Times in ms.
	class BitrateProber
	{
	 public:
		enum class State : uint8_t
		{
			kInactive,
			kActive,
			kSuspended
		};

		// A cluster older than this is dropped when the next one comes.
		static constexpr int64_t MaxClusterAgeMs{ 5000 };

		struct ProbeCluster
		{
			PacedPacketInfo paceInfo;
			int32_t sentProbes{ 0 };
			// 64-bit: a cluster's bytes at a high rate exceed 32 bits of bits.
			int64_t sentBytes{ 0 };
			int64_t createdAtMs{ 0 };
			int64_t timeStartedMs{ -1 };
		};

	 public:
		explicit BitrateProber(const WebRtcKeyValueConfig& trials);

	 public:
		void CreateProbeCluster(int32_t bitrateBps, int64_t nowMs, int32_t clusterId);
		bool IsProbing() const
		{
			return this->state == State::kActive;
		}
		State GetState() const
		{
			return this->state;
		}
		std::optional<PacedPacketInfo> CurrentCluster() const;
		// The bytes to send in one burst: the front cluster's rate over the minimum probe delta.
		size_t RecommendedMinProbeSize() const;
		// -1: no probe due (or it is too late for it).
		int32_t TimeUntilNextProbe(int64_t nowMs);
		void ProbeSent(int64_t nowMs, size_t bytes);
		size_t GetClusterCount() const
		{
			return this->clusters.size();
		}
		const BitrateProberConfig& GetConfig() const
		{
			return this->config;
		}

	 private:
		State state{ State::kInactive };
		std::deque<ProbeCluster> clusters;
		// -1: none.
		int64_t nextProbeTimeMs{ -1 };
		const BitrateProberConfig config;
	};
} // namespace webrtc

#endif
