#include "test/webrtc/MapKeyValueConfig.hpp"
#include "webrtc/goog_cc/DelayBasedBwe.hpp"
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace
{
	using webrtc::BandwidthUsageState;
	using webrtc::DataAmount;
	using webrtc::DataRate;
	using webrtc::DelayBasedBwe;
	using webrtc::DelayBasedResult;
	using webrtc::DeliveryResult;
	using webrtc::FeedbackReport;
	using webrtc::TimeDelta;
	using webrtc::TimePoint;

	constexpr int64_t SendIntervalMs{ 5 };
	constexpr int PacketsPerFeedback{ 10 };
	constexpr int64_t PropagationMs{ 20 };

	// A sender pacing one packet every 5 ms through a queue that the test grows or drains;
	// feedback every 10 packets, 10 ms after the last arrival.
	class Path
	{
	 public:
		FeedbackReport NextReport(double queueStepMsPerPacket)
		{
			FeedbackReport report;

			for (int i = 0; i < PacketsPerFeedback; ++i)
			{
				DeliveryResult result;

				this->queueMs               = std::max(0.0, this->queueMs + queueStepMsPerPacket);
				result.packet.sent_at       = TimePoint::Millis(this->sendMs);
				result.packet.size          = DataAmount::Bytes(1200);
				result.packet.transport_seq = this->seq++;
				result.received_at =
				  TimePoint::Millis(this->sendMs + PropagationMs + static_cast<int64_t>(this->queueMs));
				report.results.push_back(result);
				this->sendMs += SendIntervalMs;
			}

			report.processed_at = report.results.back().received_at + TimeDelta::Millis(10);

			return report;
		}

		void Pause(int64_t ms)
		{
			this->sendMs += ms;
		}

		int64_t sendMs{ 100000 };
		double queueMs{ 0.0 };
		int64_t seq{ 0 };
	};
} // namespace

