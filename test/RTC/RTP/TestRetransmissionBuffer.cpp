/*
 * Checks which packets the retransmission buffer stores, refuses or drops, and what its items
 * hold. Most cases are tables: a helper inserts packets one by one into a new buffer, compares
 * each result, then walks the slots from the oldest sequence number upwards. Slots cover
 * consecutive sequence numbers, so a gap shows up as blank slots that count towards the size. The
 * last tests use the buffer directly for lookups outside the window, the contents of an item and
 * clearing.
 */
#include "RTC/RTP/RetransmissionBuffer.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace
{
	constexpr uint32_t Ssrc{ 1111u };
	constexpr uint32_t ClockRate{ 90000u };

	// One insertion and the result it must return; earlier steps of the same case decide that
	// result.
	struct Step
	{
		uint16_t seq;
		uint32_t timestamp;
		bool expectedStored;
	};

	struct BufferCase
	{
		const char* name;
		// Limits the span of sequence numbers and not the number of packets, as blank slots count
		// too: 1 and 4 alone take up four places.
		uint16_t maxItems;
		std::vector<Step> steps;
		// Expected slots, oldest first: a sequence number or none for a blank slot.
		std::vector<std::optional<uint16_t>> expectedSlots;
	};

	// Inserts every step and checks each result and the final slots.
	void RunCase(const BufferCase& bufferCase, uint32_t maxRetransmissionDelayMs = 2000u)
	{
		RTC::RTP::RetransmissionBuffer buffer(bufferCase.maxItems, maxRetransmissionDelayMs, ClockRate);

		for (const auto& step : bufferCase.steps)
		{
			// This packet goes away at the end of each iteration, so the checks further down can
			// only reach its contents through the shared packet kept in the item.
			TestRtpPacket packet(Ssrc, 96u, step.seq, step.timestamp);
			RTC::RTP::SharedPacket sharedPacket(packet.get());

			EXPECT_EQ(buffer.Insert(packet.get(), sharedPacket), step.expectedStored)
			  << bufferCase.name << ": seq " << step.seq;
		}

		// A failed ASSERT leaves only this helper, so the caller still runs the remaining cases.
		// It also guards the slot walk below, which relies on matching sizes.
		ASSERT_EQ(buffer.GetSize(), bufferCase.expectedSlots.size()) << bufferCase.name;

		if (bufferCase.expectedSlots.empty())
		{
			return;
		}

		// The first expected slot must hold a number, never a blank, since it is dereferenced here
		// and anchors all the others.
		const uint16_t oldestSeq = *bufferCase.expectedSlots.front();

		for (size_t i = 0; i < bufferCase.expectedSlots.size(); ++i)
		{
			// The cast lets the walk cross the sequence wrap: starting at 65534, slot 3 is
			// sequence number 1.
			const auto seq   = static_cast<uint16_t>(oldestSeq + i);
			const auto* item = buffer.Get(seq);

			if (bufferCase.expectedSlots[i].has_value())
			{
				ASSERT_NE(item, nullptr) << bufferCase.name << ": slot " << i;
				EXPECT_EQ(item->sequenceNumber, *bufferCase.expectedSlots[i]) << bufferCase.name;
				EXPECT_EQ(item->sharedPacket.GetPacket()->GetSequenceNumber(), item->sequenceNumber);
			}
			else
			{
				EXPECT_EQ(item, nullptr) << bufferCase.name << ": slot " << i << " must be blank";
			}
		}
	}

	constexpr auto None = std::nullopt;
} // namespace

