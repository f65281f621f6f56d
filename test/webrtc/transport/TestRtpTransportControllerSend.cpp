#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "test/webrtc/pacing/PacingTestHelpers.hpp"
#include "webrtc/transport/CongestionControlHandler.hpp"
#include "webrtc/transport/RtpTransportControllerSend.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace
{
	using webrtc::ControlUpdate;
	using webrtc::DataAmount;
	using webrtc::DataRate;
	using webrtc::ReportBlockRecord;
	using webrtc::TimeDelta;
	using webrtc::TimePoint;

	// Records every message and answers with the update the test scripts.
	class FakeController : public webrtc::NetworkControllerInterface
	{
	 public:
		ControlUpdate OnAvailabilityChange(const webrtc::AvailabilityChange& message) override
		{
			this->availability.push_back(message.available);

			return Next();
		}
		ControlUpdate OnRouteChange(const webrtc::NetworkRouteChange& /*message*/) override
		{
			return Next();
		}
		ControlUpdate OnProcessTick(const webrtc::ProcessTick& message) override
		{
			this->ticks.push_back(message.at);

			return Next();
		}
		ControlUpdate OnRemoteBitrateReport(const webrtc::RemoteBitrateReport& message) override
		{
			this->remoteBitrates.push_back(message.bandwidth.bps());

			return Next();
		}
		ControlUpdate OnRttUpdate(const webrtc::RttUpdate& message) override
		{
			this->rtts.push_back(message.rtt);

			return Next();
		}
		ControlUpdate OnSentPacketRecord(const webrtc::SentPacketRecord& message) override
		{
			this->sentPackets.push_back(message);

			return Next();
		}
		ControlUpdate OnStreamsSettings(const webrtc::StreamsSettings& message) override
		{
			this->streams.push_back(message);

			return Next();
		}
		ControlUpdate OnRateConstraints(const webrtc::RateConstraints& message) override
		{
			this->constraints.push_back(message);

			return Next();
		}
		ControlUpdate OnLossReport(const webrtc::LossReport& message) override
		{
			this->losses.push_back(message);

			return Next();
		}
		ControlUpdate OnFeedbackReport(const webrtc::FeedbackReport& /*message*/) override
		{
			return Next();
		}
		ControlUpdate OnNetworkStateEstimate(const webrtc::NetworkStateEstimate& message) override
		{
			this->estimates.push_back(message);

			return Next();
		}

		ControlUpdate Next()
		{
			ControlUpdate update = this->next;

			this->next = {};

			return update;
		}

		ControlUpdate next;
		std::vector<bool> availability;
		std::vector<TimePoint> ticks;
		std::vector<int64_t> remoteBitrates;
		std::vector<TimeDelta> rtts;
		std::vector<webrtc::SentPacketRecord> sentPackets;
		std::vector<webrtc::StreamsSettings> streams;
		std::vector<webrtc::RateConstraints> constraints;
		std::vector<webrtc::LossReport> losses;
		std::vector<webrtc::NetworkStateEstimate> estimates;
	};

	class FakeFactory : public webrtc::NetworkControllerFactoryInterface
	{
	 public:
		std::unique_ptr<webrtc::NetworkControllerInterface>
		CreateController(const webrtc::ControllerConfig& controllerConfig) override
		{
			auto controller = std::make_unique<FakeController>();

			this->created = controller.get();
			this->config  = controllerConfig;

			return controller;
		}
		TimeDelta GetTickInterval() const override
		{
			return TimeDelta::Millis(25);
		}

		FakeController* created{ nullptr };
		webrtc::ControllerConfig config;
	};

	class RecordingObserver : public webrtc::TargetTransferRateObserver
	{
	 public:
		void OnTargetRateUpdate(const webrtc::TargetRate& target) override
		{
			this->targets.push_back(target);
		}
		void OnStartRate(DataRate startRate) override
		{
			this->startRates.push_back(startRate.bps());
		}

		std::vector<webrtc::TargetRate> targets;
		std::vector<int64_t> startRates;
	};

	webrtc::BitrateConfig Config(int32_t startBps, int32_t minBps = 0, int32_t maxBps = -1)
	{
		webrtc::BitrateConfig config;

		config.min_bitrate_bps   = minBps;
		config.start_bitrate_bps = startBps;
		config.max_bitrate_bps   = maxBps;

		return config;
	}

	struct Rig
	{
		explicit Rig(const webrtc::BitrateConfig& config = Config(600000))
		    : controller(&router, &factory, config)
		{
			this->controller.RegisterTargetTransferRateObserver(&this->observer);
			this->fake = this->factory.created;
		}

		ManualShared shared{ 1000000u };
		SharedClockSource clockSource{ &shared };
		RecordingPacketRouter router;
		FakeFactory factory;
		RecordingObserver observer;
		webrtc::RtpTransportControllerSend controller;
		FakeController* fake{ nullptr };
	};

	ReportBlockRecord Block(uint32_t ssrc, uint32_t highestSeq, int32_t lost)
	{
		ReportBlockRecord block;

		block.sender_ssrc          = 0xAAAAu;
		block.source_ssrc          = ssrc;
		block.extended_highest_seq = highestSeq;
		block.cumulative_lost      = lost;

		return block;
	}

	webrtc::TargetRate Target(int64_t bps, float loss = 0.0f, int64_t rttMs = 100)
	{
		webrtc::TargetRate target;

		target.at              = TimePoint::Millis(1000);
		target.rate            = DataRate::BitsPerSec(bps);
		target.link.loss_ratio = loss;
		target.link.rtt        = TimeDelta::Millis(rttMs);

		return target;
	}
} // namespace

