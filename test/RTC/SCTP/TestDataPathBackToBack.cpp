/*
 * Runs two linked endpoints through table-driven traffic and judges the result from what the
 * receiving side recorded. Payload, stream and size of a message all follow from its index, so
 * CheckDelivery can rebuild the expected bytes from the index carried in the first four. RunRow
 * configures the pair, feeds the sender in batches while the simulated clock runs, waits for
 * queues and links to drain, and only then checks delivery and acknowledgement state. The tests
 * vary chunk format, link faults, reliability and starting sequence numbers. The last test instead
 * drops chosen packets and samples the congestion window as the clock advances.
 */
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

// Two transmission control blocks back to back over a seeded lossy link on the manual clock: every
// message delivered exactly once and byte-exact, in order per ordered stream, partially reliable
// messages never partial, and the cumulative ack never going back.
namespace
{
	using namespace SctpTest;

	// OptionsOf turns the value into send limits, and CheckDelivery demands a complete set of
	// messages for RELIABLE alone.
	enum class Reliability
	{
		RELIABLE,
		MAX_RTX_0,
		MAX_RTX_3,
		LIFETIME
	};

	// Describes a whole batch by rule instead of by content. `sizes` must not be empty and
	// `streams` must not be 0, since both serve as divisors, and sizes below 4 would cut off the
	// index that CheckDelivery reads back.
	struct Traffic
	{
		size_t count;
		std::vector<size_t> sizes;
		uint16_t streams;
		bool unordered;
		Reliability reliability;
	};

	// Cycles through the sizes: with five of them, message 7 takes entry 2.
	size_t SizeOf(const Traffic& traffic, uint32_t index)
	{
		return traffic.sizes[index % traffic.sizes.size()];
	}

	// Deals messages out round robin: with 3 streams, message 7 goes to stream 1. Indices on one
	// stream therefore rise in sending order, which the order check in CheckDelivery relies on.
	uint16_t StreamOf(const Traffic& traffic, uint32_t index)
	{
		return static_cast<uint16_t>(index % traffic.streams);
	}

	// The index first, big-endian, then a pattern of the index.
	std::vector<uint8_t> Payload(uint32_t index, size_t size)
	{
		std::vector<uint8_t> payload(size);

		for (size_t j = 0; j < size; ++j)
		{
			// The shift is evaluated for j below 4 only, so its count stays within 0 to 24. Index
			// 258 gives 0, 0, 1, 2, and then byte 4 is (258 * 131 + 28) mod 256 = 34.
			payload[j] = j < 4u ? static_cast<uint8_t>(index >> (24u - 8u * j))
			                    : static_cast<uint8_t>(index * 131u + j * 7u);
		}

		return payload;
	}

	// Sets at most one limit, retransmissions or lifetime; RELIABLE leaves both at their defaults.
	SendMessageOptions OptionsOf(const Traffic& traffic)
	{
		SendMessageOptions options;

		options.unordered = traffic.unordered;

		switch (traffic.reliability)
		{
		case Reliability::RELIABLE:
			break;
		case Reliability::MAX_RTX_0:
			// Zero is a limit in its own right here: the first transmission is the only one
			// allowed.
			options.maxRetransmissions = 0u;
			break;
		case Reliability::MAX_RTX_3:
			options.maxRetransmissions = 3u;
			break;
		case Reliability::LIFETIME:
			options.lifetimeMs = 150u;
			break;
		}

		return options;
	}

	std::vector<RTC::SCTP::Message> Messages(const Traffic& traffic)
	{
		std::vector<RTC::SCTP::Message> messages;

		messages.reserve(traffic.count);

		for (uint32_t index = 0; index < traffic.count; ++index)
		{
			// CheckDelivery expects the same protocol id, 51, so the two places must change
			// together.
			messages.emplace_back(StreamOf(traffic, index), 51u, Payload(index, SizeOf(traffic, index)));
		}

		return messages;
	}

