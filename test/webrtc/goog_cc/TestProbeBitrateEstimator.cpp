/*
 * Feeds hand-made probe feedback, one packet at a time, to a ProbeBitrateEstimator and checks when
 * a cluster yields a rate and which one. Each Probe holds times in microseconds, and Result turns
 * it into the DeliveryResult that the estimator takes. The first test runs a table of clusters,
 * each against a new estimator, and looks at the answer to the last packet. The second keeps one
 * estimator throughout, because it checks how old clusters are dropped as later packets arrive.
 */
#include "webrtc/goog_cc/ProbeBitrateEstimator.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace
{
	using webrtc::DataAmount;
	using webrtc::DataRate;
	using webrtc::DeliveryResult;
	using webrtc::ProbeBitrateEstimator;
	using webrtc::TimePoint;

	// The cases fill this by position, so the order of the fields matters. With the default
	// minimums, the 80 % share comes to 4 packets and 4000 bytes.
	struct Probe
	{
		int64_t sentUs;
		int64_t receivedUs;
		int64_t size{ 1000 };
		int32_t clusterId{ 1 };
		int32_t minProbes{ 5 };
		int32_t minBytes{ 5000 };
	};

	DeliveryResult Result(const Probe& probe)
	{
		DeliveryResult result;

		result.packet.sent_at                   = TimePoint::Micros(probe.sentUs);
		result.packet.size                      = DataAmount::Bytes(probe.size);
		result.packet.pacing.cluster_id         = probe.clusterId;
		result.packet.pacing.cluster_min_probes = probe.minProbes;
		result.packet.pacing.cluster_min_bytes  = probe.minBytes;
		// Stays the same for all probes, even where the expected estimate is 24000 bps: the
		// expectations follow from times and sizes, not from this field.
		result.packet.pacing.send_bitrate_bps   = 800000;
		result.received_at                      = TimePoint::Micros(probe.receivedUs);

		return result;
	}

	// `count` packets sent 10 ms apart and received `receiveSpacingUs` apart.
	std::vector<Probe> Cluster(int count, int64_t receiveSpacingUs, int64_t size = 1000)
	{
		std::vector<Probe> probes;

		for (int i = 0; i < count; ++i)
		{
			probes.push_back({ 1000000 + i * 10000, 1050000 + i * receiveSpacingUs, size });
		}

		return probes;
	}
} // namespace

// Four 1000-byte packets sent over 30 ms: 3000 bytes counted, 800 kbps sent.
TEST(ProbeBitrateEstimator, Admission)
{
	struct Case
	{
		const char* name;
		std::vector<Probe> probes;
		std::optional<int64_t> estimateBps;
	};

	// Takes the probes by value, so the caller's cluster is changed only in the returned copy.
	auto withMinimums = [](std::vector<Probe> probes, int32_t minProbes, int32_t minBytes)
	{
		for (auto& probe : probes)
		{
			probe.minProbes = minProbes;
			probe.minBytes  = minBytes;
		}

		return probes;
	};

	// Of four 1000-byte packets, 3000 bytes count per direction. Received over 15 ms they give 1.6
	// Mbps, exactly twice the send rate, and the lower 800 kbps is expected; over 12 ms, 2 Mbps is
	// too fast.
	const Case cases[] = {
		{ "3 of 5 probes", Cluster(3, 10000), std::nullopt },
		{ "4 of 5 probes (80 %)", Cluster(4, 10000), 800000 },
		{ "3996 of 5000 bytes", Cluster(4, 10000, 999), std::nullopt },
		{ "received twice as fast", Cluster(4, 5000), 800000 },
		{ "received more than twice as fast", Cluster(4, 4000), std::nullopt },
		// 3000 bytes over 31.5 ms: 761904 bps, within 10 % of the send rate.
		{ "received a little slower", Cluster(4, 10500), 761904 },
		// 3000 bytes over 36 ms: 666666 bps, more than 10 % below: 95 % of it.
		{ "received clearly slower", Cluster(4, 12000), 633333 },
		{ "sent at once",
		  { { 1000000, 1050000 }, { 1000000, 1060000 }, { 1000000, 1070000 }, { 1000000, 1080000 } },
		  std::nullopt },
		{ "sent over exactly 1 s",
		  { { 0, 5000000 }, { 500000, 5500000 }, { 600000, 5600000 }, { 1000000, 6000000 } },
		  24000 },
		{ "sent over more than 1 s",
		  { { 0, 5000000 }, { 500000, 5500000 }, { 600000, 5600000 }, { 1000001, 6000000 } },
		  std::nullopt },
		{ "received at once", Cluster(4, 0), std::nullopt },
		{ "no minimum of probes", withMinimums(Cluster(5, 10000), 0, 5000), std::nullopt },
		{ "no minimum of bytes", withMinimums(Cluster(5, 10000), 5, 0), std::nullopt },
		{ "not a probe", { { 1000000, 1050000, 1000, -1 } }, std::nullopt },
		// Only the last sent (and first received) packet has bytes: no rate either way.
		{ "empty packets",
		  withMinimums(
		    { { 1000000, 1060000, 0 },
		      { 1010000, 1070000, 0 },
		      { 1020000, 1080000, 0 },
		      { 1030000, 1050000 } },
		    5,
		    1000),
		  std::nullopt },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ProbeBitrateEstimator estimator;
		std::optional<DataRate> last;

		for (const auto& probe : c.probes)
		{
			// Overwritten by each packet, so only the answer to the final one is checked.
			last = estimator.HandleProbeAndEstimateBitrate(Result(probe));
		}

		if (c.estimateBps)
		{
			ASSERT_TRUE(last.has_value());
			EXPECT_EQ(last->bps(), *c.estimateBps);
			EXPECT_EQ(estimator.TakeEstimate(), last);
			// The first take empties the stored estimate, while LastProbeRate still reports it
			// afterwards.
			EXPECT_FALSE(estimator.TakeEstimate().has_value());
			EXPECT_EQ(estimator.LastProbeRate(), last);
		}
		else
		{
			EXPECT_FALSE(last.has_value());
			EXPECT_FALSE(estimator.TakeEstimate().has_value());
		}
	}
}

TEST(ProbeBitrateEstimator, ClustersAreForgottenAfterOneSecond)
{
	ProbeBitrateEstimator estimator;

	// Two packets of cluster 1, then a second of nothing: cluster 1 starts over.
	estimator.HandleProbeAndEstimateBitrate(Result({ 1000000, 1050000 }));
	estimator.HandleProbeAndEstimateBitrate(Result({ 1010000, 1060000 }));
	estimator.HandleProbeAndEstimateBitrate(Result({ 1020000, 1070000, 1000, 2 }));
	EXPECT_EQ(estimator.GetClusterCount(), 2u);

	// Arrives 1.020001 s after the last packet of cluster 1 and 1.010001 s after that of cluster
	// 2, so both go and only the new cluster 1 is counted.
	EXPECT_FALSE(estimator.HandleProbeAndEstimateBitrate(Result({ 2080000, 2080001 })).has_value());
	EXPECT_EQ(estimator.GetClusterCount(), 1u);

	for (int i = 1; i < 4; ++i)
	{
		const auto estimate =
		  estimator.HandleProbeAndEstimateBitrate(Result({ 2080000 + i * 10000, 2080001 + i * 10000 }));

		// Only the fourth packet of the restarted cluster reaches 80 % of 5 probes. Had the two
		// old packets been kept, the sends would span 1.11 s, too long for an estimate.
		EXPECT_EQ(estimate.has_value(), i == 3);
	}
}
