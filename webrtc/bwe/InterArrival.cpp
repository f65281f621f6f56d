// Condenses packets into groups by send time and reports how far apart two successive groups were
// sent and arrived, and how their sizes differ. Packets add to currentGroup until one falls
// outside it; that packet's call compares the finished group with previousGroup, shifts it there
// and opens a new group. The deltas therefore describe groups that ended before the packet just
// fed, and none come out until two groups are complete. A jump of the arrival clock or repeated
// reordering clears both groups, and grouping starts afresh.
#define QV_CLASS "webrtc::InterArrival"

#include "webrtc/bwe/InterArrival.hpp"
#include "core/Logger.hpp"

namespace webrtc
{
	InterArrival::InterArrival(
	  uint32_t groupLengthTicks_, double timestampToMsCoeff_, bool enableBurstGrouping)
	    : groupLengthTicks(groupLengthTicks_), timestampToMsCoeff(timestampToMsCoeff_),
	      burstGrouping(enableBurstGrouping)
	{
	}

	bool InterArrival::ComputeDeltas(
	  uint32_t timestamp,
	  int64_t arrivalTimeMs,
	  int64_t systemTimeMs,
	  size_t packetSize,
	  uint32_t* timestampDelta,
	  int64_t* arrivalTimeDeltaMs,
	  int* packetSizeDelta)
	{
		if (!timestampDelta)
		{
			QV_ERROR("timestamp_delta is null");

			return false;
		}
		else if (!arrivalTimeDeltaMs)
		{
			QV_ERROR("arrival_time_delta_ms is null");

			return false;
		}
		else if (!packetSizeDelta)
		{
			QV_ERROR("packet_size_delta is null");

			return false;
		}

		if (arrivalTimeMs < 0)
		{
			QV_WARN_TAG(bwe, "invalid arrival time %lli", static_cast<long long>(arrivalTimeMs));

			return false;
		}

		bool calculatedDeltas{ false };

		if (this->currentGroup.IsFirstPacket())
		{
			// The first packet of the stream starts the first group.
			this->currentGroup.timestamp        = timestamp;
			this->currentGroup.first_timestamp  = timestamp;
			this->currentGroup.first_arrival_ms = arrivalTimeMs;
		}
		else if (!PacketInOrder(timestamp))
		{
			// A packet sent before the group's first one is dropped without touching the group or
			// the outputs.
			return false;
		}
		else if (!BelongsToBurst(arrivalTimeMs, timestamp) && NewTimestampGroup(timestamp))
		{
			// This packet starts a new group: the current one is complete.
			if (this->previousGroup.complete_time_ms >= 0)
			{
				*timestampDelta = this->currentGroup.timestamp - this->previousGroup.timestamp;
				*arrivalTimeDeltaMs =
				  this->currentGroup.complete_time_ms - this->previousGroup.complete_time_ms;

				// Both clocks should advance alike between groups. If arrival moved 3020 ms and
				// the system clock only 20 ms, the difference of 3000 reaches the threshold and
				// the history is useless.
				const int64_t systemTimeDeltaMs =
				  this->currentGroup.last_system_time_ms - this->previousGroup.last_system_time_ms;

				if (*arrivalTimeDeltaMs - systemTimeDeltaMs >= ArrivalTimeOffsetThresholdMs)
				{
					QV_WARN_TAG(
					  bwe,
					  "the arrival time clock offset has changed (diff = %llims, resetting",
					  static_cast<long long>(*arrivalTimeDeltaMs - systemTimeDeltaMs));

					Reset();

					// The packet that exposed the jump is not counted; the next one accepted
					// starts the first group.
					return false;
				}

				// Two outputs are already written by now, so a caller may read them only when the
				// result is true.
				if (*arrivalTimeDeltaMs < 0)
				{
					// The group arrived before the previous one: reordering between the socket and
					// here.
					++this->numConsecutiveReorderedPackets;

					if (this->numConsecutiveReorderedPackets >= ReorderedResetThreshold)
					{
						QV_WARN_TAG(
						  bwe,
						  "packets are being reordered on the path from the socket to the bandwidth estimator. "
						  "Ignoring this packet for bandwidth estimation, resetting");

						Reset();
					}

					// The groups stay as they are, so the next packet that would open a group
					// repeats this comparison. Without the reset after three such results in a
					// row, a bad previousGroup could block the deltas for long.
					return false;
				}

				this->numConsecutiveReorderedPackets = 0;
				*packetSizeDelta = static_cast<int>(this->currentGroup.size - this->previousGroup.size);
				calculatedDeltas = true;
			}

			// Copy before the fields below are overwritten. The size restarts at zero because this
			// packet's bytes are added further down.
			this->previousGroup                 = this->currentGroup;
			this->currentGroup.first_timestamp  = timestamp;
			this->currentGroup.timestamp        = timestamp;
			this->currentGroup.first_arrival_ms = arrivalTimeMs;
			this->currentGroup.size             = 0u;
		}
		else if (IsNewerTimestamp(timestamp, this->currentGroup.timestamp))
		{
			// Only a newer send time moves the group's timestamp; an older packet within the group
			// still adds its size and arrival.
			this->currentGroup.timestamp = timestamp;
		}

		this->currentGroup.size += packetSize;
		// Setting this also marks the group as non-empty for IsFirstPacket().
		this->currentGroup.complete_time_ms    = arrivalTimeMs;
		this->currentGroup.last_system_time_ms = systemTimeMs;

		return calculatedDeltas;
	}

