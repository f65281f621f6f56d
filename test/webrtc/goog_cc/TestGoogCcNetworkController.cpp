#include "test/webrtc/MapKeyValueConfig.hpp"
#include "test/webrtc/goog_cc/ControllerLoop.hpp"
#include "webrtc/goog_cc/GoogCcNetworkController.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace
{
	using webrtc::ControlUpdate;
	using webrtc::ControllerConfig;
	using webrtc::DataAmount;
	using webrtc::DataRate;
	using webrtc::DeliveryResult;
	using webrtc::FeedbackReport;
	using webrtc::GoogCcNetworkController;
	using webrtc::GoogCcSettings;
	using webrtc::ProcessTick;
	using webrtc::SentPacketRecord;
	using webrtc::TimeDelta;
	using webrtc::TimePoint;

	constexpr int64_t StartMs{ 10000 };

	ControllerConfig MakeConfig(
	  const MapKeyValueConfig& trials,
	  std::optional<DataRate> start = DataRate::BitsPerSec(300000),
	  std::optional<DataRate> min   = std::nullopt,
	  std::optional<DataRate> max   = std::nullopt)
	{
		ControllerConfig config;

		config.constraints.at         = TimePoint::Millis(StartMs);
		config.constraints.start_rate = start;
		config.constraints.min_rate   = min;
		config.constraints.max_rate   = max;
		config.trials                 = &trials;

		return config;
	}

	std::unique_ptr<GoogCcNetworkController> MakeController(const ControllerConfig& config)
	{
		GoogCcSettings settings;

		settings.packetFeedbackOnly = true;

		return std::make_unique<GoogCcNetworkController>(config, std::move(settings));
	}

	ControlUpdate Tick(GoogCcNetworkController& controller, int64_t atMs)
	{
		return controller.OnProcessTick(ProcessTick{ TimePoint::Millis(atMs), {} });
	}

	bool IsEmpty(const ControlUpdate& update)
	{
		return !update.target && !update.pacing && update.probes.empty() && !update.send_window;
	}

	// `count` packets of 1000 bytes sent 5 ms apart from `firstSentMs`, each arriving 40 ms later
	// unless lost; processed at 60 ms after the last send.
	FeedbackReport MakeReport(int64_t firstSentMs, int count, bool lost, int64_t& seq)
	{
		FeedbackReport report;

		for (int i = 0; i < count; ++i)
		{
			DeliveryResult result;

			result.packet.sent_at       = TimePoint::Millis(firstSentMs + 5 * i);
			result.packet.size          = DataAmount::Bytes(1000);
			result.packet.transport_seq = seq++;

			if (!lost)
			{
				result.received_at = result.packet.sent_at + TimeDelta::Millis(40);
			}

			report.results.push_back(result);
		}

		report.processed_at = TimePoint::Millis(firstSentMs + 5 * (count - 1) + 60);

		return report;
	}
} // namespace

// The first tick applies the configuration: probes, pacing at the start rate times 2.5 and the
// first target; an unchanged estimate reports no target again.
TEST(GoogCcNetworkController, FirstTickAppliesTheConfiguration)
{
	const MapKeyValueConfig trials;
	auto controller = MakeController(MakeConfig(trials));

	const ControlUpdate first = Tick(*controller, StartMs);

	ASSERT_TRUE(first.target);
	EXPECT_EQ(first.target->rate.bps(), 300000);
	EXPECT_EQ(first.target->link.bandwidth.bps(), 300000);
	EXPECT_EQ(first.target->at, TimePoint::Millis(StartMs));
	ASSERT_TRUE(first.pacing);
	// 300 kbps x 2.5 = 750 kbps = 93750 bytes per second; no padding cap, no padding.
	EXPECT_EQ(first.pacing->media_bytes.bytes(), 93750);
	EXPECT_EQ(first.pacing->padding_bytes.bytes(), 0);
	EXPECT_EQ(first.pacing->window, TimeDelta::Seconds(1));
	// Exponential start-up probes above the start rate.
	ASSERT_FALSE(first.probes.empty());
	for (const auto& probe : first.probes)
	{
		EXPECT_GT(probe.rate.bps(), 300000);
	}
	EXPECT_FALSE(first.send_window);

	const ControlUpdate second = Tick(*controller, StartMs + 25);

	EXPECT_FALSE(second.target);
	EXPECT_FALSE(second.pacing);
}

