#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "RTC/congestion/TransportCongestionControlClient.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "test/webrtc/transport/FeedbackBytes.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace
{
	using RTC::TransportCongestionControlClient;
	using Bitrates = RTC::TransportCongestionControlClient::Bitrates;

	class RecordingClientListener : public TransportCongestionControlClient::Listener
	{
	 public:
		struct Sent
		{
			uint32_t ssrc;
			size_t length;
			webrtc::PacedPacketInfo pacing;
		};

	 public:
		void OnTransportCongestionControlClientBitrates(
		  TransportCongestionControlClient* /*client*/, const Bitrates& bitrates) override
		{
			this->events.push_back(bitrates);
		}
		void OnTransportCongestionControlClientSendRtpPacket(
		  TransportCongestionControlClient* /*client*/,
		  RTC::RTP::Packet* packet,
		  const webrtc::PacedPacketInfo& pacingInfo) override
		{
			this->sent.push_back({ packet->GetSsrc(), packet->GetLength(), pacingInfo });
		}

		std::vector<Bitrates> events;
		std::vector<Sent> sent;
	};

	struct Rig
	{
		explicit Rig(
		  uint32_t initial = 600000u,
		  uint32_t maxOutgoing = 0u,
		  uint32_t minOutgoing = 0u,
		  RTC::BweType bweType = RTC::BweType::TRANSPORT_CC)
		    : client(&listener, &shared, bweType, initial, maxOutgoing, minOutgoing)
		{
		}

		void Target(uint32_t bps)
		{
			webrtc::TargetRate target;

			target.rate = webrtc::DataRate::BitsPerSec(bps);
			this->client.OnTargetRateUpdate(target);
		}

		ManualShared shared{ 1000000u };
		SharedClockSource clockSource{ &shared };
		RecordingClientListener listener;
		TransportCongestionControlClient client;
	};
} // namespace

TEST(TransportCongestionControlClient, InitialAvailableBitrateFloor)
{
	struct Case
	{
		uint32_t given;
		uint32_t expected;
	};

	const Case cases[] = { { 0u, 30000u }, { 10000u, 30000u }, { 30000u, 30000u }, { 600000u, 600000u } };

	for (const auto& c : cases)
	{
		Rig rig(c.given);

		EXPECT_EQ(rig.client.GetInitialAvailableBitrate(), c.expected) << c.given;
		EXPECT_EQ(rig.client.GetAvailableBitrate(), 0u);
		EXPECT_FALSE(rig.client.IsControllerInitialized());
	}
}

// The first target only starts the clock; then the first change is told, later ones when they
// fall below 0.75 or rise above 1.5 times the previous value, or once 1000 ms have passed.
TEST(TransportCongestionControlClient, AvailableBitrateEvents)
{
	struct Step
	{
		uint64_t atMs;
		uint32_t targetBps;
		bool event;
		uint32_t available;
	};

	const Step steps[] = {
		{ 0u, 500000u, false, 500000u },
		{ 100u, 520000u, true, 520000u },
		{ 200u, 400000u, false, 400000u },
		// 0.75 x 400000 = 300000.
		{ 300u, 300000u, false, 300000u },
		{ 400u, 224999u, true, 224999u },
		// 1.5 x 224999 = 337498.5.
		{ 500u, 337498u, false, 337498u },
		{ 600u, 506248u, true, 506248u },
		// Reported again and again without an estimate: ignored once an event was told.
		{ 700u, 600000u, false, 506248u },
		{ 1500u, 510000u, false, 510000u },
		{ 1600u, 511000u, true, 511000u },
	};

	Rig rig;
	const uint64_t startMs = rig.shared.GetTimeMs();
	size_t events{ 0u };

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.atMs);

		rig.shared.SetTimeMs(startMs + step.atMs);
		rig.Target(step.targetBps);

		if (step.event)
		{
			++events;
		}

		ASSERT_EQ(rig.listener.events.size(), events);
		EXPECT_EQ(rig.client.GetAvailableBitrate(), step.available);

		if (step.event)
		{
			EXPECT_EQ(rig.listener.events.back().availableBitrate, step.available);
		}
	}

	// The transport's distribution postpones the periodic event.
	rig.shared.SetTimeMs(startMs + 2500u);
	rig.client.RescheduleNextAvailableBitrateEvent();
	rig.shared.SetTimeMs(startMs + 3000u);
	rig.Target(520000u);
	EXPECT_EQ(rig.listener.events.size(), events);
}

