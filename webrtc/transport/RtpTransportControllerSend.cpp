// Turns network events into calls on the network controller and carries its answers onward. Most
// events follow one path: stamp the time, call the controller, then pass its ControlUpdate to
// ApplyControlUpdate, which sets the pacer and sends targets through controlHandler to the
// observer. The controller exists only once an observer is registered; until then, settings are
// stored and packets are still tracked by the feedback adapter, while estimates and constraints
// are dropped.
#define QV_CLASS "webrtc::RtpTransportControllerSend"

#include "webrtc/transport/RtpTransportControllerSend.hpp"
#include "core/Logger.hpp"
#include "webrtc/rtc_base/Checks.hpp"
#include "webrtc/system_wrappers/Clock.hpp"
#include <algorithm>
#include <limits>

namespace webrtc
{
	namespace
	{
		// A plain cast would wrap: 5000000000 would turn into 705032704, whereas clamping gives
		// 4294967295. Negative values become 0.
		uint32_t SaturateUint32(int64_t value)
		{
			return static_cast<uint32_t>(
			  std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
		}

		// Same idea for the signed rate that the pacer takes for probe clusters.
		int32_t SaturateInt32(int64_t value)
		{
			return static_cast<int32_t>(std::clamp<int64_t>(
			  value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
		}

		// A non-negative bitrate; negative ones (none come from the client) count as 0.
		DataRate Bps(int64_t bps)
		{
			return DataRate::BitsPerSec(std::max<int64_t>(bps, 0));
		}

		// A maximum of zero or less means no upper limit, and a start rate that is not positive
		// stays unset instead of becoming zero.
		ControllerConfig MakeInitialConfig(const BitrateConfig& bitrateConfig, const WebRtcKeyValueConfig* trials)
		{
			ControllerConfig config;

			config.constraints.at       = clock::CurrentTime();
			config.constraints.min_rate = DataRate::BitsPerSec(std::max<int32_t>(bitrateConfig.min_bitrate_bps, 0));
			config.constraints.max_rate = bitrateConfig.max_bitrate_bps > 0
			                                ? DataRate::BitsPerSec(bitrateConfig.max_bitrate_bps)
			                                : DataRate::PlusInfinity();

			if (bitrateConfig.start_bitrate_bps > 0)
			{
				config.constraints.start_rate = DataRate::BitsPerSec(bitrateConfig.start_bitrate_bps);
			}

			config.trials = trials;

			return config;
		}
	} // namespace

	// The factory is dereferenced in the initializer list for its tick interval, so it must not be
	// null.
	RtpTransportControllerSend::RtpTransportControllerSend(
	  PacketRouter* packetRouter_,
	  NetworkControllerFactoryInterface* controllerFactory_,
	  const BitrateConfig& bitrateConfig)
	    : packetRouter(packetRouter_), pacer(packetRouter_, nullptr), controllerFactory(controllerFactory_),
	      feedbackAdapter(&this->trials), processInterval(controllerFactory_->GetTickInterval()),
	      lastReportBlockTime(clock::CurrentTime()),
	      initialConfig(MakeInitialConfig(bitrateConfig, &this->trials)),
	      sendSideBweWithOverhead(KeyIsEnabled(this->trials, "WebRTC-SendSideBwe-WithOverhead"))
	{
		QV_WEBRTC_CHECK(
		  bitrateConfig.start_bitrate_bps > 0,
		  "bitrate_config.start_bitrate_bps > 0",
		  "start bitrate must be > 0");

		// Gives the pacer a rate to work with before the controller has answered; padding stays at
		// zero until then.
		this->pacer.SetPacingRates(static_cast<uint32_t>(bitrateConfig.start_bitrate_bps), 0u);
	}

	RtpTransportControllerSend::~RtpTransportControllerSend() = default;

	void RtpTransportControllerSend::SetAllocationLimits(
	  int64_t minSendBps, int64_t maxPaddingBps, int64_t maxTotalBps)
	{
		this->streamsSettings.min_allocated_rate = Bps(minSendBps);
		this->streamsSettings.padding_cap        = Bps(maxPaddingBps);
		this->streamsSettings.max_allocated_rate = Bps(maxTotalBps);

		PushStreamsSettings();
	}

	// Only the multiplier changes; the allocation limits stored earlier are pushed again with it.
	void RtpTransportControllerSend::SetPacingMultiplier(float multiplier)
	{
		this->streamsSettings.pacing_multiplier = static_cast<double>(multiplier);

		PushStreamsSettings();
	}

	void RtpTransportControllerSend::RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer_)
	{
		QV_WEBRTC_CHECK(this->observer == nullptr, "observer_ == nullptr", "observer already set");

		this->observer = observer_;
		// The start rate goes out before the controller exists, so the observer hears it ahead of
		// a target produced by the first tick.
		this->observer->OnStartRate(
		  this->initialConfig.constraints.start_rate.value_or(DataRate::Zero()));

		MaybeCreateControllers();
	}

	void RtpTransportControllerSend::SetNetworkAvailable(bool available)
	{
		// The flag starts as false, so an initial call with false ends here and does not need the
		// control handler.
		if (available == this->networkAvailable)
		{
			return;
		}

		this->networkAvailable = available;

		if (available)
		{
			this->pacer.Resume();
		}
		else
		{
			this->pacer.Pause();
		}

		// Both directions restart the pacer's outstanding count at zero. The next sent packet or
		// feedback replaces it with the adapter's figure.
		this->pacer.UpdateOutstandingData(0);

		QV_WEBRTC_CHECK(this->controlHandler != nullptr, "control_handler_", "controller handler not set");

		// The handler must know the new state before the controller's answer is applied, or a
		// target in that answer would be judged under the old state.
		this->controlHandler->SetNetworkAvailability(available);
		ApplyControlUpdate(
		  this->controller->OnAvailabilityChange(AvailabilityChange{ clock::CurrentTime(), available }));
		// Needed even when the answer holds no target: losing the network must still report the
		// stored target with a rate of zero.
		UpdateControlState();
	}

	void RtpTransportControllerSend::SetPeriodicAlrProbing(bool enable)
	{
		this->streamsSettings.periodic_alr_probing = enable;

		PushStreamsSettings();
	}

	void RtpTransportControllerSend::NotifyPacketSent(const SentPacketNotice& notice)
	{
		const std::optional<SentPacketRecord> record = this->feedbackAdapter.ProcessSentPacket(notice);

		// Without a record or a controller there is nothing to tell, but the pacer's outstanding
		// count below is refreshed regardless.
		if (record && this->controller)
		{
			ApplyControlUpdate(this->controller->OnSentPacketRecord(*record));
		}

		UpdateOutstandingData();
	}

	void RtpTransportControllerSend::OnTransportOverheadChanged(size_t overheadBytes)
	{
		if (overheadBytes >= MaxTransportOverhead)
		{
			QV_ERROR("transport overhead exceeds: %zu", MaxTransportOverhead);
		}
	}

	void RtpTransportControllerSend::OnRemoteEstimate(uint32_t bitrateBps)
	{
		if (!this->controller)
		{
			return;
		}

		RemoteBitrateReport report;

		report.received_at = clock::CurrentTime();
		report.bandwidth   = DataRate::BitsPerSec(bitrateBps);

		ApplyControlUpdate(this->controller->OnRemoteBitrateReport(report));
	}

	void RtpTransportControllerSend::OnReceiverReport(
	  const std::vector<ReportBlockRecord>& blocks, int64_t rttMs, int64_t nowMs)
	{
		// Loss is handled first and does not depend on the round trip, so a report with rttMs 0
		// still delivers it.
		ProcessReportBlocks(blocks, nowMs);

		if (rttMs == 0 || !this->controller)
		{
			return;
		}

		RttUpdate update;

		update.received_at = TimePoint::Millis(nowMs);
		update.rtt         = TimeDelta::Millis(rttMs);
		update.smoothed    = false;

		ApplyControlUpdate(this->controller->OnRttUpdate(update));
	}

	void RtpTransportControllerSend::OnPacketAdded(const PacketSendRecord& packet)
	{
		const size_t overhead = this->sendSideBweWithOverhead ? this->transportOverheadBytesPerPacket : 0u;

		this->feedbackAdapter.AddPacket(packet, overhead, clock::CurrentTime());
	}

	void RtpTransportControllerSend::OnFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback)
	{
		const std::optional<FeedbackReport> report =
		  this->feedbackAdapter.ProcessTransportFeedback(feedback, clock::CurrentTime());

		if (report && this->controller)
		{
			ApplyControlUpdate(this->controller->OnFeedbackReport(*report));
		}

		UpdateOutstandingData();
	}