// Covers the ordering and capacity rules. A packet must fit its neighbours in both sequence number
// and timestamp, with timestamps compared across the 32-bit wrap: 0xFFFFFC00 lies between
// 0xFFFFF000 and 0x00000800. Dropping the oldest item also drops the blanks behind it: with room
// for 5, slots 1, blank, blank, 4, 5 become 4, 5, 6 when 6 arrives. An older packet is refused if
// the span would grow too large: 5 to 11 needs seven slots.
TEST(RetransmissionBufferTest, InsertionOrders)
{
	const std::vector<BufferCase> cases = {
		{ "in order",
		  10u,
		  { { 100, 1000, true }, { 101, 1000, true }, { 102, 2000, true } },
		  { 100, 101, 102 } },
		{ "gap leaves blank slots",
		  20u,
		  { { 100, 1000, true }, { 110, 2000, true } },
		  { 100, None, None, None, None, None, None, None, None, None, 110 } },
		{ "out of order fills its blank slot",
		  10u,
		  { { 100, 1000, true }, { 103, 4000, true }, { 101, 2000, true } },
		  { 100, 101, None, 103 } },
		{ "duplicate is refused silently",
		  10u,
		  { { 100, 1000, true }, { 100, 1000, false } },
		  { 100 } },
		{ "duplicate inside the window",
		  10u,
		  { { 100, 1000, true }, { 101, 1000, true }, { 102, 1000, true }, { 101, 1000, false } },
		  { 100, 101, 102 } },
		{ "older packet is prepended after blanks",
		  10u,
		  { { 100, 5000, true }, { 97, 2000, true } },
		  { 97, None, None, 100 } },
		{ "across the sequence wrap",
		  10u,
		  { { 65534, 1000, true }, { 65535, 2000, true }, { 1, 4000, true } },
		  { 65534, 65535, None, 1 } },
		{ "higher seq with lower timestamp than newest is refused",
		  10u,
		  { { 100, 5000, true }, { 101, 4000, false } },
		  { 100 } },
		{ "lower seq with higher timestamp than newest empties the buffer",
		  10u,
		  { { 100, 5000, true }, { 101, 6000, true }, { 99, 900000, true } },
		  { 99 } },
		{ "lower seq with higher timestamp than oldest is refused",
		  10u,
		  { { 100, 5000, true }, { 101, 7000, true }, { 97, 6000, false } },
		  { 100, 101 } },
		{ "timestamp lower than the immediate older packet",
		  10u,
		  { { 100, 5000, true }, { 103, 8000, true }, { 101, 4000, false } },
		  { 100, None, None, 103 } },
		{ "timestamp higher than the immediate newer packet",
		  10u,
		  { { 100, 5000, true }, { 103, 8000, true }, { 105, 10000, true }, { 101, 8500, false } },
		  { 100, None, None, 103, None, 105 } },
		// Packets reordered across the 32-bit timestamp wrap are ordered like every other pair.
		{ "out of order across the timestamp wrap fills its blank slot",
		  10u,
		  { { 100, 0xFFFFF000u, true }, { 102, 0x00000800u, true }, { 101, 0xFFFFFC00u, true } },
		  { 100, 101, 102 } },
		{ "out of order after the timestamp wrap fills its blank slot",
		  10u,
		  { { 100, 0xFFFFF000u, true }, { 102, 0x00000800u, true }, { 101, 0x00000400u, true } },
		  { 100, 101, 102 } },
		{ "timestamp lower than the immediate older packet across the wrap",
		  10u,
		  { { 100, 0x00000400u, true }, { 102, 0x00000800u, true }, { 101, 0xFFFFFC00u, false } },
		  { 100, None, 102 } },
		{ "full buffer drops the oldest",
		  4u,
		  { { 1, 100, true }, { 2, 200, true }, { 3, 300, true }, { 4, 400, true }, { 5, 500, true } },
		  { 2, 3, 4, 5 } },
		{ "oldest removal drops the blank slots after it",
		  5u,
		  { { 1, 100, true }, { 4, 400, true }, { 5, 500, true }, { 6, 600, true } },
		  { 4, 5, 6 } },
		{ "too high seq empties the buffer",
		  5u,
		  { { 1, 100, true }, { 2, 200, true }, { 3, 300, true }, { 30, 3000, true } },
		  { 30 } },
		{ "old packet that does not fit is refused",
		  5u,
		  { { 10, 1000, true }, { 11, 1100, true }, { 5, 500, false } },
		  { 10, 11 } },
	};

	for (const auto& bufferCase : cases)
	{
		RunCase(bufferCase);
	}
}