// A queue growing 1 ms per 5 ms group is an overuse within about ten groups, and the estimate
// then backs off to 0.85 of the acknowledged rate (or what stands for it).
TEST(DelayBasedBwe, OveruseBacksOff)
{
	const MapKeyValueConfig noTrials;
	const MapKeyValueConfig alrLimited{ { "WebRTC-Bwe-AlrLimitedBackoff", "Enabled" } };

	struct Case
	{
		const char* name;
		const MapKeyValueConfig* trials;
		bool inAlr;
		std::optional<DataRate> acked;
		// What the back-off starts from: the acknowledged rate, the previous delay-based target
		// (times 0.85 both), or half the current estimate.
		enum class From
		{
			Acked,
			PreviousTarget,
			HalfEstimate
		} from;
		bool backoffInAlr;
	};

	const Case cases[] = {
		{ "acknowledged rate",
		  &noTrials,
		  false,
		  DataRate::KilobitsPerSec(800),
		  Case::From::Acked,
		  false },
		{ "in ALR with the limited back-off",
		  &alrLimited,
		  true,
		  DataRate::KilobitsPerSec(800),
		  Case::From::PreviousTarget,
		  true },
		{ "in ALR without it",
		  &noTrials,
		  true,
		  DataRate::KilobitsPerSec(800),
		  Case::From::Acked,
		  false },
		{ "no acknowledged rate", &noTrials, false, std::nullopt, Case::From::HalfEstimate, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		DelayBasedBwe bwe(c.trials);
		Path path;
		DataRate lastTarget;

		bwe.SetInitialRate(DataRate::KilobitsPerSec(1000));
		// Decreases may follow each other after one round trip (at least 10 ms, at most 200 ms).
		bwe.SetRoundTripTime(TimeDelta::Millis(50));

		// 4 s of an unchanged queue.
		for (int i = 0; i < 80; ++i)
		{
			const auto result = bwe.ProcessFeedback(path.NextReport(0.0), c.acked, std::nullopt, c.inAlr);

			ASSERT_EQ(bwe.GetUsage(), BandwidthUsageState::Normal);
			ASSERT_FALSE(result.probe);

			if (result.updated)
			{
				lastTarget = result.target_rate;
			}
		}

		DataRate estimateBefore;
		std::optional<DelayBasedResult> backoff;
		int packets{ 0 };
		int overusingAt{ 0 };

		while (!backoff && packets < 100)
		{
			estimateBefore    = bwe.GetRateControl().CurrentRate();
			const auto result = bwe.ProcessFeedback(path.NextReport(1.0), c.acked, std::nullopt, c.inAlr);

			packets += PacketsPerFeedback;

			if (bwe.GetUsage() == BandwidthUsageState::Overusing)
			{
				overusingAt = overusingAt == 0 ? packets : overusingAt;

				if (result.updated)
				{
					backoff = result;
				}
			}
		}

		ASSERT_TRUE(backoff.has_value());
		// About ten groups (of one or two packets: 5 ms is just beyond the group length at the
		// send times' resolution) and the feedback interval; the back-off comes with the verdict.
		EXPECT_LE(overusingAt, 20);
		EXPECT_EQ(packets, overusingAt);
		EXPECT_EQ(backoff->backoff_in_alr, c.backoffInAlr);
		EXPECT_FALSE(backoff->probe);

		switch (c.from)
		{
		case Case::From::Acked:
			EXPECT_EQ(backoff->target_rate, *c.acked * 0.85);
			break;
		case Case::From::PreviousTarget:
			EXPECT_GT(lastTarget, *c.acked);
			EXPECT_EQ(backoff->target_rate, lastTarget * 0.85);
			break;
		case Case::From::HalfEstimate:
			EXPECT_EQ(backoff->target_rate, estimateBefore / 2);
			break;
		}
	}
}

TEST(DelayBasedBwe, ProbeResults)
{
	const MapKeyValueConfig noTrials;
	DelayBasedBwe bwe(&noTrials);
	Path path;

	bwe.SetInitialRate(DataRate::KilobitsPerSec(1000));

	// A probe result wins over the acknowledged rate and forces the estimate, lower or higher.
	for (const int64_t probeKbps : { 300, 2500 })
	{
		const auto result = bwe.ProcessFeedback(
		  path.NextReport(0.0),
		  DataRate::KilobitsPerSec(800),
		  DataRate::KilobitsPerSec(probeKbps),
		  false);

		EXPECT_TRUE(result.updated);
		EXPECT_TRUE(result.probe);
		EXPECT_EQ(result.target_rate, DataRate::KilobitsPerSec(probeKbps));
		EXPECT_EQ(bwe.GetRateControl().CurrentRate(), DataRate::KilobitsPerSec(probeKbps));
	}

	// A report without received results changes nothing.
	FeedbackReport lost = path.NextReport(0.0);

	for (auto& result : lost.results)
	{
		result.received_at = TimePoint::PlusInfinity();
	}

	const auto nothing =
	  bwe.ProcessFeedback(lost, DataRate::KilobitsPerSec(800), DataRate::KilobitsPerSec(100), false);

	EXPECT_FALSE(nothing.updated);
	EXPECT_FALSE(nothing.probe);
	EXPECT_EQ(bwe.GetRateControl().CurrentRate(), DataRate::KilobitsPerSec(2500));
}

TEST(DelayBasedBwe, GroupingStartsAfreshAfterAGap)
{
	const MapKeyValueConfig noTrials;
	DelayBasedBwe bwe(&noTrials);
	Path path;

	bwe.SetInitialRate(DataRate::KilobitsPerSec(1000));

	for (int i = 0; i < 40; ++i)
	{
		bwe.ProcessFeedback(path.NextReport(0.0), DataRate::KilobitsPerSec(800), std::nullopt, false);
	}

	// Drive it into overuse, then stay silent for more than 2 s.
	for (int i = 0; i < 5; ++i)
	{
		bwe.ProcessFeedback(path.NextReport(1.0), DataRate::KilobitsPerSec(800), std::nullopt, false);
	}

	ASSERT_EQ(bwe.GetUsage(), BandwidthUsageState::Overusing);

	path.Pause(3000);

	// The fresh detector has no deltas yet: normal, whatever the queue does.
	bwe.ProcessFeedback(path.NextReport(1.0), DataRate::KilobitsPerSec(800), std::nullopt, false);
	EXPECT_EQ(bwe.GetUsage(), BandwidthUsageState::Normal);
}
