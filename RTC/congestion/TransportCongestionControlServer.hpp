#ifndef QUORVENAL_RTC_CONGESTION_TRANSPORT_CONGESTION_CONTROL_SERVER_HPP
#define QUORVENAL_RTC_CONGESTION_TRANSPORT_CONGESTION_CONTROL_SERVER_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/SCTP/common/PoolAllocator.hpp"
#include "RTC/congestion/BweType.hpp"
#include "RTC/congestion/PacketLossHistory.hpp"
#include "core/SharedInterface.hpp"
#include "core/Utils/UnwrappedSequenceNumber.hpp"
#include "webrtc/bwe/RemoteBitrateEstimatorAbsSendTime.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace RTC
{
	// The receive side of a transport's congestion control: records the arrival of every RTP
	// packet and reports it to the sender, either as transport-wide congestion-control feedback
	// every 100 ms or as REMB from the receive-side estimate. Either way it can announce a maximum
	// incoming bitrate set by the host.
	class TransportCongestionControlServer : public webrtc::RemoteBitrateObserver,
	                                         public TimerHandleInterface::Listener
	{
	 public:
		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			// `packet` belongs to the server and is valid during the call only.
			virtual void OnTransportCongestionControlServerSendRtcpPacket(
			  TransportCongestionControlServer* server, RTC::RTCP::Packet* packet) = 0;
		};

	 public:
		static constexpr uint64_t FeedbackIntervalMs{ 100u };
		// Arrivals older than this before the newest are forgotten once reported.
		static constexpr uint64_t ArrivalHistoryMs{ 500u };
		// Bounds the arrival map under hostile numbering (descending, sparse) that the history
		// rule cannot prune.
		static constexpr size_t MaxArrivalEntries{ 32768u };
		static constexpr uint64_t LimitationRembIntervalMs{ 1500u };
		static constexpr uint8_t UnlimitationRembs{ 4u };

	 public:
		// `maxRtcpPacketLen`: the largest feedback to build (the transport passes 1292).
		TransportCongestionControlServer(
		  Listener* listener, SharedInterface* shared, BweType bweType, size_t maxRtcpPacketLen);
		~TransportCongestionControlServer() override;

		TransportCongestionControlServer(const TransportCongestionControlServer&)            = delete;
		TransportCongestionControlServer& operator=(const TransportCongestionControlServer&) = delete;

	 public:
		BweType GetBweType() const
		{
			return this->bweType;
		}
		void TransportConnected();
		void TransportDisconnected();
		void IncomingPacket(uint64_t nowMs, const RTC::RTP::Packet* packet);
		void SetMaxIncomingBitrate(uint32_t bitrate);
		// The weighted loss ratio of the last feedbacks.
		double GetPacketLoss() const
		{
			return this->lossHistory.GetAverage();
		}
		// REMB mode: the estimate last reported by the receive-side estimator (0 before).
		uint32_t GetAvailableIncomingBitrate() const
		{
			return this->availableIncomingBitrate;
		}
		size_t GetArrivalCount() const
		{
			return this->arrivalTimes.size();
		}
		const webrtc::RemoteBitrateEstimatorAbsSendTime* GetRembEstimator() const
		{
			return this->rembEstimator.get();
		}

		/* Pure virtual methods inherited from webrtc::RemoteBitrateObserver. */
	 public:
		void OnEstimateChanged(
		  webrtc::RemoteBitrateEstimator* estimator,
		  const std::vector<uint32_t>& ssrcs,
		  uint32_t bitrate) override;

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	 public:
		void OnTimer(TimerHandleInterface* timer) override;

	 private:
		void IncomingTransportCcPacket(uint64_t nowMs, const RTC::RTP::Packet* packet);
		void FillAndSendTransportCcFeedback();
		// Adds one arrival to the feedback, sending and restarting it as needed; false when the
		// arrival cannot be reported at all.
		bool AddToFeedback(int64_t sequenceNumber, uint64_t arrivalMs);
		// Sends and replaces the feedback; counts it when it was sent.
		void SendAndResetTransportCcFeedback();
		bool SendTransportCcFeedback();
		void ResetTransportCcFeedback(uint8_t feedbackPacketCount);
		void MaySendLimitationRembFeedback(uint64_t nowMs);
		void SendRemb(uint32_t bitrate, const std::vector<uint32_t>& ssrcs);

	 private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		std::unique_ptr<TimerHandleInterface> feedbackTimer;
		std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> feedbackPacket;
		std::unique_ptr<webrtc::RemoteBitrateEstimatorAbsSendTime> rembEstimator;
		BweType bweType;
		size_t maxRtcpPacketLen{ 0u };
		uint8_t feedbackPacketCount{ 0u };
		uint32_t senderSsrc{ 0u };
		uint32_t mediaSsrc{ 0u };
		uint32_t maxIncomingBitrate{ 0u };
		uint64_t lastLimitRembAtMs{ 0u };
		uint8_t unlimitRembsLeft{ 0u };
		uint32_t availableIncomingBitrate{ 0u };
		PacketLossHistory lossHistory;
		bool anySeqReceived{ false };
		// Unwrapped transport-wide sequence numbers: the ordered keys keep a strict weak order
		// however far apart they lie.
		Utils::UnwrappedSequenceNumber<uint16_t> seqUnwrapper;
		int64_t feedbackStartSeq{ 0 };
		// One node per received packet: the nodes come back from the per-thread pool.
		std::map<int64_t, uint64_t, std::less<int64_t>, RTC::SCTP::PoolAllocator<std::pair<const int64_t, uint64_t>>>
		  arrivalTimes;
		// The feedback being filled: whether its base is set, and the last packet it holds.
		bool feedbackBaseSet{ false };
		std::optional<int64_t> feedbackLastSeq;
		int64_t feedbackBaseSeq{ 0 };
	};
} // namespace RTC

#endif
