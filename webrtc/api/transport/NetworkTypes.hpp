#ifndef QUORVENAL_WEBRTC_API_TRANSPORT_NETWORK_TYPES_HPP
#define QUORVENAL_WEBRTC_API_TRANSPORT_NETWORK_TYPES_HPP

#include "webrtc/api/units/DataAmount.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The values and messages that pass between the congestion-control client, the transport
// controller, the pacer, the feedback adapter and the network controller. Plain copyable values;
// vectors own their elements.
namespace webrtc
{
	class WebRtcKeyValueConfig;

	// How a packet was paced: -1 everywhere for a packet that is no probe.
	struct PacedPacketInfo
	{
		static constexpr int32_t NotAProbe{ -1 };

		bool operator==(const PacedPacketInfo& other) const = default;

		// The probe cluster's target bitrate.
		int32_t send_bitrate_bps{ NotAProbe };
		int32_t cluster_id{ NotAProbe };
		int32_t cluster_min_probes{ NotAProbe };
		int32_t cluster_min_bytes{ NotAProbe };
	};

	// A sent packet as the estimators see it.
	struct SentPacketRecord
	{
		TimePoint sent_at{ TimePoint::PlusInfinity() };
		DataAmount size;
		// Data sent outside the recorded packets and attributed to this one; always 0 here.
		DataAmount unacked_before;
		PacedPacketInfo pacing;
		// The unwrapped transport-wide sequence number.
		std::optional<int64_t> transport_seq;
		DataAmount in_flight;
	};

	struct DeliveryResult
	{
		SentPacketRecord packet;
		// +inf: reported lost.
		TimePoint received_at{ TimePoint::PlusInfinity() };

		bool IsReceived() const
		{
			return received_at.IsFinite();
		}
	};

	// One processed transport-wide feedback.
	struct FeedbackReport
	{
		// A copy of `results`.
		std::vector<DeliveryResult> AllResults() const;
		// The results received, in stored order.
		std::vector<DeliveryResult> ReceivedResults() const;
		// The results received, by receive time, then send time, then sequence number.
		std::vector<DeliveryResult> ReceivedResultsByReceiveTime() const;

		TimePoint processed_at{ TimePoint::PlusInfinity() };
		// Send time of the packet with the highest acknowledged sequence number while the send
		// history still holds it.
		TimePoint oldest_unacked_sent_at{ TimePoint::PlusInfinity() };
		DataAmount in_flight_after;
		DataAmount in_flight_before;
		// One per reported packet whose send was recorded, in feedback order.
		std::vector<DeliveryResult> results;
		// Arrival times (+inf when lost) of reported packets without a recorded send.
		std::vector<TimePoint> unmatched_arrivals;
	};

	// The pacing rate is media_bytes over window, the padding rate padding_bytes over window.
	struct PacingWindow
	{
		DataRate PacingRate() const
		{
			return media_bytes / window;
		}

		DataRate PaddingRate() const
		{
			return padding_bytes / window;
		}

		TimePoint at{ TimePoint::PlusInfinity() };
		DataAmount media_bytes;
		TimeDelta window;
		DataAmount padding_bytes;
	};

	struct ProbeClusterRequest
	{
		TimePoint at{ TimePoint::PlusInfinity() };
		DataRate rate;
		TimeDelta duration;
		int32_t min_probes{ 0 };
		int32_t cluster_id{ 0 };
	};

	struct LinkEstimate
	{
		TimePoint at{ TimePoint::PlusInfinity() };
		DataRate bandwidth;
		TimeDelta rtt;
		TimeDelta estimate_period;
		// 0 to 1.
		float loss_ratio{ 0.0f };
	};

	struct TargetRate
	{
		TimePoint at{ TimePoint::PlusInfinity() };
		LinkEstimate link;
		DataRate rate;
	};

