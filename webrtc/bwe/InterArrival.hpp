#ifndef QUORVENAL_WEBRTC_BWE_INTER_ARRIVAL_HPP
#define QUORVENAL_WEBRTC_BWE_INTER_ARRIVAL_HPP

#include <cstddef>
#include <cstdint>

namespace webrtc
{
	// Groups packets sent close together and yields, per completed group, the send-time delta,
	// the arrival-time delta and the size delta to the previous group. Send timestamps are 32-bit
	// values compared with wrap-around arithmetic.
	class InterArrival
	{
	 public:
		// The 24-bit abs-send-time (6.18 fixed-point seconds) shifted left by 8: units of 2^-26 s.
		static constexpr int AbsSendTimeInterArrivalUpshift{ 8 };
		static constexpr int InterArrivalShift{ 18 + AbsSendTimeInterArrivalUpshift };
		// Just under 5 ms.
		static constexpr uint32_t AbsSendTimeGroupLength{ (5u << InterArrivalShift) / 1000u };
		static constexpr double TimestampToMs{ 1000.0 / static_cast<double>(1u << InterArrivalShift) };
		static constexpr int ReorderedResetThreshold{ 3 };
		static constexpr int64_t ArrivalTimeOffsetThresholdMs{ 3000 };
		static constexpr int64_t BurstDeltaThresholdMs{ 5 };
		static constexpr int64_t MaxBurstDurationMs{ 100 };

		struct TimestampGroup
		{
			bool IsFirstPacket() const
			{
				return this->complete_time_ms == -1;
			}

			uint64_t size{ 0u };
			uint32_t first_timestamp{ 0u };
			uint32_t timestamp{ 0u };
			int64_t first_arrival_ms{ -1 };
			// Arrival of the latest packet; -1: the group is empty.
			int64_t complete_time_ms{ -1 };
			int64_t last_system_time_ms{ 0 };
		};

	 public:
		InterArrival(uint32_t groupLengthTicks, double timestampToMsCoeff, bool enableBurstGrouping);

	 public:
		// Feeds one packet. True, with the outputs written, when this packet closed a group and a
		// previous group existed.
		bool ComputeDeltas(
		  uint32_t timestamp,
		  int64_t arrivalTimeMs,
		  int64_t systemTimeMs,
		  size_t packetSize,
		  uint32_t* timestampDelta,
		  int64_t* arrivalTimeDeltaMs,
		  int* packetSizeDelta);

	 private:
		bool PacketInOrder(uint32_t timestamp) const;
		bool NewTimestampGroup(uint32_t timestamp) const;
		bool BelongsToBurst(int64_t arrivalTimeMs, uint32_t timestamp) const;
		void Reset();

	 private:
		const uint32_t groupLengthTicks;
		TimestampGroup currentGroup;
		TimestampGroup previousGroup;
		const double timestampToMsCoeff;
		const bool burstGrouping;
		int numConsecutiveReorderedPackets{ 0 };
	};

	// Whether a is later than b in 32-bit wrap-around order (exactly half counts when a > b).
	constexpr bool IsNewerTimestamp(uint32_t a, uint32_t b)
	{
		const uint32_t diff = a - b;

		if (diff == 0x80000000u)
		{
			return a > b;
		}

		return a != b && diff < 0x80000000u;
	}
} // namespace webrtc

#endif
