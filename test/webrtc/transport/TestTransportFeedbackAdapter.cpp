/*
 * Drives a TransportFeedbackAdapter through the life of sent packets and checks the reports it
 * returns. A packet is recorded with AddPacket, put in flight by ProcessSentPacket and settled by
 * a feedback assembled through FeedbackBytes. The adapter carries its history, sequence unwrapping
 * and arrival base from call to call, so a fresh one is made per case and the order of calls
 * matters. Expected arrivals are on the local clock: the first feedback's processing time stands
 * for its reference time, and later feedbacks move from there by the difference in reference
 * times.
 */
#include "test/webrtc/MapKeyValueConfig.hpp"
#include "test/webrtc/transport/FeedbackBytes.hpp"
#include "webrtc/transport/TransportFeedbackAdapter.hpp"
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace
{
	using FeedbackBytes::Feedback;
	using FeedbackBytes::RunChunk;
	using FeedbackBytes::TwoBitChunk;
	using FeedbackBytes::Wire;
	using webrtc::PacketSendRecord;
	using webrtc::SentPacketNotice;
	using webrtc::TimePoint;
	using webrtc::TransportFeedbackAdapter;
	using Status = Feedback::Status;

	// Adapters are given its address, so it sits at namespace scope and outlives them.
	const MapKeyValueConfig NoTrials;

	// Records a packet and confirms it at the same millisecond. Both steps are needed: the notice
	// finds the packet by its sequence number, and an unconfirmed packet does not count as
	// outstanding.
	void Send(TransportFeedbackAdapter& adapter, uint16_t seq, int64_t ms, size_t length = 100u)
	{
		PacketSendRecord record;

		record.transport_seq = seq;
		record.length        = length;
		adapter.AddPacket(record, 0u, TimePoint::Millis(ms));

		SentPacketNotice notice;

		notice.id         = seq;
		notice.sent_at_ms = ms;
		adapter.ProcessSentPacket(notice);
	}

	// A feedback of one received packet (delta 0) at the given 24-bit reference time.
	Wire OneReceived(uint16_t seq, uint32_t referenceTime, uint8_t delta = 0u)
	{
		// The chunk announces one small delta, so exactly one delta byte must follow; it counts
		// 250 us ticks.
		return FeedbackBytes::Raw(
		  seq, 1u, referenceTime, { RunChunk(Status::SmallDelta, 1u) }, { delta });
	}
} // namespace

