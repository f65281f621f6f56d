/*
 * Declares a send-side controller together with the narrow interfaces its callers use. One object
 * implements them all, and its observer getters return that same object under different types, so
 * state is shared whichever way a call comes in. Registering the target rate observer creates the
 * network controller and must come before network availability first changes. Pointers from the
 * getters do not carry ownership and are valid only while the object lives.
 */
#ifndef QUORVENAL_WEBRTC_TRANSPORT_RTP_TRANSPORT_CONTROLLER_SEND_HPP
#define QUORVENAL_WEBRTC_TRANSPORT_RTP_TRANSPORT_CONTROLLER_SEND_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "webrtc/api/transport/FieldTrialBasedConfig.hpp"
#include "webrtc/api/transport/NetworkControl.hpp"
#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include "webrtc/pacing/PacedSender.hpp"
#include "webrtc/pacing/PacketRouter.hpp"
#include "webrtc/transport/CongestionControlHandler.hpp"
#include "webrtc/transport/TransportFeedbackAdapter.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace webrtc
{
	class RtcpBandwidthObserver
	{
	 public:
		// In bits per second. Ignored until a controller exists.
		virtual void OnRemoteEstimate(uint32_t bitrateBps) = 0;
		// Pass 0 for rttMs when no round trip is known. nowMs must come from the same clock as
		// clock::TimeMillis, because the first loss period starts at a time read from it.
		virtual void
		OnReceiverReport(const std::vector<ReportBlockRecord>& blocks, int64_t rttMs, int64_t nowMs) = 0;

	 protected:
		// Protected, so holders of this interface cannot delete the object through it.
		virtual ~RtcpBandwidthObserver() = default;
	};

	class TransportFeedbackObserver
	{
	 public:
		virtual ~TransportFeedbackObserver() = default;

	 public:
		virtual void OnPacketAdded(const PacketSendRecord& packet)                   = 0;
		virtual void OnFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback) = 0;
	};

	class NetworkStateEstimateObserver
	{
	 public:
		// Taken by value, which lets the implementation set the update time without touching the
		// caller's estimate.
		virtual void OnStateEstimate(NetworkStateEstimate estimate) = 0;

	 protected:
		virtual ~NetworkStateEstimateObserver() = default;
	};

	class RtpTransportControllerSendInterface
	{
	 public:
		virtual ~RtpTransportControllerSendInterface() = default;

	 public:
		virtual PacketRouter* GetPacketRouter()                            = 0;
		virtual NetworkStateEstimateObserver* GetStateEstimateObserver()   = 0;
		virtual TransportFeedbackObserver* GetFeedbackObserver()           = 0;
		virtual PacedSender* GetPacer()                                    = 0;
		// 64-bit: the limits derive from rates that the host and the consumers give.
		virtual void SetAllocationLimits(int64_t minSendBps, int64_t maxPaddingBps, int64_t maxTotalBps) = 0;
		virtual void SetPacingMultiplier(float multiplier)                               = 0;
		// Accepts one observer for the object's lifetime; a second registration fails its check.
		// The observer may be called before this returns, as the start rate and the first tick
		// happen inside it.
		virtual void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) = 0;
		// Repeating the current state does nothing. A real change requires a registered observer.
		virtual void SetNetworkAvailable(bool available)                                 = 0;
		virtual RtcpBandwidthObserver* GetRtcpBandwidthObserver()                        = 0;
		virtual void SetPeriodicAlrProbing(bool enable)                                  = 0;
		virtual void NotifyPacketSent(const SentPacketNotice& notice)                   = 0;
		virtual void OnTransportOverheadChanged(size_t overheadBytes)                    = 0;
	};

	// The hub of one transport's send-side congestion control: it feeds the network controller
	// what the network tells about the outgoing traffic, applies the controller's answers to the
	// pacer and hands the resulting target rates to the one observer.
	class RtpTransportControllerSend final : public RtpTransportControllerSendInterface,
	                                         public RtcpBandwidthObserver,
	                                         public TransportFeedbackObserver,
	                                         public NetworkStateEstimateObserver
	{
	 public:
		// The previous report blocks kept, each by source SSRC: a peer chooses the SSRCs.
		static constexpr size_t MaxReportBlocks{ 1024u };
		// The first overhead in bytes that is logged as an error: 499 passes quietly, 500 does
		// not.
		static constexpr size_t MaxTransportOverhead{ 500u };

	 public:
		// `factory` must outlive the controller.
		RtpTransportControllerSend(
		  PacketRouter* packetRouter,
		  NetworkControllerFactoryInterface* controllerFactory,
		  const BitrateConfig& bitrateConfig);
		~RtpTransportControllerSend() override;

		// A copy's adapter and config would still point at the trials of the source object, and
		// its callers hold pointers to one instance.
		RtpTransportControllerSend(const RtpTransportControllerSend&)            = delete;
		RtpTransportControllerSend& operator=(const RtpTransportControllerSend&) = delete;

		/* RtpTransportControllerSendInterface. */
	 public:
		PacketRouter* GetPacketRouter() override
		{
			return this->packetRouter;
		}
		NetworkStateEstimateObserver* GetStateEstimateObserver() override
		{
			return this;
		}
		TransportFeedbackObserver* GetFeedbackObserver() override
		{
			return this;
		}
		// The pacer is a member, so the pointer must not be deleted.
		PacedSender* GetPacer() override
		{
			return &this->pacer;
		}
		void SetAllocationLimits(int64_t minSendBps, int64_t maxPaddingBps, int64_t maxTotalBps) override;
		void SetPacingMultiplier(float multiplier) override;
		void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) override;
		void SetNetworkAvailable(bool available) override;
		RtcpBandwidthObserver* GetRtcpBandwidthObserver() override
		{
			return this;
		}
		void SetPeriodicAlrProbing(bool enable) override;
		void NotifyPacketSent(const SentPacketNotice& notice) override;
		void OnTransportOverheadChanged(size_t overheadBytes) override;

		/* RtcpBandwidthObserver. */
	 public:
		void OnRemoteEstimate(uint32_t bitrateBps) override;
		void OnReceiverReport(
		  const std::vector<ReportBlockRecord>& blocks, int64_t rttMs, int64_t nowMs) override;

		/* TransportFeedbackObserver. */
	 public:
		void OnPacketAdded(const PacketSendRecord& packet) override;
		void OnFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback) override;

		/* NetworkStateEstimateObserver. */
	 public:
		void OnStateEstimate(NetworkStateEstimate estimate) override;

	 public:
		// Dropped without effect when no controller exists yet; the limits are not kept for later.
		void SetRateConstraints(const RateConstraints& constraints);
		// One process tick of the controller.
		void UpdateControllerWithTimeInterval();
		// Read from the factory at construction and again once the controller is created, so fetch
		// it anew after registering the observer.
		TimeDelta GetProcessInterval() const
		{
			return this->processInterval;
		}
		bool IsNetworkAvailable() const
		{
			return this->networkAvailable;
		}
		// Does not exceed MaxReportBlocks, because a full table evicts one source before adding
		// another.
		size_t GetReportBlockCount() const
		{
			return this->lastReportBlocks.size();
		}
		const TransportFeedbackAdapter& GetFeedbackAdapter() const
		{
			return this->feedbackAdapter;
		}

	 private:
		void MaybeCreateControllers();
		void UpdateControlState();
		// May call the observer before returning, when the update holds a target that the handler
		// lets through.
		void ApplyControlUpdate(const ControlUpdate& update);
		void PushStreamsSettings();
		void ProcessReportBlocks(const std::vector<ReportBlockRecord>& blocks, int64_t nowMs);
		void UpdateOutstandingData();

	 private:
		// Keep this first: members are initialized in declaration order, and later ones take its
		// address or read a trial from it. Being destroyed last, it also outlives the controller,
		// whose config points here.
		const FieldTrialBasedConfig trials;
		PacketRouter* packetRouter;
		PacedSender pacer;
		// Not owned. Null until registration, then never replaced.
		TargetTransferRateObserver* observer{ nullptr };
		NetworkControllerFactoryInterface* controllerFactory;
		TransportFeedbackAdapter feedbackAdapter;
		// Created together with the controller, so outside that step both are null or both are
		// set.
		std::unique_ptr<CongestionControlHandler> controlHandler;
		std::unique_ptr<NetworkControllerInterface> controller;
		TimeDelta processInterval;
		// The last block seen from each source, used as the baseline for the next difference. Its
		// keys must match reportBlockSsrcs.
		std::map<uint32_t, ReportBlockRecord> lastReportBlocks;
		// The SSRCs of lastReportBlocks, oldest first.
		std::deque<uint32_t> reportBlockSsrcs;
		// Start of the next loss report's period, first set at construction.
		TimePoint lastReportBlockTime;
		// Kept as a member because the controller is created later than this object.
		ControllerConfig initialConfig;
		// Gathers the values from several setters; each push sends the whole set, so changing one
		// keeps the others.
		StreamsSettings streamsSettings;
		const bool sendSideBweWithOverhead;
		size_t transportOverheadBytesPerPacket{ 0u };
		// False at first, so the first report of an available network counts as a change and
		// resumes the pacer.
		bool networkAvailable{ false };
	};
} // namespace webrtc

#endif
