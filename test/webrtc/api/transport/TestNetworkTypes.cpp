/*
 * Checks the three views a feedback report gives of its delivery results, and the defaults and
 * derived rates of small network records. Each table row fills a fresh report, and each view is
 * reduced to sequence numbers, so filtering and sorting show up as plain lists.
 */
#include "webrtc/api/transport/NetworkTypes.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace
{
	using webrtc::DeliveryResult;
	using webrtc::TimePoint;

	DeliveryResult Result(int64_t seq, int64_t sentMs, TimePoint receivedAt)
	{
		DeliveryResult result;

		result.packet.transport_seq = seq;
		result.packet.sent_at       = TimePoint::Millis(sentMs);
		result.received_at          = receivedAt;

		return result;
	}

	std::vector<int64_t> Sequence(const std::vector<DeliveryResult>& results)
	{
		std::vector<int64_t> seqs;

		for (const auto& result : results)
		{
			// The number is optional and must be set before it is dereferenced; Result() sets it
			// for the packets in the table.
			seqs.push_back(*result.packet.transport_seq);
		}

		return seqs;
	}
} // namespace

TEST(NetworkTypes, FeedbackReportViews)
{
	struct Case
	{
		const char* name;
		std::vector<DeliveryResult> results;
		std::vector<int64_t> received;
		std::vector<int64_t> byReceiveTime;
	};

	const auto lost = TimePoint::PlusInfinity();
	const auto at   = [](int64_t ms) { return TimePoint::Millis(ms); };

	// Sorting goes by receive time, then send time, then sequence number. In the second row
	// packets 1, 3 and 4 arrive at 50, 40 and 45 ms, giving 3, 4, 1, while lost packet 2 drops
	// out.
	const Case cases[] = {
		{ "all lost", { Result(1, 10, lost), Result(2, 11, lost) }, {}, {} },
		{ "by receive time",
		  { Result(1, 10, at(50)), Result(2, 11, lost), Result(3, 12, at(40)), Result(4, 13, at(45)) },
		  { 1, 3, 4 },
		  { 3, 4, 1 } },
		{ "ties by send time", { Result(1, 12, at(50)), Result(2, 11, at(50)) }, { 1, 2 }, { 2, 1 } },
		{ "ties by sequence number",
		  { Result(7, 10, at(50)), Result(5, 10, at(50)), Result(6, 10, at(50)) },
		  { 7, 5, 6 },
		  { 5, 6, 7 } },
	};

	for (const auto& c : cases)
	{
		webrtc::FeedbackReport report;

		report.results = c.results;

		// Lost packets stay in this view; only the count is compared.
		EXPECT_EQ(Sequence(report.AllResults()).size(), c.results.size()) << c.name;
		EXPECT_EQ(Sequence(report.ReceivedResults()), c.received) << c.name;
		EXPECT_EQ(Sequence(report.ReceivedResultsByReceiveTime()), c.byReceiveTime) << c.name;
	}
}

TEST(NetworkTypes, Defaults)
{
	const webrtc::SentPacketRecord sent;
	const webrtc::PacedPacketInfo pacing;
	// 1000 bytes are 8000 bits, so over 1 ms the pacing rate is 8000000 bps; 500 padding bytes
	// give half of that.
	const webrtc::PacingWindow window{ TimePoint::Millis(1),
		                                 webrtc::DataAmount::Bytes(1000),
		                                 webrtc::TimeDelta::Millis(1),
		                                 webrtc::DataAmount::Bytes(500) };

	EXPECT_TRUE(sent.sent_at.IsPlusInfinity());
	EXPECT_FALSE(sent.transport_seq.has_value());
	EXPECT_EQ(pacing.cluster_id, -1);
	EXPECT_EQ(pacing.send_bitrate_bps, -1);
	EXPECT_FALSE(DeliveryResult().IsReceived());
	EXPECT_EQ(window.PacingRate().bps(), 8000000);
	EXPECT_EQ(window.PaddingRate().bps(), 4000000);
}