	bool InterArrival::PacketInOrder(uint32_t timestamp) const
	{
		if (this->currentGroup.IsFirstPacket())
		{
			return true;
		}

		// Unsigned subtraction survives the wrap: timestamp 5 after a first timestamp of
		// 0xFFFFFFFB gives 10, which is in order.
		const uint32_t timestampDiff = timestamp - this->currentGroup.first_timestamp;

		return timestampDiff < 0x80000000u ||
		       (timestampDiff == 0x80000000u && timestamp > this->currentGroup.first_timestamp);
	}

	bool InterArrival::NewTimestampGroup(uint32_t timestamp) const
	{
		// Measured from the group's first packet, not its latest, so a steady stream cannot
		// stretch a group. A difference equal to the length still belongs to it.
		return timestamp - this->currentGroup.first_timestamp > this->groupLengthTicks;
	}

	// A packet that arrives in a burst with the current group (sent at the same time, or arriving
	// sooner than it was sent after the group's latest) belongs to that group.
	bool InterArrival::BelongsToBurst(int64_t arrivalTimeMs, uint32_t timestamp) const
	{
		if (!this->burstGrouping)
		{
			return false;
		}

		const int64_t arrivalTimeDeltaMs = arrivalTimeMs - this->currentGroup.complete_time_ms;
		const uint32_t timestampDiff     = timestamp - this->currentGroup.timestamp;
		// Adding 0.5 makes the truncating cast round to the nearest millisecond.
		const auto tsDeltaMs =
		  static_cast<int64_t>(this->timestampToMsCoeff * static_cast<double>(timestampDiff) + 0.5);

		if (tsDeltaMs == 0)
		{
			return true;
		}

		const auto propagationDeltaMs = static_cast<int32_t>(arrivalTimeDeltaMs - tsDeltaMs);

		// A packet sent 6 ms after the latest but arriving 2 ms after it gives -4 and joins the
		// group. The limit on time since the first arrival keeps a long burst from growing one
		// group without end.
		return propagationDeltaMs < 0 && arrivalTimeDeltaMs <= BurstDeltaThresholdMs &&
		       arrivalTimeMs - this->currentGroup.first_arrival_ms < MaxBurstDurationMs;
	}

	void InterArrival::Reset()
	{
		this->numConsecutiveReorderedPackets = 0;
		this->currentGroup                   = TimestampGroup();
		this->previousGroup                  = TimestampGroup();
	}
} // namespace webrtc
