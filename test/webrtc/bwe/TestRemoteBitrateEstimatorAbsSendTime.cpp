#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "webrtc/bwe/RateWindow.hpp"
#include "webrtc/bwe/RecentSsrcs.hpp"
#include "webrtc/bwe/RemoteBitrateEstimatorAbsSendTime.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace
{
	using webrtc::RemoteBitrateEstimatorAbsSendTime;

	// The 24-bit abs-send-time (6.18 fixed-point seconds) of a send time in ms.
	uint32_t AbsSendTime(int64_t ms)
	{
		return static_cast<uint32_t>((ms * (1 << 18)) / 1000) & 0xFFFFFFu;
	}

	class RecordingObserver : public webrtc::RemoteBitrateObserver
	{
	 public:
		void OnEstimateChanged(
		  webrtc::RemoteBitrateEstimator* /*estimator*/,
		  const std::vector<uint32_t>& ssrcs,
		  uint32_t bitrate) override
		{
			this->lastSsrcs   = ssrcs;
			this->lastBitrate = bitrate;
			++this->calls;
		}

		std::vector<uint32_t> lastSsrcs;
		uint32_t lastBitrate{ 0u };
		size_t calls{ 0u };
	};

	class AbsSendTimeEstimatorTest : public ::testing::Test
	{
	 protected:
		// One packet sent at `sendMs`, arriving now.
		void Receive(int64_t sendMs, size_t size, uint32_t ssrc = 1111u)
		{
			this->estimator.IncomingPacketInfo(
			  static_cast<int64_t>(this->shared.GetTimeMs()), AbsSendTime(sendMs), size, ssrc);
		}

		ManualShared shared{ 10000u };
		SharedClockSource clockSource{ &shared };
		RecordingObserver observer;
		RemoteBitrateEstimatorAbsSendTime estimator{ &observer };
	};
} // namespace

TEST(RateWindow, Rates)
{
	struct Sample
	{
		uint64_t count;
		int64_t atMs;
	};

	struct Case
	{
		const char* name;
		std::vector<Sample> samples;
		int64_t queryMs;
		std::optional<int64_t> expected;
	};

	const Case cases[] = {
		{ "nothing counted", {}, 500, std::nullopt },
		{ "one sample, not the whole window yet", { { 1000, 0 } }, 998, std::nullopt },
		{ "one sample over the whole window", { { 1000, 0 } }, 999, 8000 },
		{ "one sample, erased a ms later", { { 1000, 0 } }, 1000, std::nullopt },
		{ "two samples over 2 ms", { { 100, 0 }, { 100, 1 } }, 1, 800000 },
		{ "two samples within 1 ms", { { 100, 5 }, { 100, 5 } }, 5, std::nullopt },
		{ "the old half has left", { { 500, 0 }, { 500, 500 }, { 500, 1499 } }, 1499, 8000 },
		{ "a sample before the window is ignored",
		  { { 500, 1000 }, { 500, 200 }, { 500, 1999 } },
		  1999,
		  8000 },
	};

	for (const auto& c : cases)
	{
		webrtc::RateWindow window(1000, 8000.0f);

		for (const auto& sample : c.samples)
		{
			window.Update(sample.count, sample.atMs);
		}

		EXPECT_EQ(window.Rate(c.queryMs), c.expected) << c.name;
	}
}

TEST(RecentSsrcs, KeepsTheMostRecentlySeen)
{
	webrtc::RecentSsrcs ssrcs;
	std::vector<uint32_t> sorted;

	for (uint32_t i = 0u; i < 300u; ++i)
	{
		ssrcs.Touch(1000u - i, i);

		// SSRC 1000 stays the most recent one.
		ssrcs.Touch(1000u, i);
	}

	EXPECT_EQ(ssrcs.Size(), webrtc::RecentSsrcs::Capacity);
	EXPECT_TRUE(ssrcs.Contains(1000u));
	// The 45 seen least recently (999 down to 955) are gone.
	EXPECT_FALSE(ssrcs.Contains(999u));
	EXPECT_FALSE(ssrcs.Contains(955u));
	EXPECT_TRUE(ssrcs.Contains(954u));

	ssrcs.SortedSsrcs(sorted);
	ASSERT_EQ(sorted.size(), webrtc::RecentSsrcs::Capacity);
	EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
	EXPECT_EQ(sorted.front(), 701u);
	EXPECT_EQ(sorted.back(), 1000u);

	// Left: 1000, and 750 down to 701 (last seen at 250 to 299).
	ssrcs.EraseSeenBefore(250);
	EXPECT_EQ(ssrcs.Size(), 51u);
	ssrcs.Erase(1000u);
	ssrcs.Erase(12345u);
	EXPECT_EQ(ssrcs.Size(), 50u);
	ssrcs.EraseSeenBefore(1000);
	EXPECT_TRUE(ssrcs.Empty());

	// Slots are reused.
	ssrcs.Touch(7u, 2000);
	ssrcs.SortedSsrcs(sorted);
	EXPECT_EQ(sorted, std::vector<uint32_t>{ 7u });
}

