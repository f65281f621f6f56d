#include "webrtc/transport/SendTimeHistory.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace
{
	using webrtc::DataAmount;
	using webrtc::SendHistoryEntry;
	using webrtc::SendTimeHistory;

	SendHistoryEntry Entry(uint16_t seq, int64_t createdMs, int64_t sizeBytes = 100)
	{
		SendHistoryEntry entry;

		entry.seq        = seq;
		entry.created_ms = createdMs;
		entry.size       = DataAmount::Bytes(sizeBytes);

		return entry;
	}

	// Records `seq` and sends it at once.
	void RecordAndSend(SendTimeHistory& history, uint16_t seq, int64_t ms, int64_t sizeBytes = 100)
	{
		history.AddAndRemoveOld(Entry(seq, ms, sizeBytes));
		history.OnSentPacket(seq, ms);
	}

	// The feedback's view of one number: reported received (removed) or lost (kept).
	bool Report(SendTimeHistory& history, uint16_t seq, bool received, int64_t arrivalMs = 1000)
	{
		SendHistoryEntry entry;

		entry.seq        = seq;
		entry.arrival_ms = received ? arrivalMs : -1;

		return history.GetFeedback(entry, received);
	}
} // namespace

TEST(SendTimeHistory, UnwrapsSequenceNumbers)
{
	struct Case
	{
		const char* name;
		std::vector<uint16_t> seqs;
		std::vector<int64_t> unwrapped;
	};

	const Case cases[] = {
		{ "across the wrap", { 65534u, 65535u, 0u, 1u }, { 65534, 65535, 65536, 65537 } },
		{ "a step back", { 10u, 5u }, { 10, 5 } },
		{ "65535 first", { 65535u, 1u }, { 65535, 65537 } },
		{ "half the space ahead", { 0u, 32767u, 65534u }, { 0, 32767, 65534 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		SendTimeHistory history;

		for (size_t i = 0u; i < c.seqs.size(); ++i)
		{
			history.AddAndRemoveOld(Entry(c.seqs[i], static_cast<int64_t>(i)));

			const auto entry = history.GetPacket(c.seqs[i]);

			ASSERT_TRUE(entry.has_value());
			EXPECT_EQ(entry->unwrapped_seq, c.unwrapped[i]);
			EXPECT_EQ(entry->seq, c.seqs[i]);
		}
	}
}

TEST(SendTimeHistory, InFlightBookkeeping)
{
	SendTimeHistory history;

	history.AddAndRemoveOld(Entry(1u, 0, 100));
	history.AddAndRemoveOld(Entry(2u, 0, 200));
	history.AddAndRemoveOld(Entry(3u, 0, 300));
	// A second recording of a number keeps the first.
	history.AddAndRemoveOld(Entry(3u, 0, 999));
	EXPECT_EQ(history.GetPacket(3u)->size.bytes(), 300);

	// Only sent packets are in flight.
	EXPECT_EQ(history.GetOutstandingData().bytes(), 0);
	EXPECT_EQ(history.OnSentPacket(1u, 10), SendTimeHistory::SentResult::Recorded);
	EXPECT_EQ(history.OnSentPacket(2u, 11), SendTimeHistory::SentResult::Recorded);
	EXPECT_EQ(history.OnSentPacket(2u, 12), SendTimeHistory::SentResult::AlreadySent);
	EXPECT_EQ(history.OnSentPacket(9u, 12), SendTimeHistory::SentResult::NotFound);
	EXPECT_EQ(history.GetOutstandingData().bytes(), 300);
	EXPECT_EQ(history.GetPacket(2u)->sent_ms, 12);

	// A report of 2 acknowledges 1 too; the received one leaves the history.
	EXPECT_TRUE(Report(history, 2u, true));
	EXPECT_EQ(history.GetOutstandingData().bytes(), 0);
	EXPECT_FALSE(history.GetPacket(2u).has_value());
	EXPECT_TRUE(history.GetPacket(1u).has_value());
	EXPECT_EQ(history.GetLastAcked(), 2);
	// Its entry is gone: no first unacknowledged send time.
	EXPECT_FALSE(history.GetFirstUnackedSendTime().has_value());

	// Sent after the acknowledgement: in flight again. Reported lost: acknowledged, kept.
	EXPECT_EQ(history.OnSentPacket(3u, 20), SendTimeHistory::SentResult::Recorded);
	EXPECT_EQ(history.GetOutstandingData().bytes(), 300);
	EXPECT_TRUE(Report(history, 3u, false));
	EXPECT_EQ(history.GetOutstandingData().bytes(), 0);
	EXPECT_EQ(history.GetFirstUnackedSendTime(), 20);

	// A late report of an acknowledged number changes nothing; the copy keeps its arrival.
	SendHistoryEntry late;

	late.seq        = 1u;
	late.arrival_ms = 77;
	EXPECT_TRUE(history.GetFeedback(late, true));
	EXPECT_EQ(late.arrival_ms, 77);
	EXPECT_EQ(late.sent_ms, 10);
	EXPECT_EQ(history.GetLastAcked(), 3);
	EXPECT_EQ(history.GetOutstandingData().bytes(), 0);
}

TEST(SendTimeHistory, AgesOut)
{
	struct Case
	{
		const char* name;
		int64_t secondRecordedMs;
		bool firstKept;
	};

	const Case cases[] = {
		{ "60000 ms later", 60000, true },
		{ "60001 ms later", 60001, false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		SendTimeHistory history;

		RecordAndSend(history, 7u, 0, 100);
		RecordAndSend(history, 8u, c.secondRecordedMs, 50);

		EXPECT_EQ(history.GetPacket(7u).has_value(), c.firstKept);
		EXPECT_EQ(history.GetOutstandingData().bytes(), c.firstKept ? 150 : 50);
		EXPECT_EQ(history.Size(), c.firstKept ? 2u : 1u);
	}

	// Lost packets stay until they age out, so that a later feedback can still report them.
	SendTimeHistory history;

	RecordAndSend(history, 1u, 0);
	RecordAndSend(history, 2u, 0);
	EXPECT_TRUE(Report(history, 2u, true));
	EXPECT_TRUE(history.GetPacket(1u).has_value());
	history.RemoveOld(60001);
	EXPECT_FALSE(history.GetPacket(1u).has_value());
	EXPECT_EQ(history.Size(), 0u);
	EXPECT_EQ(history.GetOutstandingData().bytes(), 0);
}

// A feedback naming numbers that were never sent must not move the unwrapper nor the last
// acknowledged number: the next packets would unwrap wrongly, or never count in flight.
TEST(SendTimeHistory, NumbersNeverSentAcknowledgeNothing)
{
	struct Case
	{
		const char* name;
		uint16_t reported;
	};

	const Case cases[] = {
		{ "just ahead", 112u },
		{ "far ahead (would unwrap backwards later)", 40000u },
		{ "half the space ahead", static_cast<uint16_t>(109u + 32768u) },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		SendTimeHistory history;

		for (uint16_t seq = 100u; seq < 110u; ++seq)
		{
			RecordAndSend(history, seq, seq);
		}

		EXPECT_FALSE(Report(history, c.reported, true));
		EXPECT_FALSE(Report(history, c.reported, false));
		// Nothing sent is acknowledged (a number behind every recorded one may become the last
		// acknowledged one: it covers no packet).
		EXPECT_LT(history.GetLastAcked().value_or(0), 100);
		EXPECT_EQ(history.GetOutstandingData().bytes(), 1000);

		for (uint16_t seq = 110u; seq < 115u; ++seq)
		{
			RecordAndSend(history, seq, seq);
			EXPECT_EQ(history.GetPacket(seq)->unwrapped_seq, seq);
		}

		EXPECT_EQ(history.GetOutstandingData().bytes(), 1500);
	}
}

TEST(SendTimeHistory, RingHoldsHalfTheSequenceSpace)
{
	SendTimeHistory history;
	const size_t extra{ 10u };
	const auto total = static_cast<uint32_t>(SendTimeHistory::MaxCapacity + extra);

	// One packet per 1 ms would age out after 60000; these all stay young.
	for (uint32_t i = 0u; i < total; ++i)
	{
		RecordAndSend(history, static_cast<uint16_t>(i), 0, 1);
	}

	// The oldest fell out of the ring with their bytes, as if they had aged out.
	EXPECT_EQ(history.Size(), SendTimeHistory::MaxCapacity);
	EXPECT_EQ(history.Capacity(), SendTimeHistory::MaxCapacity);
	EXPECT_EQ(
	  history.GetOutstandingData().bytes(), static_cast<int64_t>(SendTimeHistory::MaxCapacity));
	EXPECT_FALSE(history.GetPacket(static_cast<uint16_t>(extra - 1u)).has_value());
	EXPECT_TRUE(history.GetPacket(static_cast<uint16_t>(extra)).has_value());
	EXPECT_EQ(history.GetLowestHeld(), static_cast<int64_t>(extra));

	// One look-up per number, and a warm ring does not grow.
	const uint64_t before = history.GetLookups();

	EXPECT_TRUE(history.GetPacket(static_cast<uint16_t>(total - 1u)).has_value());
	EXPECT_EQ(history.GetLookups() - before, 1u);

	for (uint32_t i = total; i < total + 70000u; ++i)
	{
		RecordAndSend(history, static_cast<uint16_t>(i), 0, 1);
	}

	EXPECT_EQ(history.Capacity(), SendTimeHistory::MaxCapacity);
	EXPECT_EQ(
	  history.GetOutstandingData().bytes(), static_cast<int64_t>(SendTimeHistory::MaxCapacity));

	// Acknowledging the newest takes every byte out of flight.
	EXPECT_TRUE(Report(history, static_cast<uint16_t>(total + 70000u - 1u), false));
	EXPECT_EQ(history.GetOutstandingData().bytes(), 0);
}

TEST(SendTimeHistory, GapsAndEarlierNumbers)
{
	SendTimeHistory history;

	// Sparse numbering and a packet recorded after a later one.
	RecordAndSend(history, 10u, 0);
	RecordAndSend(history, 500u, 1);
	RecordAndSend(history, 300u, 2);
	RecordAndSend(history, 5u, 3);

	EXPECT_EQ(history.Size(), 4u);
	EXPECT_EQ(history.GetLowestHeld(), 5);
	EXPECT_EQ(history.GetOutstandingData().bytes(), 400);

	for (const uint16_t seq : { 5u, 10u, 300u, 500u })
	{
		EXPECT_EQ(history.GetPacket(seq)->unwrapped_seq, seq);
	}

	EXPECT_FALSE(history.GetPacket(11u).has_value());

	// Reporting 300 received acknowledges 5 and 10 too; the lowest held moves past removed ones.
	EXPECT_TRUE(Report(history, 5u, true));
	EXPECT_EQ(history.GetLowestHeld(), 10);
	EXPECT_TRUE(Report(history, 300u, true));
	EXPECT_EQ(history.GetOutstandingData().bytes(), 100);
	EXPECT_EQ(history.Size(), 2u);
}
