#ifndef QUORVENAL_RTC_CONGESTION_TRANSPORT_CONGESTION_CONTROL_CLIENT_HPP
#define QUORVENAL_RTC_CONGESTION_TRANSPORT_CONGESTION_CONTROL_CLIENT_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/ProbationGenerator.hpp"
#include "RTC/congestion/BweType.hpp"
#include "RTC/congestion/PacketLossHistory.hpp"
#include "RTC/congestion/TrendCalculator.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/TimerHandleInterface.hpp"
#include "webrtc/api/transport/NetworkControl.hpp"
#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/goog_cc/GoogCcNetworkControllerFactory.hpp"
#include "webrtc/pacing/PacketRouter.hpp"
#include "webrtc/transport/RtpTransportControllerSend.hpp"
#include <cstdint>
#include <memory>

namespace RTC
{
	// The send side of a transport's congestion control: it drives the transport controller,
	// pacer and GoogCC controller on a timer, sends the probation packets that the pacer asks
	// for, and reports the available outgoing bitrate (and the bitrates it asks the controller
	// for) to the transport.
	class TransportCongestionControlClient : public webrtc::PacketRouter,
	                                         public webrtc::TargetTransferRateObserver,
	                                         public TimerHandleInterface::Listener
	{
	 public:
		struct Bitrates
		{
			uint32_t desiredBitrate{ 0u };
			uint32_t effectiveDesiredBitrate{ 0u };
			uint32_t minBitrate{ 0u };
			uint32_t maxBitrate{ 0u };
			uint32_t startBitrate{ 0u };
			uint32_t maxPaddingBitrate{ 0u };
			uint32_t availableBitrate{ 0u };
		};

		class Listener
		{
		 public:
			virtual ~Listener() = default;

		 public:
			virtual void OnTransportCongestionControlClientBitrates(
			  TransportCongestionControlClient* client, const Bitrates& bitrates) = 0;
			// Must send the packet at once; it stays the client's.
			virtual void OnTransportCongestionControlClientSendRtpPacket(
			  TransportCongestionControlClient* client,
			  RTC::RTP::Packet* packet,
			  const webrtc::PacedPacketInfo& pacingInfo) = 0;
		};

	 public:
		static constexpr uint32_t MinBitrate{ 30000u };
		static constexpr uint64_t AvailableBitrateEventIntervalMs{ 1000u };
		static constexpr uint64_t MaxProcessIntervalMs{ 25u };

	 public:
		TransportCongestionControlClient(
		  Listener* listener,
		  SharedInterface* shared,
		  RTC::BweType bweType,
		  uint32_t initialAvailableBitrate,
		  uint32_t maxOutgoingBitrate,
		  uint32_t minOutgoingBitrate);
		~TransportCongestionControlClient() override;

		TransportCongestionControlClient(const TransportCongestionControlClient&)            = delete;
		TransportCongestionControlClient& operator=(const TransportCongestionControlClient&) = delete;

	 public:
		RTC::BweType GetBweType() const
		{
			return this->bweType;
		}
		void TransportConnected();
		void TransportDisconnected();
		// Each RTP packet just before it is sent.
		void InsertPacket(const webrtc::PacketSendRecord& packetInfo);
		// The socket sent the packet.
		void PacketSent(const webrtc::PacketSendRecord& packetInfo, int64_t nowMs);
		webrtc::PacedPacketInfo GetPacingInfo() const;
		void ReceiveEstimatedBitrate(uint32_t bitrate);
		void ReceiveRtcpReceiverReport(
		  const RTC::RTCP::ReceiverReportPacket* packet, float rttMs, int64_t nowMs);
		void ReceiveRtcpTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket* feedback);
		void SetDesiredBitrate(uint32_t desiredBitrate, bool force);
		void SetMaxOutgoingBitrate(uint32_t maxBitrate);
		void SetMinOutgoingBitrate(uint32_t minBitrate);
		uint32_t GetAvailableBitrate() const
		{
			return this->bitrates.availableBitrate;
		}
		double GetPacketLoss() const
		{
			return this->lossHistory.GetAverage();
		}
		// The transport distributed the available bitrate: the next periodic event waits a full
		// interval from now.
		void RescheduleNextAvailableBitrateEvent();
		const Bitrates& GetBitrates() const
		{
			return this->bitrates;
		}
		uint32_t GetInitialAvailableBitrate() const
		{
			return this->initialAvailableBitrate;
		}
		bool IsControllerInitialized() const
		{
			return this->rtpTransportControllerSend != nullptr;
		}
		webrtc::RtpTransportControllerSend* GetTransportController() const
		{
			return this->rtpTransportControllerSend.get();
		}

	 private:
		void InitializeController();
		void ApplyBitrateUpdates();
		void MayEmitAvailableBitrateEvent(uint32_t previousAvailableBitrate);
		void StartProcessTimer();

		/* Pure virtual methods inherited from webrtc::PacketRouter. */
	 public:
		void SendPacket(RTC::RTP::Packet* packet, const webrtc::PacedPacketInfo& pacingInfo) override;
		RTC::RTP::Packet* GeneratePadding(size_t size) override;

		/* Pure virtual methods inherited from webrtc::TargetTransferRateObserver. */
	 public:
		void OnTargetRateUpdate(const webrtc::TargetRate& targetRate) override;
		void OnStartRate(webrtc::DataRate startRate) override;

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	 public:
		void OnTimer(TimerHandleInterface* timer) override;

	 private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		webrtc::GoogCcNetworkControllerFactory controllerFactory;
		std::unique_ptr<webrtc::RtpTransportControllerSend> rtpTransportControllerSend;
		std::unique_ptr<RTC::RTP::ProbationGenerator> probationGenerator;
		std::unique_ptr<TimerHandleInterface> processTimer;
		RTC::BweType bweType;
		uint32_t initialAvailableBitrate{ 0u };
		uint32_t maxOutgoingBitrate{ 0u };
		uint32_t minOutgoingBitrate{ 0u };
		Bitrates bitrates;
		bool availableBitrateEmitted{ false };
		uint64_t availableBitrateEventAtMs{ 0u };
		RTC::TrendCalculator desiredTrend;
		PacketLossHistory lossHistory;
	};
} // namespace RTC

#endif