TEST_F(AbsSendTimeEstimatorTest, SmallPacketsAreNoProbes)
{
	for (int i = 0; i < 50; ++i)
	{
		Receive(i * 10, 200u);
		this->shared.AdvanceTimeMs(10u);
	}

	EXPECT_EQ(this->estimator.GetProbeCount(), 0u);
	EXPECT_EQ(this->observer.calls, 0u);
}

TEST_F(AbsSendTimeEstimatorTest, FiveProbesMakeAnEstimate)
{
	// 1000 bytes every 10 ms: 800 kbps.
	for (int i = 0; i < 4; ++i)
	{
		Receive(i * 10, 1000u);
		this->shared.AdvanceTimeMs(10u);
	}

	EXPECT_EQ(this->observer.calls, 0u);

	Receive(40, 1000u);

	// The probe forces 800 kbps; the same report's increase step adds its minimum of 1000 bps.
	ASSERT_EQ(this->observer.calls, 1u);
	EXPECT_EQ(this->observer.lastBitrate, 801000u);
	EXPECT_EQ(this->observer.lastSsrcs, std::vector<uint32_t>{ 1111u });

	// A slower probe does not lower it.
	for (int i = 0; i < 6; ++i)
	{
		this->shared.AdvanceTimeMs(20u);
		Receive(60 + i * 20, 1000u);
	}

	uint32_t bitrate{ 0u };
	std::vector<uint32_t> ssrcs;

	ASSERT_TRUE(this->estimator.GetLatest(&ssrcs, &bitrate));
	EXPECT_GE(bitrate, 800000u);
}

TEST_F(AbsSendTimeEstimatorTest, ProbeListsAreBounded)
{
	// Sent at once: no cluster forms; the list reaches 15 and drops the oldest, 14 left.
	for (int i = 0; i < 40; ++i)
	{
		Receive(0, 1000u);
		this->shared.AdvanceTimeMs(1u);
	}

	EXPECT_EQ(
	  this->estimator.GetProbeCount(), RemoteBitrateEstimatorAbsSendTime::MaxProbePackets - 1u);

	// Clusters that arrive much slower than sent are no probes, but form one long cluster: the
	// list is still bounded.
	for (int i = 0; i < 1000; ++i)
	{
		Receive(100 + i * 10, 1000u);
		this->shared.AdvanceTimeMs(13u);
		EXPECT_LE(this->estimator.GetProbeCount(), RemoteBitrateEstimatorAbsSendTime::MaxProbeHistory);
	}
}

TEST_F(AbsSendTimeEstimatorTest, FirstEstimateWaitsForTheRateControl)
{
	// 200-byte packets every 20 ms: 80 kbps, no probes. The rate control starts from the
	// throughput 5 s after the first one (measured on the second packet).
	int64_t firstCallMs{ -1 };

	for (int i = 0; i < 400 && firstCallMs < 0; ++i)
	{
		Receive(i * 20, 200u);

		if (this->observer.calls > 0u)
		{
			firstCallMs = static_cast<int64_t>(this->shared.GetTimeMs()) - 10000;
		}

		this->shared.AdvanceTimeMs(20u);
	}

	ASSERT_GT(firstCallMs, 0);
	EXPECT_GT(firstCallMs, 5020);
	EXPECT_LE(firstCallMs, 5060);
	EXPECT_NEAR(static_cast<double>(this->observer.lastBitrate), 80000.0, 8000.0);
}

TEST_F(AbsSendTimeEstimatorTest, StreamsTimeOutAndAreCapped)
{
	Receive(0, 100u, 1u);
	Receive(0, 100u, 2u);
	EXPECT_EQ(this->estimator.GetStreamCount(), 2u);

	this->shared.AdvanceTimeMs(2000u);
	Receive(2000, 100u, 2u);
	EXPECT_EQ(this->estimator.GetStreamCount(), 2u);

	this->shared.AdvanceTimeMs(1u);
	Receive(2001, 100u, 2u);
	EXPECT_EQ(this->estimator.GetStreamCount(), 1u);

	for (uint32_t ssrc = 100u; ssrc < 1100u; ++ssrc)
	{
		Receive(2001, 100u, ssrc);
	}

	EXPECT_EQ(this->estimator.GetStreamCount(), webrtc::RecentSsrcs::Capacity);
}

TEST_F(AbsSendTimeEstimatorTest, InvalidSendTimeIsIgnored)
{
	this->estimator.IncomingPacketInfo(10000, 1u << 24, 1000u, 1u);

	EXPECT_EQ(this->estimator.GetStreamCount(), 0u);
	EXPECT_EQ(this->estimator.GetProbeCount(), 0u);
}