TEST(TransportFeedbackAdapter, MatchesFeedbackToSentPackets)
{
	TransportFeedbackAdapter adapter(&NoTrials);

	for (uint16_t seq = 1u; seq <= 5u; ++seq)
	{
		// Packets 1 to 5 leave at 0, 10, 20, 30 and 40 ms.
		Send(adapter, seq, (seq - 1) * 10);
	}

	EXPECT_EQ(adapter.GetOutstandingData().bytes(), 500);

	// 3 lost; 5 not reported yet. The reference time is 640 ms (10 x 64).
	const auto first = FeedbackBytes::Build({ { 1u, 640 }, { 2u, 650 }, { 4u, 670 } });

	ASSERT_TRUE(first);

	// The first feedback ties its reference time of 640 ms to the processing time of 1000 ms, so
	// an arrival at 650 is reported as 1010 and one at 670 as 1030.
	const auto report = adapter.ProcessTransportFeedback(*first, TimePoint::Millis(1000));

	ASSERT_TRUE(report.has_value());
	// Packet 3 lies between reported arrivals and is listed as lost; packet 5 lies past the end of
	// the feedback and is not listed.
	ASSERT_EQ(report->results.size(), 4u);
	EXPECT_TRUE(report->unmatched_arrivals.empty());

	const int64_t seqs[]     = { 1, 2, 3, 4 };
	// -1 stands for a lost packet, whose receive time is expected to be plus infinity.
	const int64_t received[] = { 1000, 1010, -1, 1030 };
	const int64_t sentAtMs[] = { 0, 10, 20, 30 };

	for (size_t i = 0u; i < 4u; ++i)
	{
		const auto& result = report->results[i];

		EXPECT_EQ(result.packet.transport_seq, seqs[i]);
		EXPECT_EQ(result.packet.sent_at, TimePoint::Millis(sentAtMs[i]));
		EXPECT_EQ(result.packet.size.bytes(), 100);
		EXPECT_EQ(
		  result.received_at,
		  received[i] < 0 ? TimePoint::PlusInfinity() : TimePoint::Millis(received[i]));
	}

	EXPECT_EQ(report->processed_at, TimePoint::Millis(1000));
	EXPECT_EQ(report->in_flight_before.bytes(), 500);
	// The lost packet 3 leaves the in-flight amount along with the received 1, 2 and 4, which
	// leaves packet 5.
	EXPECT_EQ(report->in_flight_after.bytes(), 100);
	// The last acknowledged packet (4) was received and left the history.
	EXPECT_EQ(report->oldest_unacked_sent_at, TimePoint::PlusInfinity());

	// The next feedback, one reference tick (64 ms) later: 3 arrived late, 4 is gone from the
	// history (an unmatched loss), 5 arrives.
	const auto second = FeedbackBytes::Build({ { 3u, 704 }, { 5u, 710 } });

	ASSERT_TRUE(second);

	// The processing time of 1100 has no influence on the arrivals: the base moves by 704 - 640 =
	// 64 ms to 1064, and packet 5 comes 6 ms later at 1070.
	const auto next = adapter.ProcessTransportFeedback(*second, TimePoint::Millis(1100));

	ASSERT_TRUE(next.has_value());
	ASSERT_EQ(next->results.size(), 2u);
	// A packet reported lost stays in the history, so a later feedback can still turn it into a
	// received one.
	EXPECT_EQ(next->results[0].packet.transport_seq, 3);
	EXPECT_EQ(next->results[0].received_at, TimePoint::Millis(1064));
	EXPECT_EQ(next->results[1].packet.transport_seq, 5);
	EXPECT_EQ(next->results[1].received_at, TimePoint::Millis(1070));
	ASSERT_EQ(next->unmatched_arrivals.size(), 1u);
	EXPECT_EQ(next->unmatched_arrivals[0], TimePoint::PlusInfinity());
	// Packet 3 was already taken out when it was reported lost, so its late arrival must not be
	// subtracted a second time.
	EXPECT_EQ(next->in_flight_before.bytes(), 100);
	EXPECT_EQ(next->in_flight_after.bytes(), 0);
}

