// Feeds sent packets, receiver reports, remote estimates and transport feedback to a transport
// controller, and turns its target rate into bitrate events for the listener. The controller is
// built at the first connect; until then most inputs are dropped, while limits and loss ratios are
// still recorded. Desired bitrates and the configured limits meet in ApplyBitrateUpdates, which
// derives the range the controller may use. A timer that is started again after each tick runs the
// controller and then the pacer, and also gives the periodic event its chance. Bitrates is the
// state shared by all these paths.
#define QV_CLASS "RTC::TransportCongestionControlClient"

#include "RTC/congestion/TransportCongestionControlClient.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace RTC
{
	namespace
	{
		constexpr uint32_t MaxUint32{ std::numeric_limits<uint32_t>::max() };

		// Truncated toward zero, saturated to [0, 2^32 - 1].
		uint32_t SaturatedUint32(double value)
		{
			// Written as a negation so that NaN, which fails every comparison, also ends up as 0;
			// converting NaN or an out-of-range value to an integer is undefined.
			if (!(value > 0.0))
			{
				return 0u;
			}

			if (value >= static_cast<double>(MaxUint32))
			{
				return MaxUint32;
			}

			return static_cast<uint32_t>(value);
		}

		// Caps at 2^31 - 1, where a plain cast could turn negative: 3000000000 becomes 2147483647.
		int32_t SaturatedInt32(uint32_t value)
		{
			return static_cast<int32_t>(
			  std::min<uint32_t>(value, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
		}

		webrtc::GoogCcFactorySettings FeedbackOnlySettings()
		{
			webrtc::GoogCcFactorySettings settings;

			settings.feedbackOnly = true;

			return settings;
		}
	} // namespace

	// Only stores the settings. The initial bitrate is raised to MinBitrate here, so 10000 becomes
	// 30000 and later code can rely on that floor.
	TransportCongestionControlClient::TransportCongestionControlClient(
	  Listener* listener_,
	  SharedInterface* shared_,
	  RTC::BweType bweType_,
	  uint32_t initialAvailableBitrate_,
	  uint32_t maxOutgoingBitrate_,
	  uint32_t minOutgoingBitrate_)
	    : listener(listener_), shared(shared_), controllerFactory(FeedbackOnlySettings()),
	      bweType(bweType_), initialAvailableBitrate(std::max(initialAvailableBitrate_, MinBitrate)),
	      maxOutgoingBitrate(maxOutgoingBitrate_), minOutgoingBitrate(minOutgoingBitrate_),
	      desiredTrend(TrendCalculator::DefaultDecreaseFactor)
	{
	}

	TransportCongestionControlClient::~TransportCongestionControlClient()
	{
		// The timer first: nothing may tick into a half-destroyed controller.
		this->processTimer.reset();
		// The controller was given this object and controllerFactory by address, so it goes while
		// both are intact, and before the generator that serves its padding requests.
		this->rtpTransportControllerSend.reset();
		this->probationGenerator.reset();
	}

	// Runs once, from the first TransportConnected. The timer comes last because its ticks use the
	// controller, and the pacer may then ask for padding from the generator.
	void TransportCongestionControlClient::InitializeController()
	{
		QV_ASSERT(
		  this->rtpTransportControllerSend == nullptr, "transport controller already initialized");

		webrtc::BitrateConfig bitrateConfig;

		bitrateConfig.min_bitrate_bps   = 0;
		bitrateConfig.start_bitrate_bps = SaturatedInt32(this->initialAvailableBitrate);
		bitrateConfig.max_bitrate_bps   = -1;

		this->rtpTransportControllerSend = std::make_unique<webrtc::RtpTransportControllerSend>(
		  this, &this->controllerFactory, bitrateConfig);

		this->rtpTransportControllerSend->RegisterTargetTransferRateObserver(this);

		this->probationGenerator = std::make_unique<RTC::RTP::ProbationGenerator>();

		this->rtpTransportControllerSend->SetPeriodicAlrProbing(true);

		this->processTimer.reset(this->shared->CreateTimer(this));

		StartProcessTimer();
	}

	void TransportCongestionControlClient::StartProcessTimer()
	{
		const auto tickMs = static_cast<uint64_t>(this->controllerFactory.GetTickInterval().ms());
		const int64_t untilProcessMs = this->rtpTransportControllerSend->GetPacer()->TimeUntilNextProcess();

		// Wakes at the controller's tick or when the pacer is due, whichever is sooner: with a 25
		// ms tick, a pacer due in 5 ms gives 5, and an overdue one at -3 gives 0. Without the
		// clamp, -3 would become a huge unsigned number and the full tick would win.
		this->processTimer->Start(std::min(tickMs, static_cast<uint64_t>(std::max<int64_t>(untilProcessMs, 0))));
	}

	// After a disconnect the existing controller is reused; only its network state is switched
	// back on.
	void TransportCongestionControlClient::TransportConnected()
	{
		if (!this->rtpTransportControllerSend)
		{
			InitializeController();
		}

		this->rtpTransportControllerSend->SetNetworkAvailable(true);
	}

	// Forgets the desired bitrate but keeps the controller and its running timer for a later
	// reconnect. The maximum in bitrates is not recomputed until the next update.
	void TransportCongestionControlClient::TransportDisconnected()
	{
		this->bitrates.desiredBitrate          = 0u;
		this->bitrates.effectiveDesiredBitrate = 0u;

		this->desiredTrend.Reset(0u, this->shared->GetTimeMs());

		if (this->rtpTransportControllerSend)
		{
			this->rtpTransportControllerSend->SetNetworkAvailable(false);
		}
	}

	// Must precede PacketSent for the same packet, since the later notice carries only the
	// sequence number and time, not the length or other details recorded here.
	void TransportCongestionControlClient::InsertPacket(const webrtc::PacketSendRecord& packetInfo)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		this->rtpTransportControllerSend->GetPacer()->InsertPacket(packetInfo.length);
		this->rtpTransportControllerSend->OnPacketAdded(packetInfo);
	}

	// Reached from the socket's done callback, so it may come well after InsertPacket; the
	// transport sequence number ties the two together.
	void TransportCongestionControlClient::PacketSent(
	  const webrtc::PacketSendRecord& packetInfo, int64_t nowMs)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		webrtc::SentPacketNotice notice;

		notice.id         = packetInfo.transport_seq;
		notice.sent_at_ms = nowMs;

		this->rtpTransportControllerSend->NotifyPacketSent(notice);
	}

	webrtc::PacedPacketInfo TransportCongestionControlClient::GetPacingInfo() const
	{
		if (!this->rtpTransportControllerSend)
		{
			return {};
		}

		return this->rtpTransportControllerSend->GetPacer()->GetPacingInfo();
	}

	void TransportCongestionControlClient::ReceiveEstimatedBitrate(uint32_t bitrate)
	{
		if (this->rtpTransportControllerSend)
		{
			this->rtpTransportControllerSend->OnRemoteEstimate(bitrate);
		}
	}

	void TransportCongestionControlClient::ReceiveRtcpReceiverReport(
	  const RTC::RTCP::ReceiverReportPacket* packet, float rttMs, int64_t nowMs)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		std::vector<webrtc::ReportBlockRecord> records;

		records.reserve(packet->GetReports().size());

		for (const auto* report : packet->GetReports())
		{
			// The sender is the one who wrote the report, taken from the packet; the source is the
			// stream that this block describes.
			webrtc::ReportBlockRecord record;

			record.sender_ssrc          = packet->GetSsrc();
			record.source_ssrc          = report->GetSsrc();
			record.fraction_lost        = report->GetFractionLost();
			record.cumulative_lost      = report->GetTotalLost();
			record.extended_highest_seq = report->GetLastSeq();
			record.jitter               = report->GetJitter();
			record.last_sr              = report->GetLastSenderReport();
			record.delay_since_last_sr  = report->GetDelaySinceLastSenderReport();

			records.push_back(record);
		}

		// Truncated; what no 32-bit count of ms holds is no round trip.
		const int64_t rtt =
		  std::isfinite(rttMs) && std::fabs(rttMs) < 2147483648.0f ? static_cast<int64_t>(rttMs) : 0;

		this->rtpTransportControllerSend->OnReceiverReport(records, rtt, nowMs);
	}

	void TransportCongestionControlClient::ReceiveRtcpTransportFeedback(
	  const RTC::RTCP::FeedbackRtpTransportPacket* feedback)
	{
		// Recorded even without a controller, so GetPacketLoss does not depend on one. The
		// feedback must not be null.
		this->lossHistory.Update(*feedback);

		if (this->rtpTransportControllerSend)
		{
			this->rtpTransportControllerSend->OnFeedback(*feedback);
		}
	}

	// With force the trend restarts at the new value; otherwise the trend decides how the
	// effective value follows it. The fields are filled in before ApplyBitrateUpdates, which reads
	// the effective and start bitrates.
	void TransportCongestionControlClient::SetDesiredBitrate(uint32_t desiredBitrate, bool force)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();

		if (force)
		{
			this->desiredTrend.Reset(desiredBitrate, nowMs);
		}
		else
		{
			this->desiredTrend.Update(desiredBitrate, nowMs);
		}

		this->bitrates.effectiveDesiredBitrate = this->desiredTrend.GetValue();
		this->bitrates.desiredBitrate          = desiredBitrate;
		this->bitrates.minBitrate              = std::max(this->minOutgoingBitrate, MinBitrate);
		// The available bitrate is 0 until the first target rate arrives, so the start rate is
		// then MinBitrate.
		this->bitrates.startBitrate            = std::max(this->bitrates.availableBitrate, MinBitrate);

		ApplyBitrateUpdates();
	}

	void TransportCongestionControlClient::SetMaxOutgoingBitrate(uint32_t maxBitrate)
	{
		this->maxOutgoingBitrate = maxBitrate;

		ApplyBitrateUpdates();

		if (this->maxOutgoingBitrate != 0u)
		{
			// Lowers the known available bitrate at once instead of waiting for the next target
			// rate; a limit of 0 means no limit.
			this->bitrates.availableBitrate =
			  std::min(this->bitrates.availableBitrate, this->maxOutgoingBitrate);
		}
	}

	void TransportCongestionControlClient::SetMinOutgoingBitrate(uint32_t minBitrate)
	{
		this->minOutgoingBitrate = minBitrate;

		ApplyBitrateUpdates();

		this->bitrates.minBitrate = std::max(this->minOutgoingBitrate, MinBitrate);
	}

	void TransportCongestionControlClient::RescheduleNextAvailableBitrateEvent()
	{
		this->availableBitrateEventAtMs = this->shared->GetTimeMs();
	}

	// Derives the maximum from the effective desired bitrate, or from the initial bitrate when
	// nothing is desired, then passes the range on. Without a controller only the stored bitrates
	// change.
	void TransportCongestionControlClient::ApplyBitrateUpdates()
	{
		uint32_t newMaxBitrate = this->initialAvailableBitrate;

		if (this->bitrates.effectiveDesiredBitrate != 0u)
		{
			// Single precision as the factor is, saturated: 1.35 times a large desire exceeds 32 bits.
			const float scaled = static_cast<float>(this->bitrates.effectiveDesiredBitrate) * 1.35f;

			// A desire of 1000000 asks for about 1350000. A current maximum of 1300000 lies
			// between 90% and 110% of that (1215000 to 1485000), so it stays and the controller's
			// range does not move with every small change.
			newMaxBitrate = std::max(this->initialAvailableBitrate, SaturatedUint32(scaled));

			const double current = this->bitrates.maxBitrate;

			// Small changes keep the current maximum.
			if (current > newMaxBitrate * 0.9 && current < newMaxBitrate * 1.1)
			{
				newMaxBitrate = this->bitrates.maxBitrate;
			}
		}

		if (this->maxOutgoingBitrate != 0u)
		{
			// Applied after the small-change rule, so that a kept maximum cannot exceed a newly
			// lowered limit.
			newMaxBitrate = std::min(newMaxBitrate, this->maxOutgoingBitrate);
		}

		if (newMaxBitrate != this->bitrates.maxBitrate)
		{
			// Padding may fill up to 85% of the maximum: 1000000 allows about 850000. It is
			// derived only when the maximum changes, so the two stay in step.
			this->bitrates.maxPaddingBitrate = SaturatedUint32(static_cast<float>(newMaxBitrate) * 0.85f);
			this->bitrates.maxBitrate        = newMaxBitrate;
		}

		this->bitrates.minBitrate = std::max(this->minOutgoingBitrate, MinBitrate);

		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		this->rtpTransportControllerSend->SetAllocationLimits(
		  this->bitrates.minBitrate, this->bitrates.maxPaddingBitrate, this->bitrates.maxBitrate);

		webrtc::RateConstraints constraints;

		constraints.at = webrtc::TimePoint::Millis(static_cast<int64_t>(this->shared->GetTimeMs()));
		constraints.min_rate   = webrtc::DataRate::BitsPerSec(this->bitrates.minBitrate);
		constraints.max_rate   = webrtc::DataRate::BitsPerSec(this->bitrates.maxBitrate);
		constraints.start_rate = webrtc::DataRate::BitsPerSec(this->bitrates.startBitrate);

		this->rtpTransportControllerSend->SetRateConstraints(constraints);
	}

	// Tells the listener about the available bitrate for one of four reasons: the first report, a
	// full interval since the last stamp, a drop of more than a quarter, or a rise of more than
	// half. From 1000000, that means below 750000 or above 1500000.
	void TransportCongestionControlClient::MayEmitAvailableBitrateEvent(uint32_t previousAvailableBitrate)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		const uint32_t availableBitrate = this->bitrates.availableBitrate;
		bool notify{ false };

		// Zero means no stamp yet: the first call only starts the clock, and the first event comes
		// with a later call.
		if (this->availableBitrateEventAtMs == 0u)
		{
			this->availableBitrateEventAtMs = nowMs;

			return;
		}

		if (!this->availableBitrateEmitted)
		{
			this->availableBitrateEmitted = true;
			notify                        = true;
		}
		else if (nowMs - this->availableBitrateEventAtMs >= AvailableBitrateEventIntervalMs)
		{
			notify = true;
		}
		else if (previousAvailableBitrate * 0.75 > availableBitrate)
		{
			QV_DEBUG_TAG(
			  bwe,
			  "high BWE value decrease detected, notifying the listener [now:%u, before:%u]",
			  availableBitrate,
			  previousAvailableBitrate);

			notify = true;
		}
		else if (availableBitrate > previousAvailableBitrate * 1.5)
		{
			QV_DEBUG_TAG(
			  bwe,
			  "high BWE value increase detected, notifying the listener [now:%u, before:%u]",
			  availableBitrate,
			  previousAvailableBitrate);

			notify = true;
		}

		if (!notify)
		{
			return;
		}

		// Stamped before the listener runs, so a call from there back into this object already
		// counts from now.
		this->availableBitrateEventAtMs = nowMs;

		this->listener->OnTransportCongestionControlClientBitrates(this, this->bitrates);
	}

	void TransportCongestionControlClient::SendPacket(
	  RTC::RTP::Packet* packet, const webrtc::PacedPacketInfo& pacingInfo)
	{
		this->listener->OnTransportCongestionControlClientSendRtpPacket(this, packet, pacingInfo);
	}

	RTC::RTP::Packet* TransportCongestionControlClient::GeneratePadding(size_t size)
	{
		// The generator is created together with the controller, which is what asks for padding,
		// so its absence is a programming error and not a case to handle.
		QV_ASSERT(this->probationGenerator, "probation generator not initialized");

		return this->probationGenerator->GetNextPacket(size);
	}

	void TransportCongestionControlClient::OnTargetRateUpdate(const webrtc::TargetRate& targetRate)
	{
		const int64_t rateBps = targetRate.rate.bps();

		// Without an estimate the controller keeps reporting the start rate.
		if (this->availableBitrateEmitted && rateBps == static_cast<int64_t>(this->initialAvailableBitrate))
		{
			return;
		}

		// Saved before the overwrite, because the drop and rise checks compare against it.
		const uint32_t previousAvailableBitrate = this->bitrates.availableBitrate;

		this->bitrates.availableBitrate =
		  static_cast<uint32_t>(std::clamp<int64_t>(rateBps, 0, static_cast<int64_t>(MaxUint32)));

		MayEmitAvailableBitrateEvent(previousAvailableBitrate);
	}

	void TransportCongestionControlClient::OnStartRate(webrtc::DataRate /*startRate*/)
	{
	}

	void TransportCongestionControlClient::OnTimer(TimerHandleInterface* timer)
	{
		if (timer != this->processTimer.get())
		{
			return;
		}

		// No null check is needed: the timer exists only after the controller and is destroyed
		// before it. The controller goes first, so the pacer runs after any change it made.
		this->rtpTransportControllerSend->UpdateControllerWithTimeInterval();
		this->rtpTransportControllerSend->GetPacer()->Process();

		// Only after Process, so that the delay reflects the pacer's new due time.
		StartProcessTimer();

		// Previous and current are the same here, so only the first report or an elapsed interval
		// can raise an event.
		MayEmitAvailableBitrateEvent(this->bitrates.availableBitrate);
	}
} // namespace RTC