	void RtpTransportControllerSend::OnStateEstimate(NetworkStateEstimate estimate)
	{
		if (!this->controller)
		{
			return;
		}

		// Overwrites the time in this by-value copy, so the controller sees the estimate dated by
		// the local clock.
		estimate.update_time = clock::CurrentTime();

		this->controller->OnNetworkStateEstimate(estimate);
	}

	void RtpTransportControllerSend::SetRateConstraints(const RateConstraints& constraints)
	{
		if (!this->controller)
		{
			return;
		}

		// The answer is left out: new limits reach the pacer and the observer with later ones.
		this->controller->OnRateConstraints(constraints);
	}

	void RtpTransportControllerSend::UpdateControllerWithTimeInterval()
	{
		QV_WEBRTC_CHECK(this->controller != nullptr, "controller_", "controller not set");

		ApplyControlUpdate(this->controller->OnProcessTick(ProcessTick{ clock::CurrentTime(), std::nullopt }));
	}

	// Runs once, from observer registration. The handler is made before the first tick because
	// ApplyControlUpdate dereferences it when the answer carries a target.
	void RtpTransportControllerSend::MaybeCreateControllers()
	{
		QV_WEBRTC_CHECK(!this->controller, "!controller_", "controller already set");
		QV_WEBRTC_CHECK(!this->controlHandler, "!control_handler_", "controller handler already set");

		this->controlHandler           = std::make_unique<CongestionControlHandler>();
		// The config was built in the constructor, so its time is brought up to date before the
		// controller starts from it.
		this->initialConfig.constraints.at = clock::CurrentTime();
		this->controller               = this->controllerFactory->CreateController(this->initialConfig);
		this->processInterval          = this->controllerFactory->GetTickInterval();

		UpdateControllerWithTimeInterval();
	}