	// Checks every delivered message against what was sent; returns how many were delivered.
	size_t CheckDelivery(const Endpoint& receiver, const Traffic& traffic)
	{
		// Holds the distinct valid indices, so duplicates cannot make up for missing messages in
		// the count returned.
		std::set<uint32_t> seen;
		// Highest position reached per stream. Indices are compared rather than stream sequence
		// numbers, so a wrap of the latter does not disturb the check.
		std::map<uint16_t, uint32_t> lastOnStream;

		for (const auto& message : receiver.received)
		{
			EXPECT_GE(message.payload.size(), 4u);

			// EXPECT_GE records a failure but does not leave the function, so this guard is what
			// prevents reading past a short payload.
			if (message.payload.size() < 4u)
			{
				continue;
			}

			const uint32_t index = (uint32_t{ message.payload[0] } << 24) |
			                       (uint32_t{ message.payload[1] } << 16) |
			                       (uint32_t{ message.payload[2] } << 8) | uint32_t{ message.payload[3] };

			EXPECT_LT(index, traffic.count);

			// An index out of range is skipped before it enters `seen`, where it would inflate the
			// delivered count.
			if (index >= traffic.count)
			{
				continue;
			}

			EXPECT_TRUE(seen.insert(index).second) << "message " << index << " delivered twice";
			EXPECT_EQ(message.streamId, StreamOf(traffic, index)) << "message " << index;
			EXPECT_EQ(message.ppid, 51u);
			// The expected size is recomputed from the index, so a message delivered with a
			// fragment missing fails here too. Comparing inside EXPECT_TRUE makes a failure print
			// the index and length instead of both byte vectors.
			EXPECT_TRUE(message.payload == Payload(index, SizeOf(traffic, index)))
			  << "message " << index << " not byte-exact (" << message.payload.size() << " bytes)";

			if (!traffic.unordered)
			{
				auto it = lastOnStream.find(message.streamId);

				if (it != lastOnStream.end())
				{
					// Strictly greater, not consecutive: abandoned messages may leave holes in a
					// partially reliable stream.
					EXPECT_GT(index, it->second) << "out of order on stream " << message.streamId;
				}

				lastOnStream[message.streamId] = index;
			}
		}

		// With a limit set, messages may be given up, so a smaller count is legitimate and is left
		// for the caller to judge.
		if (traffic.reliability == Reliability::RELIABLE)
		{
			EXPECT_EQ(seen.size(), traffic.count);
		}

		return seen.size();
	}

	// One table entry. The tables fill it by position and leave off trailing members to get the
	// defaults, so a new member belongs at the end, and a row that sets `midOffset` must spell out
	// `initialTsn` as well.
	struct Row
	{
		const char* name;
		bool interleaving;
		Traffic traffic;
		LinkOptions link;
		uint32_t initialTsn{ 1000u };
		uint32_t midOffset{ 0u };
		uint64_t maxMs{ 60000u };
	};