// Constraints are clamped: the minimum to 5 kbps, the maximum and the start rate to at least
// the minimum.
TEST(GoogCcNetworkController, ConstraintsAreClamped)
{
	struct Case
	{
		const char* name;
		std::optional<int64_t> startBps;
		std::optional<int64_t> minBps;
		std::optional<int64_t> maxBps;
		int64_t expectedMinBps;
		int64_t expectedMaxBps;
		int64_t expectedTargetBps;
	};

	constexpr int64_t Inf = DataRate::PlusInfinity().bps();
	const Case cases[] = {
		{ "no bounds", 300000, std::nullopt, std::nullopt, 5000, Inf, 300000 },
		{ "min below the floor", 300000, 1000, std::nullopt, 5000, Inf, 300000 },
		{ "max below min", 300000, 400000, 200000, 400000, 400000, 400000 },
		{ "start below min", 100000, 200000, 1000000, 200000, 1000000, 200000 },
		{ "start above max", 900000, std::nullopt, 500000, 5000, 500000, 500000 },
	};

	const MapKeyValueConfig trials;

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		auto rate = [](std::optional<int64_t> bps)
		{ return bps ? std::optional<DataRate>(DataRate::BitsPerSec(*bps)) : std::nullopt; };
		auto controller = MakeController(MakeConfig(trials, rate(c.startBps), rate(c.minBps), rate(c.maxBps)));
		const ControlUpdate update = Tick(*controller, StartMs);

		EXPECT_EQ(controller->GetMinDataRate().bps(), c.expectedMinBps);
		EXPECT_EQ(controller->GetMaxDataRate().bps(), c.expectedMaxBps);
		ASSERT_TRUE(update.target);
		EXPECT_EQ(update.target->rate.bps(), c.expectedTargetBps);
	}
}

// What the controller ignores in packet-feedback-only mode, and feedback without results.
TEST(GoogCcNetworkController, IgnoredMessagesReturnEmptyUpdates)
{
	const MapKeyValueConfig trials;
	auto controller = MakeController(MakeConfig(trials));

	Tick(*controller, StartMs);

	EXPECT_TRUE(IsEmpty(controller->OnRemoteBitrateReport(
	  { TimePoint::Millis(StartMs + 1), DataRate::BitsPerSec(100000) })));
	EXPECT_TRUE(IsEmpty(controller->OnRttUpdate(
	  { TimePoint::Millis(StartMs + 2), TimeDelta::Millis(500), false })));

	webrtc::LossReport loss;

	loss.received_at  = TimePoint::Millis(StartMs + 3);
	loss.period_start = TimePoint::Millis(StartMs);
	loss.period_end   = TimePoint::Millis(StartMs + 3);
	loss.lost         = 1000u;
	loss.received     = 1u;
	EXPECT_TRUE(IsEmpty(controller->OnLossReport(loss)));

	FeedbackReport empty;

	empty.processed_at = TimePoint::Millis(StartMs + 4);
	EXPECT_TRUE(IsEmpty(controller->OnFeedbackReport(empty)));
	EXPECT_TRUE(controller->GetFeedbackMaxRttsMs().empty());

	// None of it moved the estimate.
	const ControlUpdate tick = Tick(*controller, StartMs + 25);

	EXPECT_FALSE(tick.target);
}

