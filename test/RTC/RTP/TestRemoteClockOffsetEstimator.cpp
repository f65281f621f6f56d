#include "RTC/RTP/RemoteClockOffsetEstimator.hpp"
#include <gtest/gtest.h>

TEST(RemoteClockOffsetEstimatorTest, NeedsThreeSamples)
{
	RTC::RemoteClockOffsetEstimator estimator;

	estimator.ReceiveSenderReport(1000u, 6000u, 0u);
	estimator.ReceiveSenderReport(2000u, 7000u, 0u);

	EXPECT_FALSE(estimator.GetOffsetMs().has_value());
	EXPECT_FALSE(estimator.RemoteMsToLocalMs(3000u).has_value());

	estimator.ReceiveSenderReport(3000u, 8000u, 0u);

	ASSERT_TRUE(estimator.GetOffsetMs().has_value());
	EXPECT_EQ(*estimator.GetOffsetMs(), 5000);
	EXPECT_EQ(estimator.RemoteMsToLocalMs(3000u), 8000u);
}

TEST(RemoteClockOffsetEstimatorTest, HalfTheRoundTripTimeIsRemoved)
{
	RTC::RemoteClockOffsetEstimator estimator;

	// Offset 5000 plus a one-way delay of 20 ms, round trip 41 ms (half rounded down: 20).
	for (uint64_t i = 1; i <= 3; ++i)
	{
		estimator.ReceiveSenderReport(i * 1000u, i * 1000u + 5020u, 41u);
	}

	EXPECT_EQ(estimator.GetOffsetMs(), 5000);

	estimator.Reset();

	for (uint64_t i = 1; i <= 3; ++i)
	{
		estimator.ReceiveSenderReport(i * 1000u, i * 1000u + 5020u, 0u);
	}

	EXPECT_EQ(estimator.GetOffsetMs(), 5020);
}

TEST(RemoteClockOffsetEstimatorTest, MedianOfTheLastSeven)
{
	RTC::RemoteClockOffsetEstimator estimator;
	uint64_t localMs = 10000u;

	auto feed = [&](int64_t offset)
	{
		localMs += 1000u;
		estimator.ReceiveSenderReport(
		  static_cast<uint64_t>(static_cast<int64_t>(localMs) - offset), localMs, 0u);
	};

	for (int i = 0; i < 6; ++i)
	{
		feed(100);
	}

	// One late report does not move the median.
	feed(400);
	EXPECT_EQ(estimator.GetOffsetMs(), 100);

	// A sustained change moves it once it holds the majority of the window.
	feed(200);
	feed(200);
	feed(200);
	EXPECT_EQ(estimator.GetOffsetMs(), 200);

	// Even count: the upper of the two middle samples.
	RTC::RemoteClockOffsetEstimator even;

	even.ReceiveSenderReport(1000u, 1010u, 0u);
	even.ReceiveSenderReport(2000u, 2030u, 0u);
	even.ReceiveSenderReport(3000u, 3020u, 0u);
	even.ReceiveSenderReport(4000u, 4040u, 0u);
	EXPECT_EQ(even.GetOffsetMs(), 30);
}

TEST(RemoteClockOffsetEstimatorTest, IgnoredReports)
{
	RTC::RemoteClockOffsetEstimator estimator;

	// No NTP timestamp.
	estimator.ReceiveSenderReport(0u, 1000u, 0u);
	// Three reports of one compound packet: one sample.
	estimator.ReceiveSenderReport(500u, 2000u, 0u);
	estimator.ReceiveSenderReport(600u, 2000u, 0u);
	estimator.ReceiveSenderReport(700u, 2000u, 0u);
	estimator.ReceiveSenderReport(1500u, 3000u, 0u);

	EXPECT_FALSE(estimator.GetOffsetMs().has_value());

	estimator.ReceiveSenderReport(2500u, 4000u, 0u);
	EXPECT_EQ(estimator.GetOffsetMs(), 1500);
}

TEST(RemoteClockOffsetEstimatorTest, RemoteTimeBeforeOurClockMapsToNothing)
{
	RTC::RemoteClockOffsetEstimator estimator;

	// Local clock far behind the remote NTP clock: offset -100000.
	for (uint64_t i = 1; i <= 3; ++i)
	{
		estimator.ReceiveSenderReport(100000u + i * 1000u, i * 1000u, 0u);
	}

	ASSERT_EQ(estimator.GetOffsetMs(), -100000);
	EXPECT_FALSE(estimator.RemoteMsToLocalMs(99999u).has_value());
	EXPECT_EQ(estimator.RemoteMsToLocalMs(100000u), 0u);
	EXPECT_EQ(estimator.RemoteMsToLocalMs(100500u), 500u);
}