	// Runs a row: A sends everything at once, B receives; done when the sender has nothing queued
	// or outstanding.
	void RunRow(const Row& row)
	{
		SCOPED_TRACE(row.name);

		PairConfig config;

		config.interleaving  = row.interleaving;
		config.initialTsnA   = row.initialTsn;
		config.linkAToB      = row.link;
		config.linkBToA      = row.link;
		// A different seed for the way back keeps the two directions from following the same
		// pseudo-random sequence.
		config.linkBToA.seed = row.link.seed + 1000u;
		config.midOffsetA    = row.midOffset;

		TcbPair pair(config);

		if (row.midOffset != 0u)
		{
			// Move the receiver's next MID of each ordered stream to the offset, in two jumps of
			// less than half the MID space.
			auto& queue           = pair.b->Tcb().GetReassemblyQueue();
			// The skips below carry the TSN that is already acknowledged, so they name stream
			// positions without asking for any new TSN to be skipped.
			const uint32_t cumTsn = pair.b->Tcb().GetDataTracker().GetLastCumulativeAckedTsn();

			for (uint16_t stream = 0; stream < row.traffic.streams; ++stream)
			{
				const AnyForwardTsnChunk::SkippedStream halfway(false, stream, 0x7fffffffu);
				// The last skipped MID is one below the offset, which makes the offset itself the
				// next one expected. For 0xffffffce that leaves 50 MIDs before the wrap; with 200
				// messages on 2 streams, each ordered stream crosses it halfway through its 100.
				const AnyForwardTsnChunk::SkippedStream last(false, stream, row.midOffset - 1u);

				ASSERT_TRUE(queue.HandleForwardTsn(cumTsn, std::span(&halfway, 1)));
				ASSERT_TRUE(queue.HandleForwardTsn(cumTsn, std::span(&last, 1)));
			}
		}

		// Fed in batches, as a data producer fills a bounded send buffer.
		auto messages = Messages(row.traffic);
		size_t fed{ 0u };
		auto& sender    = *pair.a;
		// Hands over one batch per call at most, and none while the sender is unable to take it or
		// still holds enough. `fed` marks the boundary between messages already moved out and
		// those still intact.
		const auto feed = [&]()
		{
			if (
			  fed == messages.size() || !sender.HasTcb() ||
			  sender.SendQueue().GetTotalBufferedAmount() > 64u * 1024u)
			{
				return;
			}

			// The last batch may be shorter. 300 messages go in one call, 70000 take 140. The
			// buffer limit is tested before a batch is added, so a batch may carry the amount past
			// 64 KiB.
			const size_t batch = std::min<size_t>(500u, messages.size() - fed);
			std::vector<RTC::SCTP::Message> next;

			for (size_t i = 0; i < batch; ++i)
			{
				next.push_back(std::move(messages[fed + i]));
			}

			fed += batch;
			sender.SendMessages(std::move(next), OptionsOf(row.traffic));
		};

		// The predicate also drives the traffic: without its call to feed() nothing would be sent.
		const bool done = pair.RunUntil(
		  [&]()
		  {
			  feed();

			  // HasTcb() has to come before the queue accesses, which need the control block.
			  // Waiting for empty links lets late duplicates reach the receiver before it is
			  // examined. Delivered messages are not counted here because abandoned ones never
			  // arrive.
			  return fed == messages.size() && sender.HasTcb() &&
			         sender.SendQueue().GetTotalBufferedAmount() == 0u &&
			         sender.Tcb().GetRetransmissionQueue().IsEmpty() && pair.linkAToB.IsEmpty() &&
			         pair.linkBToA.IsEmpty();
		  },
		  row.maxMs);

		ASSERT_TRUE(done) << "not finished after " << row.maxMs << " ms; delivered "
		                  << pair.b->received.size();
		// The checks below dereference the receiver's control block, so the function must stop
		// here if it is gone.
		ASSERT_TRUE(pair.b->HasTcb());

		const size_t delivered = CheckDelivery(*pair.b, row.traffic);

		EXPECT_FALSE(pair.b->cumulativeAckWentBack);
		// Everything sent is acked (or skipped by FORWARD-TSN).
		EXPECT_EQ(
		  pair.b->Tcb().GetDataTracker().GetLastCumulativeAckedTsn(),
		  static_cast<uint32_t>(pair.a->Tcb().GetRetransmissionQueue().GetNextTsn() - 1u));

		// Without loss or reordering, a message has no reason to be given up, so even limited
		// reliability must deliver the full count. Reordering is excluded as well because a gap in
		// the acks can be taken for loss. The two clean rows of the partial reliability test reach
		// this check.
		if (
		  row.traffic.reliability != Reliability::RELIABLE && row.link.loss == 0 &&
		  row.link.reordering == 0)
		{
			EXPECT_EQ(delivered, row.traffic.count);
		}
	}