// Checks what a sent notice yields for a known packet, a repeated notice and an unknown number,
// with and without the trial that lets duplicates through.
TEST(TransportFeedbackAdapter, SentNotices)
{
	struct Case
	{
		const char* name;
		MapKeyValueConfig trials;
		bool duplicateReported;
	};

	const Case cases[] = {
		{ "duplicates dropped", {}, false },
		{ "duplicates allowed",
		  { { "WebRTC-TransportFeedbackAdapter-AllowDuplicates", "Enabled" } },
		  true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TransportFeedbackAdapter adapter(&c.trials);
		PacketSendRecord record;

		// Recording 65535 before 0 makes the second packet wrap, so it unwraps to 65536.
		record.transport_seq     = 65535u;
		record.length            = 1000u;
		record.pacing.cluster_id = 3;
		adapter.AddPacket(record, 28u, TimePoint::Millis(5));
		record.transport_seq = 0u;
		adapter.AddPacket(record, 28u, TimePoint::Millis(6));

		SentPacketNotice notice;

		// The notice carries the 16-bit number 0, which has to find the packet stored as 65536.
		notice.id         = 0;
		notice.sent_at_ms = 7;

		const auto sent = adapter.ProcessSentPacket(notice);

		ASSERT_TRUE(sent.has_value());
		EXPECT_EQ(sent->sent_at, TimePoint::Millis(7));
		// The 28 bytes of overhead given to AddPacket are part of the size: 1000 + 28.
		EXPECT_EQ(sent->size.bytes(), 1028);
		EXPECT_EQ(sent->transport_seq, 65536);
		// Packet 65535 is recorded but has had no notice, so it is not in flight yet.
		EXPECT_EQ(sent->in_flight.bytes(), 1028);
		// The record's pacing is not passed on.
		EXPECT_EQ(sent->pacing.cluster_id, -1);

		notice.sent_at_ms = 9;
		// The trial decides whether the repeat is reported; in either case the packet's bytes are
		// counted once.
		EXPECT_EQ(adapter.ProcessSentPacket(notice).has_value(), c.duplicateReported);
		EXPECT_EQ(adapter.GetOutstandingData().bytes(), 1028);

		notice.id = 12345;
		EXPECT_FALSE(adapter.ProcessSentPacket(notice).has_value());
	}
}

// The arrival base of each feedback follows its 24-bit reference time (64 ms units), across
// the wrap by the shorter way.
TEST(TransportFeedbackAdapter, ReferenceTimeSteps)
{
	struct Case
	{
		const char* name;
		uint32_t first;
		uint32_t second;
		int64_t stepMs;
	};

	// The step is the shorter signed distance modulo 2^24, times 64 ms. From 0xFFFFFF to 0 is +1
	// tick, or 64 ms; from 10 to 5 is -5 ticks, or -320 ms.
	const Case cases[] = {
		{ "one tick", 100u, 101u, 64 },
		{ "wrap from 2^24 - 1 to 0", 0xFFFFFFu, 0u, 64 },
		{ "signed wrap from 2^23 - 1 to -2^23", 0x7FFFFFu, 0x800000u, 64 },
		{ "back across the wrap", 0x800000u, 0x7FFFFFu, -64 },
		{ "back", 10u, 5u, -320 },
		{ "a quarter wrap ahead", 0u, 0x400000u, int64_t{ 0x400000 } * 64 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Nothing recorded: the arrivals come back unmatched.
		TransportFeedbackAdapter adapter(&NoTrials);
		const auto first =
		  adapter.ProcessTransportFeedback(*OneReceived(1u, c.first), TimePoint::Millis(5000));
		// 9999 is unrelated to the expected arrival on purpose: once the first feedback has set
		// the base, reference times alone move it.
		const auto second =
		  adapter.ProcessTransportFeedback(*OneReceived(2u, c.second), TimePoint::Millis(9999));

		ASSERT_TRUE(first.has_value());
		ASSERT_TRUE(second.has_value());
		EXPECT_TRUE(first->results.empty());
		ASSERT_EQ(first->unmatched_arrivals.size(), 1u);
		ASSERT_EQ(second->unmatched_arrivals.size(), 1u);
		EXPECT_EQ(first->unmatched_arrivals[0], TimePoint::Millis(5000));
		EXPECT_EQ(second->unmatched_arrivals[0], TimePoint::Millis(5000 + c.stepMs));
	}
}

// Each feedback's deltas count from its own reference time.
TEST(TransportFeedbackAdapter, DeltasStartAtEachReferenceTime)
{
	TransportFeedbackAdapter adapter(&NoTrials);

	for (uint16_t seq = 1u; seq <= 2u; ++seq)
	{
		Send(adapter, seq, seq);
	}

	// Both 10 ms (40 x 250 us) after the same reference time.
	const auto first =
	  adapter.ProcessTransportFeedback(*OneReceived(1u, 50u, 40u), TimePoint::Millis(3000));
	// If deltas added up across feedbacks this arrival would be 3020, and if the processing time
	// reset the base it would be 3110.
	const auto second =
	  adapter.ProcessTransportFeedback(*OneReceived(2u, 50u, 40u), TimePoint::Millis(3100));

	ASSERT_TRUE(first.has_value());
	ASSERT_TRUE(second.has_value());
	ASSERT_EQ(first->results.size(), 1u);
	ASSERT_EQ(second->results.size(), 1u);
	EXPECT_EQ(first->results[0].received_at, TimePoint::Millis(3010));
	EXPECT_EQ(second->results[0].received_at, TimePoint::Millis(3010));
}

TEST(TransportFeedbackAdapter, FeedbackWithoutReports)
{
	TransportFeedbackAdapter adapter(&NoTrials);

	Send(adapter, 1u, 0);
	Send(adapter, 2u, 0);

	// Losses only, with no received packet after them: nothing is listed, nothing acknowledged.
	const auto lostOnly = FeedbackBytes::Raw(1u, 2u, 0u, { RunChunk(Status::NotReceived, 2u) }, {});

	ASSERT_TRUE(lostOnly);
	EXPECT_FALSE(adapter.ProcessTransportFeedback(*lostOnly, TimePoint::Millis(10)).has_value());
	// Without an arrival the losses are not applied, so both packets stay in flight.
	EXPECT_EQ(adapter.GetOutstandingData().bytes(), 200);
}

// Whatever a peer claims, nothing aborts, the in-flight amount stays within what was sent and
// the work per feedback is bounded by the history and the deltas present, not by the packet
// status count.
TEST(TransportFeedbackAdapter, HostileFeedback)
{
	// 1000 packets of 100 bytes, numbers 65000 to 65999 unwrapped (the last 16-bit one is 463).
	constexpr uint16_t First{ 65000u };
	constexpr uint16_t Last{ 463u };
	constexpr int64_t Sent{ 1000 };
	constexpr int64_t AllInFlight{ Sent * 100 };
	constexpr int64_t Any{ -1 };

	// Eight runs of 8191, the longest a 13-bit run length can hold, cover 65528 statuses. The
	// seven symbols of one two-bit chunk complete the 65535.
	const auto eightRunsLost = []()
	{ return std::vector<uint16_t>(8u, RunChunk(Status::NotReceived, 8191u)); };

	struct Case
	{
		const char* name;
		// Builds the feedbacks when the case runs; they are processed in order by one adapter.
		std::function<std::vector<Wire>()> feedbacks;
		// Of the last report (Any: not checked).
		int64_t results;
		int64_t unmatched;
		int64_t inFlightAfter;
	};

	const Case cases[] = {
		{ "65535 statuses, one received at the end",
		  [&]()
		  {
		    auto chunks = eightRunsLost();

		    // The single arrival is number 65000 + 65534 = 130534, which was not sent. It makes
		    // the 1000 recorded packets before it lost, while the 64534 unsent numbers in between
		    // are not listed.
		    chunks.push_back(TwoBitChunk({ Status::NotReceived,
		                                   Status::NotReceived,
		                                   Status::NotReceived,
		                                   Status::NotReceived,
		                                   Status::NotReceived,
		                                   Status::NotReceived,
		                                   Status::SmallDelta }));

		    std::vector<Wire> out;

		    out.push_back(FeedbackBytes::Raw(First, 65535u, 1000u, chunks, { 4u }));

		    return out;
		  },
		  Sent,
		  1,
		  0 },
		{ "65535 statuses, one received at the start",
		  [&]()
		  {
		    // The arrival comes first, so the 65534 losses after it have no later arrival to
		    // confirm them and the other 999 packets stay in flight.
		    std::vector<uint16_t> chunks = { TwoBitChunk({ Status::SmallDelta,
			                                                 Status::NotReceived,
			                                                 Status::NotReceived,
			                                                 Status::NotReceived,
			                                                 Status::NotReceived,
			                                                 Status::NotReceived,
			                                                 Status::NotReceived }) };
		    const auto runs              = eightRunsLost();

		    chunks.insert(chunks.end(), runs.begin(), runs.end());

		    std::vector<Wire> out;

		    out.push_back(FeedbackBytes::Raw(First, 65535u, 1000u, chunks, { 4u }));

		    return out;
		  },
		  1,
		  0,
		  AllInFlight - 100 },
		{ "65535 statuses from a base far ahead",
		  [&]()
		  {
		    auto chunks = eightRunsLost();

		    chunks.push_back(TwoBitChunk({ Status::SmallDelta,
		                                   Status::SmallDelta,
		                                   Status::SmallDelta,
		                                   Status::SmallDelta,
		                                   Status::SmallDelta,
		                                   Status::SmallDelta,
		                                   Status::SmallDelta }));

		    std::vector<Wire> out;

		    // The base unwraps to 65999 + 20000 = 85999, past the recorded packets, so the seven
		    // arrivals match nothing and nothing is acknowledged.
		    out.push_back(FeedbackBytes::Raw(
		      static_cast<uint16_t>(Last + 20000u),
		      65535u,
		      1000u,
		      chunks,
		      std::vector<uint8_t>(7u, 1u)));

		    return out;
		  },
		  0,
		  7,
		  AllInFlight },
		{ "maximal deltas",
		  [&]()
		  {
		    const auto large = TwoBitChunk(std::vector<Status>(7u, Status::LargeDelta));
		    std::vector<uint8_t> deltas;

		    for (int i = 0; i < 14; ++i)
		    {
			    // Big-endian 16-bit deltas at both limits: two of 0x7FFF (+8191.75 ms), then one
			    // of 0x8000 (-8192 ms), repeating.
			    deltas.push_back(i % 3 == 2 ? 0x80u : 0x7Fu);
			    deltas.push_back(i % 3 == 2 ? 0x00u : 0xFFu);
		    }

		    std::vector<Wire> out;

		    out.push_back(FeedbackBytes::Raw(First, 14u, 0x7FFFFFu, { large, large }, deltas));

		    return out;
		  },
		  14,
		  0,
		  AllInFlight - 1400 },
		{ "reference-time jumps",
		  [&]()
		  {
		    const uint32_t references[] = { 0u, 0x7FFFFFu, 0x800000u, 0xFFFFFFu, 0x3FFFFFu, 0xC00000u };
		    std::vector<Wire> out;

		    for (int i = 0; i < 600; ++i)
		    {
			    // As 7 % 6 is 1, the index steps through the six references in order, forcing
			    // large jumps both ways. The delta byte wraps at 256.
			    out.push_back(OneReceived(
			      static_cast<uint16_t>(First + i), references[(i * 7) % 6], static_cast<uint8_t>(i)));
		    }

		    return out;
		  },
		  1,
		  0,
		  AllInFlight - 60000 },
		{ "the same feedback twice",
		  [&]()
		  {
		    std::vector<FeedbackBytes::Arrival> arrivals;

		    for (uint16_t i = 0u; i < 10u; ++i)
		    {
			    // Leaving out the sixth packet makes it a loss between arrivals.
			    if (i != 5u)
			    {
				    arrivals.push_back({ static_cast<uint16_t>(First + i), 2000 + i });
			    }
		    }

		    std::vector<Wire> out;

		    out.push_back(FeedbackBytes::Build(arrivals));
		    // By the second pass the nine received packets have left the history and come back
		    // unmatched, while the lost one is still there and is listed again. The in-flight
		    // amount drops by 1000 once.
		    out.push_back(FeedbackBytes::Build(arrivals));

		    return out;
		  },
		  1,
		  9,
		  AllInFlight - 1000 },
		{ "very old feedback",
		  [&]()
		  {
		    std::vector<Wire> out;

		    // Numbers 45000 to 45099 lie before the first recorded packet, so the arrivals are
		    // unmatched and the packets in flight are untouched.
		    out.push_back(FeedbackBytes::Raw(
		      static_cast<uint16_t>(First - 20000u),
		      100u,
		      1000u,
		      { RunChunk(Status::SmallDelta, 100u) },
		      std::vector<uint8_t>(100u, 4u)));

		    return out;
		  },
		  0,
		  100,
		  AllInFlight },
		{ "sequence numbers wrapping",
		  [&]()
		  {
		    std::vector<FeedbackBytes::Arrival> arrivals;

		    // The comparison is != because the counter passes 65535 and restarts at 0; with < the
		    // loop would not run.
		    for (uint16_t seq = 65530u; seq != 6u; ++seq)
		    {
			    // Arrivals run from 3030 to 3035, then fall back to 3000 at the wrap, so receive
			    // order differs from sequence order.
			    arrivals.push_back({ seq, 3000 + seq % 100 });
		    }

		    std::vector<Wire> out;

		    // The 12 reported packets leave the flight, and so do the 530 older ones, 65000 to
		    // 65529, although the report does not list them.
		    out.push_back(FeedbackBytes::Build(arrivals));

		    return out;
		  },
		  12,
		  0,
		  AllInFlight - 1200 - 53000 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		TransportFeedbackAdapter adapter(&NoTrials);

		for (int64_t i = 0; i < Sent; ++i)
		{
			Send(adapter, static_cast<uint16_t>(First + i), i);
		}

		const auto feedbacks = c.feedbacks();
		std::optional<webrtc::FeedbackReport> last;

		for (const auto& feedback : feedbacks)
		{
			ASSERT_TRUE(feedback);

			const uint64_t lookupsBefore = adapter.GetHistory().GetLookups();
			const auto report      = adapter.ProcessTransportFeedback(*feedback, TimePoint::Millis(5000));
			const uint64_t lookups = adapter.GetHistory().GetLookups() - lookupsBefore;
			const size_t deltas    = feedback->GetDeltas().size();

			// With a single delta the bound is 4066 lookups, so walking 65535 statuses one by one
			// through the history would fail here.
			EXPECT_LE(lookups, 4u * Sent + 2u * deltas + 64u);
			EXPECT_GE(adapter.GetOutstandingData().bytes(), 0);
			EXPECT_LE(adapter.GetOutstandingData().bytes(), AllInFlight);

			if (report)
			{
				EXPECT_LE(report->results.size(), static_cast<size_t>(Sent));
				// Arrivals are limited by the deltas present, unmatched losses by the size of the
				// history.
				EXPECT_LE(report->unmatched_arrivals.size(), deltas + Sent);
				EXPECT_GE(report->in_flight_after.bytes(), 0);

				for (const auto& result : report->results)
				{
					EXPECT_TRUE(result.received_at.IsPlusInfinity() || result.received_at.IsFinite());
				}
			}

			last = report;
		}

		// Holds because the last feedback of each case contains an arrival; one with losses alone
		// would give no report.
		ASSERT_TRUE(last.has_value());

		if (c.results != Any)
		{
			EXPECT_EQ(static_cast<int64_t>(last->results.size()), c.results);
		}

		if (c.unmatched != Any)
		{
			EXPECT_EQ(static_cast<int64_t>(last->unmatched_arrivals.size()), c.unmatched);
		}

		EXPECT_EQ(adapter.GetOutstandingData().bytes(), c.inFlightAfter);

		// The next packet still follows the newest one.
		PacketSendRecord record;

		// Number 464 must unwrap to 66000, right after 65999: sequence numbers claimed by a
		// feedback, even 20000 ahead, must not shift the unwrapping of sent packets.
		record.transport_seq = static_cast<uint16_t>(Last + 1u);
		record.length        = 100u;
		adapter.AddPacket(record, 0u, TimePoint::Millis(Sent));

		SentPacketNotice notice;

		notice.id         = record.transport_seq;
		notice.sent_at_ms = Sent;

		const auto sent = adapter.ProcessSentPacket(notice);

		ASSERT_TRUE(sent.has_value());
		EXPECT_EQ(sent->transport_seq, int64_t{ First } + Sent);
		EXPECT_EQ(adapter.GetOutstandingData().bytes(), c.inFlightAfter + 100);
	}
}
