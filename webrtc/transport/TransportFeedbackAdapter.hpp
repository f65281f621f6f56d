#ifndef QUORVENAL_WEBRTC_TRANSPORT_TRANSPORT_FEEDBACK_ADAPTER_HPP
#define QUORVENAL_WEBRTC_TRANSPORT_TRANSPORT_FEEDBACK_ADAPTER_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/transport/WebRtcKeyValueConfig.hpp"
#include "webrtc/api/units/DataAmount.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include "webrtc/transport/SendTimeHistory.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc
{
	// Records the packets sent for transport-wide feedback, learns when each left the socket and
	// matches the sequence numbers that a feedback from the receiver reports to them.
	//
	// A feedback is the peer's word: its packet status count may claim up to 65535 numbers from
	// a 20-byte header. Only the numbers that the history can hold are walked (runs of statuses
	// outside it are skipped whole), numbers beyond the newest recorded one acknowledge nothing,
	// and the lists built are bounded by the history and by the receive deltas present.
	class TransportFeedbackAdapter
	{
	 public:
		explicit TransportFeedbackAdapter(const WebRtcKeyValueConfig* config);
		virtual ~TransportFeedbackAdapter() = default;

	 public:
		void AddPacket(const PacketSendRecord& packet, size_t overheadBytes, TimePoint now);
		std::optional<SentPacketRecord> ProcessSentPacket(const SentPacketNotice& notice);
		std::optional<FeedbackReport>
		ProcessTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback, TimePoint now);
		DataAmount GetOutstandingData() const
		{
			return this->history.GetOutstandingData();
		}
		const SendTimeHistory& GetHistory() const
		{
			return this->history;
		}

	 private:
		// Sets the arrival-time base of a feedback from its 24-bit reference time.
		void UpdateArrivalBase(int32_t referenceTime, TimePoint now);

	 private:
		const bool allowDuplicates;
		SendTimeHistory history;
		// Arrival-time base of the feedback being read, ms.
		int64_t currentOffsetMs{ 0 };
		// Reference time of the previous feedback, us; -1 before the first.
		int64_t lastReferenceUs{ -1 };
	};
} // namespace webrtc

#endif