	// 4 is the smallest size that still holds the index. Five sizes share no factor with 2 or 3
	// streams, so each stream sees each size.
	const std::vector<size_t> MixedSizes{ 4, 100, 1500, 5000, 37 };
} // namespace

TEST(SctpDataPathBackToBack, DeliversEverythingOverLossyLinks)
{
	// The second to fourth values are the rates of loss, duplication and reordering, and the last
	// is the seed.
	const LinkOptions clean{};
	const LinkOptions lossy{ 10u, 0.1, 0, 0, 7u };
	const LinkOptions duplicating{ 10u, 0, 0.2, 0, 8u };
	const LinkOptions reordering{ 10u, 0, 0, 0.2, 9u };
	const LinkOptions hostile{ 10u, 0.1, 0.1, 0.1, 10u };

	// The starting TSNs sit around the points where 32-bit serial comparison can go wrong.
	// Starting at 0 puts the initial cumulative ack at 0xffffffff, and 0xfffffff0 leaves 16 TSNs
	// before the wrap.
	const Row rows[] = {
		{ "DATA ordered, clean", false, { 300, MixedSizes, 3, false, Reliability::RELIABLE }, clean },
		{ "DATA ordered, 10% loss",
		  false,
		  { 300, MixedSizes, 3, false, Reliability::RELIABLE },
		  lossy },
		{ "DATA ordered, duplication",
		  false,
		  { 300, MixedSizes, 3, false, Reliability::RELIABLE },
		  duplicating },
		{ "DATA ordered, reordering",
		  false,
		  { 300, MixedSizes, 3, false, Reliability::RELIABLE },
		  reordering },
		{ "DATA ordered, loss, duplication and reordering",
		  false,
		  { 300, MixedSizes, 3, false, Reliability::RELIABLE },
		  hostile },
		{ "DATA unordered, loss, duplication and reordering",
		  false,
		  { 300, MixedSizes, 3, true, Reliability::RELIABLE },
		  hostile },
		{ "I-DATA ordered, clean", true, { 300, MixedSizes, 3, false, Reliability::RELIABLE }, clean },
		{ "I-DATA ordered, 10% loss",
		  true,
		  { 300, MixedSizes, 3, false, Reliability::RELIABLE },
		  lossy },
		{ "I-DATA ordered, loss, duplication and reordering",
		  true,
		  { 300, MixedSizes, 3, false, Reliability::RELIABLE },
		  hostile },
		{ "I-DATA unordered, loss, duplication and reordering",
		  true,
		  { 300, MixedSizes, 3, true, Reliability::RELIABLE },
		  hostile },
		{ "DATA initial TSN 0",
		  false,
		  { 200, MixedSizes, 2, false, Reliability::RELIABLE },
		  lossy,
		  0u },
		{ "DATA initial TSN 1",
		  false,
		  { 200, MixedSizes, 2, false, Reliability::RELIABLE },
		  lossy,
		  1u },
		{ "DATA initial TSN 2^31 - 1",
		  false,
		  { 200, MixedSizes, 2, false, Reliability::RELIABLE },
		  lossy,
		  0x7fffffffu },
		{ "DATA initial TSN 2^32 - 16",
		  false,
		  { 200, MixedSizes, 2, false, Reliability::RELIABLE },
		  lossy,
		  0xfffffff0u },
		{ "DATA initial TSN 2^32 - 1",
		  false,
		  { 200, MixedSizes, 2, false, Reliability::RELIABLE },
		  lossy,
		  0xffffffffu },
		{ "I-DATA initial TSN 0",
		  true,
		  { 200, MixedSizes, 2, false, Reliability::RELIABLE },
		  hostile,
		  0u },
		{ "I-DATA initial TSN 2^32 - 1",
		  true,
		  { 200, MixedSizes, 2, false, Reliability::RELIABLE },
		  hostile,
		  0xffffffffu },
		{ "I-DATA MIDs across 2^32",
		  true,
		  { 200, MixedSizes, 2, false, Reliability::RELIABLE },
		  lossy,
		  1000u,
		  0xffffffceu },
		{ "I-DATA unordered MIDs across 2^32",
		  true,
		  { 200, MixedSizes, 2, true, Reliability::RELIABLE },
		  hostile,
		  1000u,
		  0xffffffceu },
	};

	// A failed ASSERT leaves RunRow only, so the remaining rows still run, and the trace set there
	// names the row at fault.
	for (const auto& row : rows)
	{
		RunRow(row);
	}
}