// A feedback of lost packets only counts them (the estimate sees full loss) but gives no
// round-trip sample; received packets give one.
TEST(GoogCcNetworkController, LostPacketsCountWithoutRttSamples)
{
	const MapKeyValueConfig trials;
	auto controller = MakeController(MakeConfig(trials));
	int64_t seq{ 0 };

	Tick(*controller, StartMs);

	for (int i = 0; i < 25; ++i)
	{
		SentPacketRecord sent;

		sent.sent_at = TimePoint::Millis(StartMs + 5 * i);
		sent.size    = DataAmount::Bytes(1000);
		controller->OnSentPacketRecord(sent);
	}

	controller->OnFeedbackReport(MakeReport(StartMs, 25, /*lost*/ true, seq));

	EXPECT_TRUE(controller->GetFeedbackMaxRttsMs().empty());

	const ControlUpdate tick = Tick(*controller, StartMs + 200);

	ASSERT_TRUE(tick.target);
	EXPECT_FLOAT_EQ(tick.target->link.loss_ratio, 1.0f);
	EXPECT_LT(tick.target->rate.bps(), 300000);

	controller->OnFeedbackReport(MakeReport(StartMs + 200, 10, /*lost*/ false, seq));

	ASSERT_EQ(controller->GetFeedbackMaxRttsMs().size(), 1u);
	// The oldest packet of the report waited 45 ms + 60 ms for its feedback.
	EXPECT_EQ(controller->GetFeedbackMaxRttsMs().front(), 105);
}