// Registration reports the start rate, creates the controller from the bitrate configuration
// and gives it its first tick.
TEST(RtpTransportControllerSend, RegistrationCreatesTheController)
{
	Rig rig(Config(600000, 100000, 2000000));

	ASSERT_NE(rig.fake, nullptr);
	EXPECT_EQ(rig.observer.startRates, std::vector<int64_t>{ 600000 });
	EXPECT_EQ(rig.fake->ticks.size(), 1u);
	EXPECT_EQ(rig.fake->ticks.front(), TimePoint::Millis(1000000));
	EXPECT_EQ(rig.factory.config.constraints.start_rate, DataRate::BitsPerSec(600000));
	EXPECT_EQ(rig.factory.config.constraints.min_rate, DataRate::BitsPerSec(100000));
	EXPECT_EQ(rig.factory.config.constraints.max_rate, DataRate::BitsPerSec(2000000));
	EXPECT_NE(rig.factory.config.trials, nullptr);
	// The pacer runs at the start rate until told otherwise.
	EXPECT_EQ(rig.controller.GetPacer()->GetPacingRateKbps(), 600u);

	// No maximum: +inf.
	Rig unbounded(Config(300000));

	EXPECT_EQ(unbounded.factory.config.constraints.max_rate, DataRate::PlusInfinity());

	// A second observer, and a start rate of 0, are broken invariants.
	RecordingObserver other;

	EXPECT_THROW(rig.controller.RegisterTargetTransferRateObserver(&other), std::runtime_error);

	RecordingPacketRouter router;
	FakeFactory factory;

	EXPECT_THROW(webrtc::RtpTransportControllerSend(&router, &factory, Config(0)), std::runtime_error);
}

// Each part of a controller's answer goes where it belongs: the window and the rates to the
// pacer, the probes to its prober, the target to the observer.
TEST(RtpTransportControllerSend, AppliesControlUpdates)
{
	Rig rig;

	rig.controller.SetNetworkAvailable(true);

	ControlUpdate update;
	webrtc::PacingWindow pacing;
	webrtc::ProbeClusterRequest probe;

	pacing.window        = TimeDelta::Seconds(1);
	pacing.media_bytes   = DataAmount::Bytes(100000);
	pacing.padding_bytes = DataAmount::Bytes(10000);
	probe.rate           = DataRate::BitsPerSec(3000000);
	probe.cluster_id     = 9;
	update.send_window   = DataAmount::Bytes(20000);
	update.pacing        = pacing;
	update.probes.push_back(probe);
	update.target = Target(700000);

	rig.fake->next = update;
	rig.controller.UpdateControllerWithTimeInterval();

	EXPECT_EQ(rig.controller.GetPacer()->GetPacingRateKbps(), 800u);
	EXPECT_EQ(rig.controller.GetPacer()->GetPaddingBudget().GetTargetRateKbps(), 80);
	EXPECT_EQ(rig.controller.GetPacer()->GetPacingInfo().cluster_id, 9);
	ASSERT_EQ(rig.observer.targets.size(), 1u);
	EXPECT_EQ(rig.observer.targets.back().rate.bps(), 700000);

	rig.controller.GetPacer()->UpdateOutstandingData(20000);
	EXPECT_TRUE(rig.controller.GetPacer()->IsCongested());

	// An infinite window is none.
	rig.fake->next.send_window = DataAmount::PlusInfinity();
	rig.controller.UpdateControllerWithTimeInterval();
	EXPECT_FALSE(rig.controller.GetPacer()->IsCongested());
}