// Completeness is not required on faulty links. What counts is that a message which does arrive
// has its full length and bytes, and that the cumulative ack still passes the abandoned ones.
TEST(SctpDataPathBackToBack, PartiallyReliableMessagesAreNeverPartial)
{
	const LinkOptions clean{};
	const LinkOptions lossy{ 10u, 0.15, 0, 0, 21u };
	const LinkOptions hostile{ 10u, 0.15, 0.1, 0.1, 22u };
	// Fragmented messages make abandoned ones partial at the receiver unless FORWARD-TSN cleans up.
	const std::vector<size_t> sizes{ 4, 3000, 100, 6000 };

	// With 4 sizes on 2 streams, even indices put 4 and 100 bytes on stream 0, while odd ones put
	// 3000 and 6000 bytes on stream 1.
	const Row rows[] = {
		{ "DATA ordered, 0 retransmissions, clean",
		  false,
		  { 200, sizes, 2, false, Reliability::MAX_RTX_0 },
		  clean },
		{ "DATA ordered, 0 retransmissions",
		  false,
		  { 200, sizes, 2, false, Reliability::MAX_RTX_0 },
		  lossy },
		{ "DATA ordered, 3 retransmissions",
		  false,
		  { 200, sizes, 2, false, Reliability::MAX_RTX_3 },
		  hostile },
		{ "DATA ordered, lifetime", false, { 200, sizes, 2, false, Reliability::LIFETIME }, hostile },
		{ "DATA unordered, 0 retransmissions",
		  false,
		  { 200, sizes, 2, true, Reliability::MAX_RTX_0 },
		  hostile },
		{ "DATA unordered, lifetime", false, { 200, sizes, 2, true, Reliability::LIFETIME }, lossy },
		{ "I-DATA ordered, 0 retransmissions, clean",
		  true,
		  { 200, sizes, 2, false, Reliability::MAX_RTX_0 },
		  clean },
		{ "I-DATA ordered, 0 retransmissions",
		  true,
		  { 200, sizes, 2, false, Reliability::MAX_RTX_0 },
		  hostile },
		{ "I-DATA ordered, 3 retransmissions",
		  true,
		  { 200, sizes, 2, false, Reliability::MAX_RTX_3 },
		  hostile },
		{ "I-DATA ordered, lifetime", true, { 200, sizes, 2, false, Reliability::LIFETIME }, lossy },
		{ "I-DATA unordered, 0 retransmissions",
		  true,
		  { 200, sizes, 2, true, Reliability::MAX_RTX_0 },
		  lossy },
		{ "I-DATA unordered, 3 retransmissions",
		  true,
		  { 200, sizes, 2, true, Reliability::MAX_RTX_3 },
		  hostile },
		{ "I-DATA unordered, lifetime", true, { 200, sizes, 2, true, Reliability::LIFETIME }, hostile },
		{ "DATA ordered, 0 retransmissions, initial TSN 2^32 - 1",
		  false,
		  { 200, sizes, 2, false, Reliability::MAX_RTX_0 },
		  lossy,
		  0xffffffffu },
	};

	for (const auto& row : rows)
	{
		RunRow(row);
	}
}