// Age is measured in timestamp units against the newest packet, and only a difference above the
// limit purges: 181000 - 0 removes packet 1, while exactly 180000 keeps it. The wrap case works
// the same way: 4294967000 is 296 units before the wrap, so its distance to 200000 is 200296 and
// it goes.
TEST(RetransmissionBufferTest, PacketsOlderThanTheDelayArePurged)
{
	// 2000 ms at 90 kHz: 180000 timestamp units.
	const std::vector<BufferCase> cases = {
		{ "purged by a newer packet",
		  100u,
		  { { 1, 0, true }, { 2, 90000, true }, { 3, 181000, true } },
		  { 2, 3 } },
		{ "exactly the delay is kept", 100u, { { 1, 0, true }, { 2, 180000, true } }, { 1, 2 } },
		{ "every packet purged: the new one is the only item",
		  100u,
		  { { 1, 0, true }, { 2, 100, true }, { 3, 500000, true } },
		  { 3 } },
		{ "older than the oldest and too old is refused silently",
		  100u,
		  { { 10, 200000, true }, { 9, 10000, false } },
		  { 10 } },
		{ "older than the oldest within the delay is prepended",
		  100u,
		  { { 10, 200000, true }, { 8, 100000, true } },
		  { 8, None, 10 } },
		{ "timestamps across the 32-bit wrap",
		  100u,
		  { { 1, 4294967000u, true }, { 2, 100000, true }, { 3, 200000, true } },
		  { 2, 3 } },
	};

	for (const auto& bufferCase : cases)
	{
		RunCase(bufferCase);
	}
}

TEST(RetransmissionBufferTest, GetOutsideTheWindow)
{
	RTC::RTP::RetransmissionBuffer buffer(100u, 2000u, ClockRate);

	// A lookup in an empty buffer must return null too.
	EXPECT_EQ(buffer.Get(100), nullptr);

	// Leaves 102 out, so that the window has a blank slot inside it.
	for (uint16_t seq : { 100, 101, 103 })
	{
		TestRtpPacket packet(Ssrc, 96u, seq, seq * 10u);
		RTC::RTP::SharedPacket sharedPacket(packet.get());

		ASSERT_TRUE(buffer.Insert(packet.get(), sharedPacket));
	}

	EXPECT_EQ(buffer.Get(99), nullptr);
	EXPECT_EQ(buffer.Get(102), nullptr);
	EXPECT_EQ(buffer.Get(104), nullptr);
	// Half the sequence space away from the oldest item, where it is least clear whether a number
	// is older or newer.
	EXPECT_EQ(buffer.Get(100 + 32768), nullptr);
	ASSERT_NE(buffer.Get(103), nullptr);
	EXPECT_EQ(buffer.Get(103)->timestamp, 1030u);

	buffer.Clear();
	EXPECT_EQ(buffer.GetSize(), 0u);
	EXPECT_EQ(buffer.Get(100), nullptr);
}

TEST(RetransmissionBufferTest, ItemKeepsTheSentHeaderAndTheSharedCopy)
{
	RTC::RTP::RetransmissionBuffer buffer(100u, 2000u, ClockRate);
	TestRtpPacket packet(Ssrc, 96u, 500u, 123456u);

	packet->SetMarker(true);

	// The consumer fills the holder after the buffer took it.
	RTC::RTP::SharedPacket sharedPacket;

	// The holder is still empty at this point, and the insertion must succeed all the same.
	ASSERT_TRUE(buffer.Insert(packet.get(), sharedPacket));
	sharedPacket.Assign(packet.get());

	const auto* item = buffer.Get(500u);

	ASSERT_NE(item, nullptr);
	EXPECT_EQ(item->ssrc, Ssrc);
	EXPECT_EQ(item->timestamp, 123456u);
	EXPECT_TRUE(item->marker);
	EXPECT_EQ(item->resentAtMs, 0u);
	EXPECT_EQ(item->sentTimes, 0u);
	ASSERT_TRUE(item->sharedPacket.HasPacket());
	// The same packet pointer on both sides shows that the item shares the holder's contents, so a
	// later Assign reaches it.
	EXPECT_EQ(item->sharedPacket.GetPacket(), sharedPacket.GetPacket());
}

TEST(RetransmissionBufferTest, ClearReleasesTheStoredPackets)
{
	RTC::RTP::RetransmissionBuffer buffer(100u, 2000u, ClockRate);
	TestRtpPacket packet(Ssrc, 96u, 1u, 1u);
	RTC::RTP::SharedPacket sharedPacket(packet.get());

	ASSERT_TRUE(buffer.Insert(packet.get(), sharedPacket));

	// Reusing the item for another packet does not keep the first one alive.
	buffer.Clear();

	TestRtpPacket other(Ssrc, 96u, 2u, 2u);
	RTC::RTP::SharedPacket otherShared(other.get());

	ASSERT_TRUE(buffer.Insert(other.get(), otherShared));
	EXPECT_EQ(buffer.Get(2u)->sharedPacket.GetPacket(), otherShared.GetPacket());
	EXPECT_EQ(buffer.Get(1u), nullptr);
}