	// What every operation of a network controller returns.
	struct ControlUpdate
	{
		// The congestion window.
		std::optional<DataAmount> send_window;
		std::optional<PacingWindow> pacing;
		std::vector<ProbeClusterRequest> probes;
		std::optional<TargetRate> target;
	};

	struct RateConstraints
	{
		TimePoint at{ TimePoint::PlusInfinity() };
		std::optional<DataRate> min_rate;
		std::optional<DataRate> max_rate;
		std::optional<DataRate> start_rate;
	};

	struct StreamsSettings
	{
		TimePoint at{ TimePoint::PlusInfinity() };
		std::optional<bool> periodic_alr_probing;
		std::optional<double> pacing_multiplier;
		std::optional<DataRate> min_allocated_rate;
		std::optional<DataRate> padding_cap;
		std::optional<DataRate> max_allocated_rate;
	};

	// What a network controller is created from.
	struct ControllerConfig
	{
		RateConstraints constraints;
		StreamsSettings streams;
		// The field-trial lookup of the controller; not owned.
		const WebRtcKeyValueConfig* trials{ nullptr };
	};

	// Messages into a network controller; each carries the time at which it was made.

	struct ProcessTick
	{
		TimePoint at{ TimePoint::PlusInfinity() };
		// Always absent here.
		std::optional<DataAmount> queue_size;
	};

	struct AvailabilityChange
	{
		TimePoint at{ TimePoint::PlusInfinity() };
		bool available{ false };
	};

	struct RemoteBitrateReport
	{
		TimePoint received_at{ TimePoint::PlusInfinity() };
		DataRate bandwidth;
	};

	struct RttUpdate
	{
		TimePoint received_at{ TimePoint::PlusInfinity() };
		TimeDelta rtt;
		// Always false here.
		bool smoothed{ false };
	};

	struct LossReport
	{
		TimePoint received_at{ TimePoint::PlusInfinity() };
		TimePoint period_start{ TimePoint::PlusInfinity() };
		TimePoint period_end{ TimePoint::PlusInfinity() };
		// Packets lost and received within the period.
		uint64_t lost{ 0u };
		uint64_t received{ 0u };
	};

	// An estimate of the network state from a remote source. Nothing in this worker produces
	// one; the transport controller only stamps and forwards it.
	struct NetworkStateEstimate
	{
		TimePoint update_time{ TimePoint::PlusInfinity() };
	};

	// One RTCP receiver-report block, in host byte order.
	struct ReportBlockRecord
	{
		// The SSRC of the receiver report that carried it.
		uint32_t sender_ssrc{ 0u };
		// The SSRC the block reports on.
		uint32_t source_ssrc{ 0u };
		uint8_t fraction_lost{ 0u };
		// The 24-bit signed cumulative count, sign-extended.
		int32_t cumulative_lost{ 0 };
		uint32_t extended_highest_seq{ 0u };
		uint32_t jitter{ 0u };
		uint32_t last_sr{ 0u };
		uint32_t delay_since_last_sr{ 0u };
	};

	struct BitrateConfig
	{
		int32_t min_bitrate_bps{ 0 };
		int32_t start_bitrate_bps{ 0 };
		// 0 or less: no maximum.
		int32_t max_bitrate_bps{ 0 };
	};

	// The notice that a packet left the socket.
	struct SentPacketNotice
	{
		// The packet's transport-wide sequence number.
		int64_t id{ -1 };
		int64_t sent_at_ms{ -1 };
		bool feedback_tracked{ false };
		bool counts_toward_allocation{ false };
		size_t size_bytes{ 0u };
	};

	// What the transport records of every packet it hands to the congestion-control client.
	struct PacketSendRecord
	{
		uint16_t transport_seq{ 0u };
		uint32_t ssrc{ 0u };
		bool has_rtp_sequence_number{ false };
		uint16_t rtp_sequence_number{ 0u };
		// Bytes.
		size_t length{ 0u };
		PacedPacketInfo pacing;
	};
} // namespace webrtc

#endif