// The last 4464 messages reuse sequence numbers. Order is judged by the 32-bit index in the
// payload, so a receiver that mishandled the wrap would be noticed.
TEST(SctpDataPathBackToBack, StreamSequenceNumbersWrapOnOneStream)
{
	// 70000 ordered messages on one stream: the SSN wraps past 65535.
	const Row row{ "70000 messages",
		             false,
		             { 70000, { 8 }, 1, false, Reliability::RELIABLE },
		             { 10u, 0.02, 0, 0, 31u } };

	RunRow(row);
}

TEST(SctpDataPathBackToBack, CongestionWindowHalvesOncePerRecoveryAndFallsToOneMtuAfterT3)
{
	struct Case
	{
		const char* name;
		// Indices of the sender's packets that the link loses.
		size_t firstLost;
		size_t lastLost;
		// Single losses outside the range: with 20 to 21 and 23 lost, packet 22 gets through in
		// between.
		std::vector<size_t> alsoLost;
		bool expectT3;
	};

	const Case cases[] = {
		// Three losses in one window: one recovery, one halving.
		{ "losses within one window", 20u, 21u, { 23u }, false },
		// Nothing gets through for a while: no SACK comes back and T3 fires.
		{ "blackout", 20u, 35u, {}, true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		PairConfig config;
		TcbPair pair(config);
		size_t packetIndex{ 0u };

		// Counts each packet offered to the link, retransmissions included. A retransmission
		// therefore has an index of its own and is lost only if that index is listed as well.
		pair.linkAToB.dropFilter = [&](const uint8_t* /*data*/, size_t /*len*/)
		{
			const size_t index = packetIndex++;

			return (index >= c.firstLost && index <= c.lastLost) ||
			       std::find(c.alsoLost.begin(), c.alsoLost.end(), index) != c.alsoLost.end();
		};

		const Traffic traffic{ 600, { 1000 }, 1, false, Reliability::RELIABLE };
		auto& retransmissionQueue = pair.a->Tcb().GetRetransmissionQueue();
		size_t cwnd               = retransmissionQueue.GetCwnd();
		size_t decreases{ 0u };
		size_t smallest = cwnd;
		std::vector<size_t> halvedTo;
		size_t ssthreshAtHalving{ 0u };

		pair.a->SendMessages(Messages(traffic), OptionsOf(traffic));

		const bool done = pair.RunUntil(
		  [&]()
		  {
			  const size_t now = retransmissionQueue.GetCwnd();

			  // Compares with the previous sample, not with the starting window, so growth between
			  // two reductions does not hide the second one.
			  if (now < cwnd)
			  {
				  ++decreases;
				  halvedTo.push_back(now);
				  // Overwritten at each decrease, so it pairs with the first entry of `halvedTo`
				  // only when there was a single one, as the recovery case requires.
				  ssthreshAtHalving = retransmissionQueue.GetSsthresh();
			  }

			  smallest = std::min(smallest, now);
			  cwnd     = now;

			  return pair.b->received.size() == traffic.count;
		  },
		  60000u);

		ASSERT_TRUE(done);
		CheckDelivery(*pair.b, traffic);
		// Also guards halvedTo.front() below, which needs at least one entry.
		ASSERT_GE(decreases, 1u);

		if (c.expectT3)
		{
			EXPECT_EQ(smallest, config.options.mtu);
			EXPECT_GE(retransmissionQueue.GetRtxPacketsCount(), 1u);
		}
		else
		{
			// Halved once: to ssthresh, half the window of that moment but at least 4 MTUs.
			EXPECT_EQ(decreases, 1u);
			EXPECT_EQ(halvedTo.front(), ssthreshAtHalving);
			EXPECT_GE(halvedTo.front(), 4u * config.options.mtu);
			// Staying above one MTU shows that the losses were repaired without the collapse seen
			// in the other case.
			EXPECT_GT(smallest, config.options.mtu);
		}
	}
}
