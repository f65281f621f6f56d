#include "test/webrtc/MapKeyValueConfig.hpp"
#include "webrtc/pacing/BitrateProber.hpp"
#include <cstdint>
#include <gtest/gtest.h>

using webrtc::BitrateProber;

// A 1 Mbps cluster: 15 ms worth of bytes and 5 probes make it complete; a burst is 2 ms worth.
TEST(BitrateProber, ClusterSizesAndBursts)
{
	const MapKeyValueConfig trials;
	BitrateProber prober(trials);

	EXPECT_EQ(prober.GetState(), BitrateProber::State::kInactive);
	EXPECT_EQ(prober.TimeUntilNextProbe(1000), -1);
	EXPECT_FALSE(prober.CurrentCluster());

	prober.CreateProbeCluster(1000000, 1000, 7);

	ASSERT_TRUE(prober.IsProbing());
	ASSERT_TRUE(prober.CurrentCluster());
	EXPECT_EQ(prober.CurrentCluster()->send_bitrate_bps, 1000000);
	EXPECT_EQ(prober.CurrentCluster()->cluster_id, 7);
	EXPECT_EQ(prober.CurrentCluster()->cluster_min_bytes, 1875);
	EXPECT_EQ(prober.CurrentCluster()->cluster_min_probes, 5);
	EXPECT_EQ(prober.RecommendedMinProbeSize(), 250u);
	// Due at once before the first probe.
	EXPECT_EQ(prober.TimeUntilNextProbe(1000), 0);

	// 300 bytes at 1 Mbps take 2.4 ms: the next burst is due 2 ms after the first.
	prober.ProbeSent(1000, 300);
	EXPECT_EQ(prober.TimeUntilNextProbe(1000), 2);
	EXPECT_EQ(prober.TimeUntilNextProbe(1001), 1);

	// 5 probes sent, but only 1500 of 1875 bytes: still active.
	for (int64_t t = 1002; t < 1006; ++t)
	{
		prober.ProbeSent(t, 300);
	}
	EXPECT_TRUE(prober.IsProbing());

	prober.ProbeSent(1006, 400);
	EXPECT_EQ(prober.GetState(), BitrateProber::State::kSuspended);
	EXPECT_EQ(prober.TimeUntilNextProbe(1006), -1);
	EXPECT_FALSE(prober.CurrentCluster());

	// A new cluster wakes it up.
	prober.CreateProbeCluster(500000, 2000, 8);
	EXPECT_TRUE(prober.IsProbing());
	EXPECT_EQ(prober.TimeUntilNextProbe(2000), 0);
}

// A late probe: within the allowed delay it is due now; later it is given up (with a warning)
// while the cluster stays.
TEST(BitrateProber, LateProbes)
{
	struct Case
	{
		int64_t lateMs;
		int32_t expected;
	};

	const Case cases[] = { { 0, 0 }, { 2, 0 }, { 3, 0 }, { 4, -1 }, { 5, -1 } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.lateMs);

		const MapKeyValueConfig trials;
		BitrateProber prober(trials);

		prober.CreateProbeCluster(1000000, 1000, 1);
		// Next probe at 1000 + 2.
		prober.ProbeSent(1000, 250);

		EXPECT_EQ(prober.TimeUntilNextProbe(1002 + c.lateMs), c.expected);
		EXPECT_EQ(prober.GetClusterCount(), 1u);
	}
}

// What the prober refuses or forgets: non-positive rates, clusters older than 5 s, probes while
// inactive or of no bytes.
TEST(BitrateProber, RefusedAndExpiredClusters)
{
	const MapKeyValueConfig trials;
	BitrateProber prober(trials);

	prober.CreateProbeCluster(0, 1000, 1);
	prober.CreateProbeCluster(-5, 1000, 2);
	EXPECT_EQ(prober.GetClusterCount(), 0u);
	EXPECT_FALSE(prober.IsProbing());

	prober.ProbeSent(1000, 500);
	EXPECT_FALSE(prober.IsProbing());

	prober.CreateProbeCluster(1000000, 1000, 3);
	prober.CreateProbeCluster(1000000, 6000, 4);
	EXPECT_EQ(prober.GetClusterCount(), 2u);

	// The first is now more than 5000 ms old.
	prober.CreateProbeCluster(1000000, 6001, 5);
	EXPECT_EQ(prober.GetClusterCount(), 2u);
	EXPECT_EQ(prober.CurrentCluster()->cluster_id, 4);

	prober.ProbeSent(6001, 0);
	EXPECT_EQ(prober.TimeUntilNextProbe(6001), 0);
}

// Rates where the byte arithmetic needs more than 32 bits: 15 ms at 200 Mbps are 375000 bytes,
// and the bits of 400 kB exceed 2^31.
TEST(BitrateProber, HighRateClusters)
{
	struct Case
	{
		int32_t bitrateBps;
		int32_t minBytes;
		size_t burstBytes;
		size_t sentBytes;
		int32_t nextProbeMs;
	};

	const Case cases[] = {
		{ 200000000, 375000, 50000u, 100000u, 4 },
		{ 2000000000, 3750000, 500000u, 400000u, 2 },
		{ 2147483647, 4026531, 536870u, 3000000u, 11 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.bitrateBps);

		const MapKeyValueConfig trials;
		BitrateProber prober(trials);

		prober.CreateProbeCluster(c.bitrateBps, 1000, 1);

		ASSERT_TRUE(prober.CurrentCluster());
		EXPECT_EQ(prober.CurrentCluster()->cluster_min_bytes, c.minBytes);
		EXPECT_EQ(prober.RecommendedMinProbeSize(), c.burstBytes);

		prober.ProbeSent(1000, c.sentBytes);
		EXPECT_EQ(prober.TimeUntilNextProbe(1000), c.nextProbeMs);
	}
}

// The trials change the cluster parameters, "WebRTC-Bwe-ProbingBehavior" over
// "WebRTC-Bwe-ProbingConfiguration".
TEST(BitrateProber, FieldTrials)
{
	const MapKeyValueConfig trials{
		{ "WebRTC-Bwe-ProbingConfiguration", "min_probe_packets_sent:3,min_probe_duration:30ms" },
		{ "WebRTC-Bwe-ProbingBehavior", "min_probe_duration:20ms,min_probe_delta:4ms" },
	};
	BitrateProber prober(trials);

	prober.CreateProbeCluster(800000, 1000, 1);

	ASSERT_TRUE(prober.CurrentCluster());
	EXPECT_EQ(prober.CurrentCluster()->cluster_min_probes, 3);
	EXPECT_EQ(prober.CurrentCluster()->cluster_min_bytes, 2000);
	EXPECT_EQ(prober.RecommendedMinProbeSize(), 800u);
}