// The congestion window: absent without the trial; with a queue size, feedback with a round
// trip sizes it and the updates carry it; with a minimum bitrate too, it goes to the pushback,
// which lowers the target while too much is in flight.
TEST(GoogCcNetworkController, CongestionWindowAndPushback)
{
	struct Case
	{
		const char* name;
		const char* trial;
		bool window;
		bool pushback;
	};

	const Case cases[] = {
		{ "no trial", nullptr, false, false },
		{ "queue size", "QueueSize:100", true, false },
		{ "queue size and minimum", "QueueSize:100,MinBitrate:50000", false, true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const MapKeyValueConfig trials =
		  c.trial ? MapKeyValueConfig{ { "WebRTC-CongestionWindow", c.trial } } : MapKeyValueConfig{};
		auto controller = MakeController(MakeConfig(trials));
		int64_t seq{ 0 };

		Tick(*controller, StartMs);

		const ControlUpdate feedback =
		  controller->OnFeedbackReport(MakeReport(StartMs, 10, /*lost*/ false, seq));
		const ControlUpdate tick = Tick(*controller, StartMs + 125);

		EXPECT_EQ(feedback.send_window.has_value(), c.window);
		EXPECT_EQ(tick.send_window.has_value(), c.window);
		EXPECT_EQ(controller->GetCongestionWindow().has_value(), c.window || c.pushback);

		if (c.window)
		{
			// (105 ms rtt + 100 ms queue) x 300 kbps = 7687.5 bytes.
			EXPECT_EQ(feedback.send_window->bytes(), 7688);
		}

		// Far more in flight than any window holds.
		SentPacketRecord sent;

		sent.sent_at   = TimePoint::Millis(StartMs + 130);
		sent.size      = DataAmount::Bytes(1000);
		sent.in_flight = DataAmount::Bytes(100000);

		const ControlUpdate afterSend = controller->OnSentPacketRecord(sent);

		if (c.pushback)
		{
			ASSERT_TRUE(afterSend.target);
			EXPECT_LT(afterSend.target->rate.bps(), 300000);
			EXPECT_GE(afterSend.target->rate.bps(), 5000);
			// Below the loss-based estimate behind it.
			EXPECT_LT(afterSend.target->rate, afterSend.target->link.bandwidth);
			EXPECT_GE(afterSend.target->link.bandwidth.bps(), 300000);
		}
		else
		{
			EXPECT_TRUE(IsEmpty(afterSend));
		}
	}
}

// Stream settings: pacing follows a new multiplier, minimum allocation and padding cap, and a
// minimum allocation raises the lower bound unless the trial disables it.
TEST(GoogCcNetworkController, StreamsSettingsChangePacingAndBounds)
{
	const MapKeyValueConfig defaults;
	const MapKeyValueConfig noLowerBound{ { "WebRTC-Bwe-MinAllocAsLowerBound", "Disabled" } };

	for (const auto* trials : { &defaults, &noLowerBound })
	{
		SCOPED_TRACE(trials == &defaults ? "allocation as lower bound" : "disabled");

		auto controller = MakeController(MakeConfig(*trials));

		Tick(*controller, StartMs);

		webrtc::StreamsSettings settings;

		settings.at                = TimePoint::Millis(StartMs + 10);
		settings.pacing_multiplier = 1.0;

		ControlUpdate update = controller->OnStreamsSettings(settings);

		ASSERT_TRUE(update.pacing);
		EXPECT_EQ(update.pacing->media_bytes.bytes(), 37500);

		// The same again changes nothing.
		update = controller->OnStreamsSettings(settings);
		EXPECT_FALSE(update.pacing);

		settings.min_allocated_rate = DataRate::BitsPerSec(400000);
		settings.padding_cap        = DataRate::BitsPerSec(100000);
		update                      = controller->OnStreamsSettings(settings);

		ASSERT_TRUE(update.pacing);
		// Pacing at the larger of the allocation and the target; padding up to the cap.
		EXPECT_EQ(update.pacing->media_bytes.bytes(), 50000);
		EXPECT_EQ(update.pacing->padding_bytes.bytes(), 12500);
		EXPECT_EQ(controller->GetMinDataRate().bps(), trials == &defaults ? 400000 : 5000);
	}
}

// Closed loop on synthetic feedback: from 300 kbps the target climbs to the 1 Mbps capacity
// without exceeding it for long, falls under a capacity drop within a few seconds and climbs
// again after the capacity returns.
TEST(GoogCcNetworkController, FollowsTheCapacityOfASyntheticLink)
{
	const MapKeyValueConfig trials{ { "WebRTC-Bwe-AlrLimitedBackoff", "Enabled" } };
	auto controller = MakeController(MakeConfig(trials));
	ControllerLoop loop(*controller, StartMs);

	loop.capacityBps = 1000000;
	loop.Run(20000);

	const double rampedMean = loop.MeanTargetBps(StartMs + 10000, StartMs + 20000);

	EXPECT_GT(rampedMean, 0.7 * 1000000) << rampedMean;
	EXPECT_LT(rampedMean, 1.1 * 1000000) << rampedMean;

	loop.capacityBps = 400000;
	loop.Run(3000);

	EXPECT_LT(loop.targetBps, 1.1 * 400000) << loop.targetBps;
	EXPECT_GT(loop.targetBps, 0.3 * 400000) << loop.targetBps;

	loop.Run(12000);

	const double droppedMean = loop.MeanTargetBps(loop.nowMs - 8000, loop.nowMs);

	EXPECT_GT(droppedMean, 0.6 * 400000) << droppedMean;
	EXPECT_LT(droppedMean, 1.1 * 400000) << droppedMean;

	loop.capacityBps = 1000000;
	loop.Run(20000);

	EXPECT_GT(loop.targetBps, 0.7 * 1000000) << loop.targetBps;
}

// Every REMB is logged as an error, but at most once per second per controller: a peer that
// sends only REMB cannot flood the log.
TEST(GoogCcNetworkController, RembErrorIsRateLimited)
{
	const MapKeyValueConfig trials;
	auto controller = MakeController(MakeConfig(trials));
	auto other      = MakeController(MakeConfig(trials));

	testing::internal::CaptureStderr();

	for (int64_t ms = 0; ms <= 2500; ms += 100)
	{
		controller->OnRemoteBitrateReport({ TimePoint::Millis(StartMs + ms), DataRate::BitsPerSec(100000) });
	}

	// Another transport's controller logs on its own.
	other->OnRemoteBitrateReport({ TimePoint::Millis(StartMs + 50), DataRate::BitsPerSec(100000) });

	const std::string err = testing::internal::GetCapturedStderr();
	size_t lines{ 0u };

	for (size_t pos = err.find("Received REMB for packet feedback only GoogCC"); pos != std::string::npos;
	     pos        = err.find("Received REMB for packet feedback only GoogCC", pos + 1u))
	{
		++lines;
	}

	// At 0, 1000 and 2000 ms, and the other one's.
	EXPECT_EQ(lines, 4u) << err;
}
