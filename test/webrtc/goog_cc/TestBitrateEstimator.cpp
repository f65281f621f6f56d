#include "test/webrtc/MapKeyValueConfig.hpp"
#include "webrtc/goog_cc/AckedRateTracker.hpp"
#include "webrtc/goog_cc/BitrateEstimator.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace
{
	using webrtc::AckedRateTracker;
	using webrtc::BitrateEstimator;
	using webrtc::DataAmount;
	using webrtc::DataRate;
	using webrtc::DeliveryResult;
	using webrtc::TimePoint;

	const MapKeyValueConfig NoTrials;

	// `bytes` every 10 ms from `fromMs` (inclusive) to `toMs` (exclusive).
	void
	Feed(BitrateEstimator& estimator, int64_t fromMs, int64_t toMs, int64_t bytes, bool inAlr = false)
	{
		for (int64_t ms = fromMs; ms < toMs; ms += 10)
		{
			estimator.AddSample(TimePoint::Millis(ms), DataAmount::Bytes(bytes), inAlr);
		}
	}
} // namespace

TEST(BitrateEstimator, Windows)
{
	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		// Estimate (kbps) right before 500 ms and at 500 ms of 1000 bytes per 10 ms (800 kbps).
		std::optional<int64_t> before;
		std::optional<int64_t> at;
	};

	const Case cases[] = {
		{ "the first sample needs 500 ms", {}, std::nullopt, 800 },
		{ "a shorter initial window",
		  { { "WebRTC-BweThroughputWindowConfig", "initial_window_ms:200" } },
		  800,
		  800 },
		{ "an initial window out of range is refused",
		  { { "WebRTC-BweThroughputWindowConfig", "initial_window_ms:100" } },
		  std::nullopt,
		  800 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		BitrateEstimator estimator(&c.trials);

		Feed(estimator, 0, 500, 1000);

		const auto before = estimator.CurrentEstimate();

		ASSERT_EQ(before.has_value(), c.before.has_value());

		if (before)
		{
			EXPECT_EQ(before->kbps(), *c.before);
		}

		Feed(estimator, 500, 510, 1000);
		ASSERT_TRUE(estimator.CurrentEstimate().has_value());
		EXPECT_EQ(estimator.CurrentEstimate()->kbps(), *c.at);
	}
}

TEST(BitrateEstimator, FollowsTheRate)
{
	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		bool inAlr;
		int64_t newBytes;
		// The estimate after 1 s of the new rate lies within these bounds (kbps).
		int64_t low;
		int64_t high;
	};

	const Case cases[] = {
		{ "up to 1600 kbps", {}, false, 2000, 1500, 1600 },
		{ "down to 400 kbps", {}, false, 500, 400, 500 },
		// In ALR, lower samples count less with a larger uncertainty scale.
		{ "down in ALR with a larger scale",
		  { { "WebRTC-BweThroughputWindowConfig", "scale_alr:50" } },
		  true,
		  500,
		  550,
		  800 },
		{ "a floor", { { "WebRTC-BweThroughputWindowConfig", "floor:600" } }, false, 500, 600, 600 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		BitrateEstimator estimator(&c.trials);

		Feed(estimator, 0, 2000, 1000, c.inAlr);
		EXPECT_EQ(estimator.CurrentEstimate()->kbps(), 800);
		Feed(estimator, 2000, 3000, c.newBytes, c.inAlr);

		const int64_t kbps = estimator.CurrentEstimate()->kbps();

		EXPECT_GE(kbps, c.low);
		EXPECT_LE(kbps, c.high);
	}
}

TEST(BitrateEstimator, DegenerateInput)
{
	// A receive time that stops moving never closes the window: its byte sum passes 32 bits.
	{
		BitrateEstimator estimator(&NoTrials);

		for (int i = 0; i < 70000; ++i)
		{
			estimator.AddSample(TimePoint::Millis(0), DataAmount::Bytes(65535), false);
		}

		EXPECT_EQ(estimator.GetWindowBytes(), int64_t{ 70000 } * 65535);

		estimator.AddSample(TimePoint::Millis(500), DataAmount::Bytes(0), false);

		// 8 x 4587450000 bytes / 500 ms.
		ASSERT_TRUE(estimator.CurrentEstimate().has_value());
		EXPECT_NEAR(
		  estimator.CurrentEstimate()->KilobitsPerSecAsDouble(), 73399200.0, 73399200.0 * 1e-6);
	}

	// Time going back restarts the window.
	{
		BitrateEstimator estimator(&NoTrials);

		Feed(estimator, 1000, 1400, 1000);
		Feed(estimator, 0, 400, 1000);
		EXPECT_FALSE(estimator.CurrentEstimate().has_value());
		Feed(estimator, 400, 510, 1000);
		EXPECT_EQ(estimator.CurrentEstimate()->kbps(), 800);
	}

	// Empty packets make a zero estimate; with no symmetry cap the next real sample has nothing
	// to be scaled by, and must not turn the estimate into a NaN for good.
	{
		BitrateEstimator estimator(&NoTrials);

		Feed(estimator, 0, 1000, 0);
		ASSERT_TRUE(estimator.CurrentEstimate().has_value());
		EXPECT_EQ(estimator.CurrentEstimate()->bps(), 0);
		Feed(estimator, 1000, 3000, 1000);
		EXPECT_GE(estimator.CurrentEstimate()->kbps(), 790);
		EXPECT_LE(estimator.CurrentEstimate()->kbps(), 800);
	}
}

TEST(AckedRateTracker, RateJumpAfterAlr)
{
	// The same receptions, once with the ALR end announced before the new rate's packets: that
	// one follows the jump faster.
	const auto results = [](int64_t fromMs, int64_t toMs, int64_t bytes)
	{
		std::vector<DeliveryResult> out;

		for (int64_t ms = fromMs; ms < toMs; ms += 10)
		{
			DeliveryResult result;

			result.packet.sent_at = TimePoint::Millis(ms - 30);
			result.packet.size    = DataAmount::Bytes(bytes);
			result.received_at    = TimePoint::Millis(ms);
			out.push_back(result);
		}

		return out;
	};

	AckedRateTracker plain(&NoTrials);
	AckedRateTracker announced(&NoTrials);

	EXPECT_FALSE(plain.CurrentEstimate().has_value());

	for (auto* tracker : { &plain, &announced })
	{
		tracker->SetAlr(true);
		tracker->OnResults(results(0, 2000, 500));
		tracker->SetAlr(false);
	}

	announced.SetAlrEndedTime(TimePoint::Millis(1990));

	for (auto* tracker : { &plain, &announced })
	{
		tracker->OnResults(results(2000, 2300, 2000));
	}

	ASSERT_TRUE(plain.CurrentEstimate().has_value());
	ASSERT_TRUE(announced.CurrentEstimate().has_value());
	EXPECT_GT(*announced.CurrentEstimate(), *plain.CurrentEstimate());
}