	// Needs controlHandler to exist. The handler decides whether there is anything new, so calling
	// this repeatedly is harmless to the observer.
	void RtpTransportControllerSend::UpdateControlState()
	{
		const std::optional<TargetRate> update = this->controlHandler->GetUpdate();

		if (!update)
		{
			return;
		}

		QV_WEBRTC_CHECK(this->observer != nullptr, "observer_ != nullptr", "no observer");

		this->observer->OnTargetRateUpdate(*update);
	}

	// Each part of the answer is optional, and an absent one leaves the pacer or observer as it
	// was. Pacing rates are set before probe clusters are created, and the target goes last.
	void RtpTransportControllerSend::ApplyControlUpdate(const ControlUpdate& update)
	{
		if (update.send_window)
		{
			// An infinite window has no byte count, so -1 is passed in its place.
			this->pacer.SetCongestionWindow(
			  update.send_window->IsFinite() ? update.send_window->bytes() : -1);
		}

		if (update.pacing)
		{
			this->pacer.SetPacingRates(
			  SaturateUint32(update.pacing->PacingRate().bps()),
			  SaturateUint32(update.pacing->PaddingRate().bps()));
		}

		for (const auto& probe : update.probes)
		{
			this->pacer.CreateProbeCluster(SaturateInt32(probe.rate.bps()), probe.cluster_id);
		}

		if (update.target)
		{
			this->controlHandler->SetTargetRate(*update.target);
			UpdateControlState();
		}
	}

	void RtpTransportControllerSend::PushStreamsSettings()
	{
		// Stamped on every push, so stored settings always carry the time of their latest change.
		this->streamsSettings.at = clock::CurrentTime();

		if (this->controller)
		{
			ApplyControlUpdate(this->controller->OnStreamsSettings(this->streamsSettings));
		}
	}

	// Sums the growth of the counters over all sources into one loss report. The first block from
	// a source only sets its baseline. If a source moves from highest 100 and lost 2 to highest
	// 150 and lost 7, it adds 50 packets and 5 lost, so 45 received.
	void RtpTransportControllerSend::ProcessReportBlocks(
	  const std::vector<ReportBlockRecord>& blocks, int64_t nowMs)
	{
		if (blocks.empty())
		{
			return;
		}

		// 64-bit sums: the peer writes the counts.
		int64_t totalPacketsLostDelta{ 0 };
		int64_t totalPacketsDelta{ 0 };

		for (const auto& block : blocks)
		{
			auto it = this->lastReportBlocks.find(block.source_ssrc);

			if (it != this->lastReportBlocks.end())
			{
				totalPacketsDelta += static_cast<int64_t>(block.extended_highest_seq) -
				                     static_cast<int64_t>(it->second.extended_highest_seq);
				totalPacketsLostDelta += static_cast<int64_t>(block.cumulative_lost) -
				                         static_cast<int64_t>(it->second.cumulative_lost);
				it->second = block;

				continue;
			}

			// Evicts the source that was first seen longest ago, since updates do not reorder the
			// queue. Map and queue must shrink and grow together. An evicted source that reports
			// again starts from a new baseline.
			if (this->lastReportBlocks.size() >= MaxReportBlocks)
			{
				this->lastReportBlocks.erase(this->reportBlockSsrcs.front());
				this->reportBlockSsrcs.pop_front();
			}

			this->lastReportBlocks.emplace(block.source_ssrc, block);
			this->reportBlockSsrcs.push_back(block.source_ssrc);
		}

		// Nothing can be reported without progress or received packets. lastReportBlockTime is
		// left alone, so the next report's period starts earlier.
		if (totalPacketsDelta == 0 || totalPacketsDelta - totalPacketsLostDelta <= 0)
		{
			return;
		}

		const TimePoint now = TimePoint::Millis(nowMs);
		LossReport report;

		report.received_at  = now;
		report.period_start = this->lastReportBlockTime;
		report.period_end   = now;
		// The lost counter can go down, for instance after duplicates. With 10 packets and a loss
		// change of -2, lost is 0 and received is 12.
		report.lost         = static_cast<uint64_t>(std::max<int64_t>(totalPacketsLostDelta, 0));
		report.received     = static_cast<uint64_t>(totalPacketsDelta - totalPacketsLostDelta);

		if (this->controller)
		{
			ApplyControlUpdate(this->controller->OnLossReport(report));
		}

		// Moves on even without a controller, so its first loss report does not reach back to
		// construction if blocks were counted before.
		this->lastReportBlockTime = now;
	}

	// Copies the adapter's in-flight amount to the pacer; called after each event that may change
	// it.
	void RtpTransportControllerSend::UpdateOutstandingData()
	{
		this->pacer.UpdateOutstandingData(this->feedbackAdapter.GetOutstandingData().bytes());
	}
} // namespace webrtc