// Allocation limits, pacing factor and periodic ALR probing go out as streams settings, with
// limits beyond 32 bits kept whole.
TEST(RtpTransportControllerSend, StreamsSettings)
{
	Rig rig;

	rig.controller.SetAllocationLimits(30000, 3000000000, 5000000000);

	ASSERT_EQ(rig.fake->streams.size(), 1u);
	EXPECT_EQ(rig.fake->streams.back().min_allocated_rate, DataRate::BitsPerSec(30000));
	EXPECT_EQ(rig.fake->streams.back().padding_cap, DataRate::BitsPerSec(3000000000));
	EXPECT_EQ(rig.fake->streams.back().max_allocated_rate, DataRate::BitsPerSec(5000000000));

	rig.controller.SetPacingMultiplier(1.5f);
	rig.controller.SetPeriodicAlrProbing(true);

	ASSERT_EQ(rig.fake->streams.size(), 3u);
	// Settings are kept and resent whole.
	EXPECT_EQ(rig.fake->streams.back().pacing_multiplier, 1.5);
	EXPECT_EQ(rig.fake->streams.back().periodic_alr_probing, true);
	EXPECT_EQ(rig.fake->streams.back().max_allocated_rate, DataRate::BitsPerSec(5000000000));

	// Rate constraints go to the controller, whose answer is dropped.
	webrtc::RateConstraints constraints;

	constraints.at       = TimePoint::Millis(1000000);
	constraints.max_rate = DataRate::BitsPerSec(900000);
	rig.fake->next.target = Target(100000);
	rig.controller.SetRateConstraints(constraints);

	ASSERT_EQ(rig.fake->constraints.size(), 1u);
	EXPECT_TRUE(rig.observer.targets.empty());
}

// Receiver reports: the loss between two reports of an SSRC becomes a loss report, a round trip
// of 0 no RTT update; REMB values are passed on.
TEST(RtpTransportControllerSend, ReceiverReportsAndRemb)
{
	Rig rig;

	rig.controller.OnReceiverReport({ Block(1u, 100u, 5) }, 0, 1000000);

	EXPECT_TRUE(rig.fake->losses.empty());
	EXPECT_TRUE(rig.fake->rtts.empty());

	rig.shared.AdvanceTimeMs(1000u);
	rig.controller.OnReceiverReport({ Block(1u, 200u, 15) }, 80, 1001000);

	ASSERT_EQ(rig.fake->losses.size(), 1u);
	EXPECT_EQ(rig.fake->losses[0].lost, 10u);
	EXPECT_EQ(rig.fake->losses[0].received, 90u);
	EXPECT_EQ(rig.fake->losses[0].period_start, TimePoint::Millis(1000000));
	EXPECT_EQ(rig.fake->losses[0].period_end, TimePoint::Millis(1001000));
	ASSERT_EQ(rig.fake->rtts.size(), 1u);
	EXPECT_EQ(rig.fake->rtts[0], TimeDelta::Millis(80));

	// Nothing received in between: no report, the period goes on (from the block just stored).
	rig.controller.OnReceiverReport({ Block(1u, 210u, 25) }, 0, 1002000);
	EXPECT_EQ(rig.fake->losses.size(), 1u);

	rig.controller.OnReceiverReport({ Block(1u, 260u, 30) }, 0, 1003000);
	ASSERT_EQ(rig.fake->losses.size(), 2u);
	EXPECT_EQ(rig.fake->losses[1].period_start, TimePoint::Millis(1001000));
	EXPECT_EQ(rig.fake->losses[1].lost, 5u);
	EXPECT_EQ(rig.fake->losses[1].received, 45u);

	// Several SSRCs in one report add up.
	rig.controller.OnReceiverReport({ Block(2u, 1000u, 0), Block(3u, 50u, 0) }, 0, 1004000);
	rig.controller.OnReceiverReport(
	  { Block(2u, 1100u, 20), Block(3u, 150u, 30), Block(1u, 280u, 30) }, 0, 1005000);
	ASSERT_EQ(rig.fake->losses.size(), 3u);
	EXPECT_EQ(rig.fake->losses[2].lost, 50u);
	EXPECT_EQ(rig.fake->losses[2].received, 170u);

	rig.controller.OnRemoteEstimate(400000u);
	EXPECT_EQ(rig.fake->remoteBitrates, std::vector<int64_t>{ 400000 });
}

