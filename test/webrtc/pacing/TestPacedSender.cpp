#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/MapKeyValueConfig.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "test/webrtc/pacing/PacingTestHelpers.hpp"
#include "webrtc/pacing/PacedSender.hpp"
#include <cstdint>
#include <gtest/gtest.h>

namespace
{
	// A pacer on the manual clock with a recording router.
	struct Rig
	{
		explicit Rig(const MapKeyValueConfig& trials_ = {}) : trials(trials_)
		{
		}

		ManualShared shared{ 1000000u };
		SharedClockSource clockSource{ &shared };
		MapKeyValueConfig trials;
		RecordingPacketRouter router;
		webrtc::PacedSender pacer{ &router, &trials };
	};
} // namespace

// Each run while probing sends one burst of probation padding of at least the recommended size,
// with the cluster's pacing information, until the cluster has its bytes and probes.
TEST(PacedSender, SendsProbeBurstsUntilTheClusterIsDone)
{
	Rig rig;

	rig.pacer.SetPacingRates(1000000u, 0u);
	rig.pacer.CreateProbeCluster(1000000, 3);

	EXPECT_EQ(rig.pacer.GetPacingInfo().cluster_id, 3);
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 0);

	int runs{ 0 };

	while (rig.pacer.GetProber().IsProbing() && runs < 100)
	{
		const size_t before = rig.router.SentBytes();

		rig.pacer.Process();
		++runs;

		EXPECT_GE(rig.router.SentBytes() - before, 250u);

		const int64_t waitMs = rig.pacer.TimeUntilNextProcess();

		EXPECT_GE(waitMs, 0);
		rig.shared.AdvanceTimeMs(static_cast<uint64_t>(waitMs));
	}

	EXPECT_FALSE(rig.pacer.GetProber().IsProbing());
	// 1875 bytes and 5 probes at least.
	EXPECT_GE(rig.router.SentBytes(), 1875u);
	EXPECT_GE(runs, 5);
	EXPECT_EQ(rig.pacer.GetOutstandingData(), static_cast<int64_t>(rig.router.SentBytes()));

	for (const auto& sent : rig.router.sent)
	{
		EXPECT_EQ(sent.ssrc, 1234u);
		EXPECT_EQ(sent.pacing.cluster_id, 3);
		EXPECT_EQ(sent.pacing.send_bitrate_bps, 1000000);
	}

	// Done: no more padding, default pacing information.
	const size_t sentPackets = rig.router.sent.size();

	rig.shared.AdvanceTimeMs(5u);
	rig.pacer.Process();
	EXPECT_EQ(rig.router.sent.size(), sentPackets);
	EXPECT_EQ(rig.pacer.GetPacingInfo(), webrtc::PacedPacketInfo{});
}

// When processing is due next: while paused every 500 ms, while probing at the probe time,
// otherwise after the minimum packet interval.
TEST(PacedSender, TimeUntilNextProcess)
{
	Rig rig;

	rig.pacer.SetPacingRates(1000000u, 0u);
	rig.pacer.Process();
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 5);

	rig.shared.AdvanceTimeMs(3u);
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 2);

	rig.shared.AdvanceTimeMs(10u);
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 0);

	rig.pacer.Pause();
	rig.pacer.Process();
	rig.shared.AdvanceTimeMs(100u);
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 400);

	rig.shared.AdvanceTimeMs(600u);
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 0);

	// Paused, nothing is sent even with a cluster.
	rig.pacer.CreateProbeCluster(1000000, 1);
	rig.pacer.Process();
	EXPECT_TRUE(rig.router.sent.empty());

	rig.pacer.Resume();
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 0);
	rig.pacer.Process();
	EXPECT_FALSE(rig.router.sent.empty());
	// The next burst of the cluster: 2 ms at 1 Mbps for about 250 bytes.
	EXPECT_GT(rig.pacer.TimeUntilNextProcess(), 0);
	EXPECT_LE(rig.pacer.TimeUntilNextProcess(), 3);

	// The minimum packet interval comes from its trial.
	Rig slow(MapKeyValueConfig{ { "WebRTC-Pacer-MinPacketLimitMs", "20" } });

	slow.pacer.SetPacingRates(1000000u, 0u);
	slow.pacer.Process();
	EXPECT_EQ(slow.pacer.TimeUntilNextProcess(), 20);
}

// A full congestion window sends no probe, and processing is then due after the minimum packet
// interval, not at once again and again.
TEST(PacedSender, FullCongestionWindowHoldsProbes)
{
	Rig rig;

	rig.pacer.SetPacingRates(1000000u, 0u);
	rig.pacer.SetCongestionWindow(5000);
	rig.pacer.UpdateOutstandingData(5000);
	rig.pacer.CreateProbeCluster(1000000, 1);

	EXPECT_TRUE(rig.pacer.IsCongested());

	rig.pacer.Process();

	EXPECT_TRUE(rig.router.sent.empty());
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 5);

	// The window opens: the probe goes out.
	rig.pacer.UpdateOutstandingData(4999);
	EXPECT_EQ(rig.pacer.TimeUntilNextProcess(), 0);
	rig.shared.AdvanceTimeMs(1u);
	rig.pacer.Process();
	EXPECT_FALSE(rig.router.sent.empty());

	// No window at all.
	rig.pacer.SetCongestionWindow(-1);
	rig.pacer.UpdateOutstandingData(1000000);
	EXPECT_FALSE(rig.pacer.IsCongested());
}

// Budgets: media at the pacing rate, padding at the padding rate, refilled by the elapsed time
// (at most 30 ms worth per run, elapsed times beyond 2 s limited with a warning) and used by
// every packet inserted.
TEST(PacedSender, BudgetsAndInsertedPackets)
{
	Rig rig;

	// No rates yet: refused.
	rig.pacer.InsertPacket(1000u);
	EXPECT_EQ(rig.pacer.GetOutstandingData(), 0);

	// A pacing rate of 0 is refused too.
	rig.pacer.SetPacingRates(0u, 100000u);
	EXPECT_EQ(rig.pacer.GetPacingRateKbps(), 0u);

	rig.pacer.SetPacingRates(200000u, 80000u);
	EXPECT_EQ(rig.pacer.GetPacingRateKbps(), 200u);
	EXPECT_EQ(rig.pacer.GetPaddingBudget().GetTargetRateKbps(), 80);

	rig.shared.AdvanceTimeMs(3000u);
	rig.pacer.Process();

	EXPECT_EQ(rig.pacer.GetMediaBudget().GetTargetRateKbps(), 200);
	// 30 ms at 200 kbps, at 80 kbps.
	EXPECT_EQ(rig.pacer.GetMediaBudget().GetBytesRemaining(), 750);
	EXPECT_EQ(rig.pacer.GetPaddingBudget().GetBytesRemaining(), 300);

	rig.pacer.InsertPacket(1000u);
	rig.pacer.InsertPacket(20000u);

	EXPECT_EQ(rig.pacer.GetOutstandingData(), 21000);
	// Down to minus one window (500 ms at the rate).
	EXPECT_EQ(rig.pacer.GetMediaBudget().GetBytesRemaining(), -12500);
	EXPECT_EQ(rig.pacer.GetPaddingBudget().GetBytesRemaining(), -5000);
}