// The maximum asked for is 1.35 times the effective desired bitrate (at least the initial one),
// kept while a new one is within 10 %; padding up to 0.85 of it; the host's maximum caps both
// the maximum and the available bitrate.
TEST(TransportCongestionControlClient, DesiredBitrateAndLimits)
{
	struct Step
	{
		uint32_t desired;
		uint32_t maxBitrate;
		uint32_t maxPadding;
	};

	struct Case
	{
		const char* name;
		uint32_t maxOutgoing;
		std::vector<Step> steps;
	};

	const Case cases[] = {
		{ "no maximum",
		  0u,
		  { { 100000u, 600000u, 510000u },
		    { 1000000u, 1350000u, 1147500u },
		    { 1020000u, 1350000u, 1147500u },
		    { 2000000u, 2700000u, 2295000u } } },
		{ "host maximum", 500000u, { { 100000u, 500000u, 425000u }, { 1000000u, 500000u, 425000u } } },
		// 1.35 times this much exceeds 32 bits: saturated.
		{ "beyond 32 bits",
		  0u,
		  { { 4000000000u, std::numeric_limits<uint32_t>::max(), 3650722304u } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Rig rig(600000u, c.maxOutgoing);

		rig.client.TransportConnected();

		for (const auto& step : c.steps)
		{
			// Rising values: the trend follows at once.
			rig.client.SetDesiredBitrate(step.desired, false);

			const auto& bitrates = rig.client.GetBitrates();

			EXPECT_EQ(bitrates.desiredBitrate, step.desired);
			EXPECT_EQ(bitrates.effectiveDesiredBitrate, step.desired);
			EXPECT_EQ(bitrates.maxBitrate, step.maxBitrate) << step.desired;
			EXPECT_EQ(bitrates.maxPaddingBitrate, step.maxPadding) << step.desired;
			EXPECT_EQ(bitrates.minBitrate, 30000u);
		}
	}

	// The host's limits at run time.
	Rig rig;

	rig.Target(800000u);
	rig.client.SetMaxOutgoingBitrate(500000u);
	EXPECT_EQ(rig.client.GetAvailableBitrate(), 500000u);
	EXPECT_EQ(rig.client.GetBitrates().maxBitrate, 500000u);

	rig.client.SetMinOutgoingBitrate(100000u);
	EXPECT_EQ(rig.client.GetBitrates().minBitrate, 100000u);
	rig.client.SetMinOutgoingBitrate(10000u);
	EXPECT_EQ(rig.client.GetBitrates().minBitrate, 30000u);
}

// The effective desired bitrate falls slowly, unless forced; a disconnection zeroes both.
TEST(TransportCongestionControlClient, EffectiveDesiredBitrateTrend)
{
	Rig rig;

	rig.client.SetDesiredBitrate(1000000u, false);
	rig.shared.AdvanceTimeMs(1000u);
	rig.client.SetDesiredBitrate(100000u, false);

	EXPECT_EQ(rig.client.GetBitrates().desiredBitrate, 100000u);
	EXPECT_EQ(rig.client.GetBitrates().effectiveDesiredBitrate, 950000u);
	EXPECT_EQ(rig.client.GetBitrates().startBitrate, 30000u);

	rig.client.SetDesiredBitrate(100000u, true);
	EXPECT_EQ(rig.client.GetBitrates().effectiveDesiredBitrate, 100000u);

	rig.client.SetDesiredBitrate(700000u, false);
	rig.client.TransportDisconnected();
	EXPECT_EQ(rig.client.GetBitrates().desiredBitrate, 0u);
	EXPECT_EQ(rig.client.GetBitrates().effectiveDesiredBitrate, 0u);

	// From zero the trend takes any value at once.
	rig.client.SetDesiredBitrate(200000u, false);
	EXPECT_EQ(rig.client.GetBitrates().effectiveDesiredBitrate, 200000u);
}

// Connected, the client runs the controller on its timer: the start-up probes go out as
// probation packets with their clusters' pacing, the first available-bitrate event comes at the
// first tick, and a disconnection brings the available bitrate to 0.
TEST(TransportCongestionControlClient, RunsTheControllerWhileConnected)
{
	Rig rig;

	// Nothing runs before the first connection.
	rig.client.InsertPacket({});
	rig.client.PacketSent({}, 0);
	rig.client.ReceiveEstimatedBitrate(100000u);
	EXPECT_EQ(rig.client.GetPacingInfo(), webrtc::PacedPacketInfo{});
	EXPECT_EQ(rig.shared.GetActiveTimerCount(), 0u);

	rig.client.TransportConnected();

	ASSERT_TRUE(rig.client.IsControllerInitialized());
	EXPECT_EQ(rig.shared.GetActiveTimerCount(), 1u);

	rig.shared.AdvanceTimeMs(1000u);

	ASSERT_FALSE(rig.listener.sent.empty());
	for (const auto& sent : rig.listener.sent)
	{
		EXPECT_EQ(sent.ssrc, RTC::RTP::ProbationGenerator::Ssrc);
		EXPECT_NE(sent.pacing.cluster_id, webrtc::PacedPacketInfo::NotAProbe);
		EXPECT_GT(sent.pacing.send_bitrate_bps, 600000);
	}

	ASSERT_FALSE(rig.listener.events.empty());
	EXPECT_EQ(rig.listener.events.front().availableBitrate, 600000u);
	EXPECT_EQ(rig.client.GetAvailableBitrate(), 600000u);

	rig.client.TransportDisconnected();
	EXPECT_EQ(rig.client.GetAvailableBitrate(), 0u);
	EXPECT_EQ(rig.listener.events.back().availableBitrate, 0u);
	EXPECT_TRUE(rig.client.GetTransportController()->GetPacer()->IsPaused());

	rig.client.TransportConnected();
	EXPECT_FALSE(rig.client.GetTransportController()->GetPacer()->IsPaused());
	EXPECT_EQ(rig.shared.GetActiveTimerCount(), 1u);
}

// Transport-wide feedbacks make the weighted loss average; receiver reports reach the controller.
TEST(TransportCongestionControlClient, LossAndReceiverReports)
{
	Rig rig;

	rig.client.TransportConnected();

	// 1..8 with 3 to 6 missing: 4 of 8 lost.
	const auto half = FeedbackBytes::Build({ { 1u, 1000 }, { 2u, 1001 }, { 7u, 1010 }, { 8u, 1011 } });
	const auto none = FeedbackBytes::Build({ { 9u, 1020 }, { 10u, 1021 } });

	ASSERT_TRUE(half);
	ASSERT_TRUE(none);

	rig.client.ReceiveRtcpTransportFeedback(half.packet.get());
	EXPECT_DOUBLE_EQ(rig.client.GetPacketLoss(), 0.5);

	rig.client.ReceiveRtcpTransportFeedback(none.packet.get());
	// (1 x 0.5 + 2 x 0) / 3.
	EXPECT_DOUBLE_EQ(rig.client.GetPacketLoss(), 0.5 / 3.0);

	RTC::RTCP::ReceiverReportPacket rr;
	auto* report = new RTC::RTCP::ReceiverReport();

	report->SetSsrc(0x1234u);
	report->SetLastSeq(100u);
	rr.SetSsrc(0x9999u);
	rr.AddReport(report);

	rig.client.ReceiveRtcpReceiverReport(&rr, 35.7f, rig.shared.GetTimeMsInt64());
	EXPECT_EQ(rig.client.GetTransportController()->GetReportBlockCount(), 1u);

	// A round trip that no integer holds is none.
	rig.client.ReceiveRtcpReceiverReport(&rr, std::numeric_limits<float>::infinity(), 0);
}