// A peer reporting on ever new SSRCs keeps at most 1024 of them, the oldest going first.
TEST(RtpTransportControllerSend, ReportBlocksOfRandomSsrcsAreBounded)
{
	Rig rig;

	for (uint32_t ssrc = 1u; ssrc <= 5000u; ++ssrc)
	{
		rig.controller.OnReceiverReport({ Block(ssrc, 100u, 0) }, 0, 1000000);
	}

	EXPECT_EQ(rig.controller.GetReportBlockCount(), webrtc::RtpTransportControllerSend::MaxReportBlocks);

	// The newest are known: a second report makes a loss report.
	rig.controller.OnReceiverReport({ Block(5000u, 150u, 0) }, 0, 1001000);
	EXPECT_EQ(rig.fake->losses.size(), 1u);

	// The oldest were forgotten: their second report is a first one again.
	rig.controller.OnReceiverReport({ Block(1u, 150u, 0) }, 0, 1002000);
	EXPECT_EQ(rig.fake->losses.size(), 1u);
	EXPECT_EQ(rig.controller.GetReportBlockCount(), webrtc::RtpTransportControllerSend::MaxReportBlocks);
}

// Availability pauses and resumes the pacer, clears its outstanding data, reaches the controller
// and zeroes the reported target while down.
TEST(RtpTransportControllerSend, NetworkAvailability)
{
	Rig rig;

	rig.controller.SetNetworkAvailable(false);
	EXPECT_TRUE(rig.fake->availability.empty());

	rig.controller.SetNetworkAvailable(true);
	EXPECT_FALSE(rig.controller.GetPacer()->IsPaused());
	EXPECT_EQ(rig.fake->availability, std::vector<bool>{ true });

	rig.fake->next.target = Target(500000);
	rig.controller.UpdateControllerWithTimeInterval();
	ASSERT_EQ(rig.observer.targets.size(), 1u);

	rig.controller.GetPacer()->UpdateOutstandingData(3000);
	rig.controller.SetNetworkAvailable(false);

	EXPECT_TRUE(rig.controller.GetPacer()->IsPaused());
	EXPECT_EQ(rig.controller.GetPacer()->GetOutstandingData(), 0);
	ASSERT_EQ(rig.observer.targets.size(), 2u);
	EXPECT_EQ(rig.observer.targets.back().rate.bps(), 0);

	rig.controller.SetNetworkAvailable(true);
	ASSERT_EQ(rig.observer.targets.size(), 3u);
	EXPECT_EQ(rig.observer.targets.back().rate.bps(), 500000);
}

// Overheads are only checked; state estimates are stamped and passed on.
TEST(RtpTransportControllerSend, OverheadAndStateEstimates)
{
	Rig rig;

	rig.controller.OnTransportOverheadChanged(499u);
	rig.controller.OnTransportOverheadChanged(500u);

	rig.shared.AdvanceTimeMs(10u);
	rig.controller.OnStateEstimate({});
	ASSERT_EQ(rig.fake->estimates.size(), 1u);
	EXPECT_EQ(rig.fake->estimates[0].update_time, TimePoint::Millis(1000010));
}

// Which targets the handler lets through.
TEST(CongestionControlHandler, ReportsChangedTargets)
{
	webrtc::CongestionControlHandler handler;

	EXPECT_FALSE(handler.GetUpdate());

	handler.SetTargetRate(Target(500000));
	ASSERT_TRUE(handler.GetUpdate());
	EXPECT_FALSE(handler.GetUpdate());

	// The same rate with another loss ratio or round trip is news.
	handler.SetTargetRate(Target(500000, 0.1f));
	ASSERT_TRUE(handler.GetUpdate());
	handler.SetTargetRate(Target(500000, 0.1f, 200));
	ASSERT_TRUE(handler.GetUpdate());
	handler.SetTargetRate(Target(500000, 0.1f, 200));
	EXPECT_FALSE(handler.GetUpdate());

	// Unavailable: 0 once, and nothing more while nothing changes.
	handler.SetNetworkAvailability(false);

	auto update = handler.GetUpdate();

	ASSERT_TRUE(update);
	EXPECT_EQ(update->rate.bps(), 0);
	EXPECT_FALSE(handler.GetUpdate());

	// At rate 0 a changed loss ratio is no news.
	handler.SetTargetRate(Target(600000, 0.3f));
	EXPECT_FALSE(handler.GetUpdate());

	handler.SetNetworkAvailability(true);
	update = handler.GetUpdate();
	ASSERT_TRUE(update);
	EXPECT_EQ(update->rate.bps(), 600000);
	EXPECT_FALSE(handler.GetUpdate());
}
