/*
 * Checks the sender's record of chunks that were sent and not yet cumulatively acknowledged.
 * Insert gives each chunk the next TSN, starting at 10, and SACKs or a T3 expiry then move it
 * between states until it is acked, resent or abandoned. Chunks due for resending are fetched
 * within a byte limit, and abandoned ones are turned into a FORWARD-TSN or I-FORWARD-TSN that
 * tells the peer what to skip. Gap ack blocks are offsets from the cumulative ack, so with an ack
 * of 9 the block 2 to 4 means TSNs 11 to 13.
 */
#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/IForwardTsnChunk.hpp"
#include "RTC/SCTP/tx/OutstandingData.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
	using namespace RTC::SCTP;
	using State       = OutstandingData::State;
	using GapAckBlock = SackChunk::GapAckBlock;

	constexpr uint64_t Infinite{ Types::ExpiresAtMsInfinite };
	constexpr uint16_t NoLimit{ Types::MaxRetransmitsNoLimit };

	// Holds the data under test and records the discard callbacks it makes.
	class OutstandingDataTest : public ::testing::Test
	{
	 protected:
		// 16 is the header size added to each payload when bytes are counted, and 9 is the last
		// TSN taken as acked, which makes 10 the first one assigned.
		OutstandingDataTest()
		    : data(
		        16u,
		        9,
		        [this](uint16_t streamId, uint32_t messageId)
		        {
			        this->discarded.emplace_back(streamId, messageId);

			        // True makes the data add an end placeholder for the abandoned message; with
			        // false no TSN is added.
			        return this->discardResult;
		        })
		{
		}

		// A 4-byte fragment with the same number as SSN and MID, so it suits both kinds of
		// FORWARD-TSN.
		static UserData
		Fragment(uint16_t streamId, uint32_t mid, bool beginning, bool end, bool unordered = false)
		{
			return { streamId, static_cast<uint16_t>(mid), mid,       0u,
				       51u,      std::vector<uint8_t>(4, 1), beginning, end,
				       unordered };
		}

		// Sends one ordered fragment at time 1000 and returns its TSN, or nothing if it must not
		// be sent. Calls with the same message id make up one message, which is abandoned as a
		// whole.
		std::optional<int64_t> Insert(
		  uint32_t messageId,
		  bool beginning              = true,
		  bool end                    = true,
		  uint16_t maxRetransmissions = NoLimit,
		  uint64_t expiresAtMs        = Infinite,
		  uint16_t streamId           = 1u)
		{
			return this->data.Insert(
			  messageId,
			  Fragment(streamId, messageId, beginning, end),
			  1000u,
			  maxRetransmissions,
			  expiresAtMs,
			  std::nullopt);
		}

		State StateOf(int64_t tsn) const
		{
			return this->data.GetItem(tsn).GetState();
		}

		OutstandingData data;
		std::vector<std::pair<uint16_t, uint32_t>> discarded;
		bool discardResult{ false };
	};
} // namespace

TEST_F(OutstandingDataTest, StartsEmptyAtTheInitialTsn)
{
	EXPECT_TRUE(this->data.IsEmpty());
	EXPECT_EQ(this->data.GetNextTsn(), 10);
	// With nothing outstanding this is the TSN just before the next one.
	EXPECT_EQ(this->data.GetHighestOutstandingTsn(), 9);
	EXPECT_EQ(this->data.GetUnackedItems(), 0u);
}

TEST_F(OutstandingDataTest, ThirdMissIndicationTriggersFastRetransmission)
{
	for (uint32_t i = 0; i < 8u; ++i)
	{
		ASSERT_EQ(Insert(i), std::optional<int64_t>(10 + i));
	}

	EXPECT_EQ(this->data.GetUnackedItems(), 8u);
	// Each chunk counts 16 header bytes and 4 payload bytes.
	EXPECT_EQ(this->data.GetUnackedPacketBytes(), 8u * 20u);

	const GapAckBlock blocks[] = { { 2u, 4u } };

	// The same SACK is handed in three times, and each one is a miss indication for TSN 10, which
	// lies below the acked block.
	for (int sack = 1; sack <= 3; ++sack)
	{
		const auto ackInfo = this->data.HandleSack(9, blocks, false);

		EXPECT_EQ(ackInfo.hasPacketLoss, sack == 3) << sack;
		EXPECT_EQ(StateOf(10), sack < 3 ? State::NACKED : State::TO_BE_RETRANSMITTED) << sack;
		EXPECT_EQ(StateOf(11), State::ACKED);
	}

	EXPECT_TRUE(this->data.HasDataToBeFastRetransmitted());
	// 10 out of flight, 11-13 acked: 4 left in flight.
	EXPECT_EQ(this->data.GetUnackedItems(), 4u);

	std::vector<int64_t> tsns;

	this->data.GetChunksToBeFastRetransmitted(1000u, tsns);

	EXPECT_EQ(tsns, (std::vector<int64_t>{ 10 }));
	EXPECT_EQ(StateOf(10), State::IN_FLIGHT);
	// A resent chunk gives no RTT, since an ack could belong to either transmission. TSN 14 was
	// sent once, at 1000, so an ack at 2000 measures 1000.
	EXPECT_EQ(this->data.GetItem(10).GetNumberOfRetransmissions(), 1u);
	EXPECT_FALSE(this->data.MeasureRtt(2000u, 10).has_value());
	EXPECT_EQ(this->data.MeasureRtt(2000u, 14), std::optional<uint64_t>(1000u));
}

TEST_F(OutstandingDataTest, ZeroRetransmissionsAbandonsTheWholeMessage)
{
	// One message in three fragments, sent with no retransmission allowed.
	Insert(1u, true, false, 0u);
	Insert(1u, false, false, 0u);
	Insert(1u, false, true, 0u);
	Insert(2u);

	// Offset 4 is TSN 13, the second message, so TSNs 10 to 12 of the first are reported missing.
	const GapAckBlock blocks[] = { { 4u, 4u } };

	// The third miss would normally cause a retransmission; with a limit of 0 it abandons the
	// message instead.
	for (int sack = 0; sack < 3; ++sack)
	{
		this->data.HandleSack(9, blocks, false);
	}

	EXPECT_EQ(StateOf(10), State::ABANDONED);
	EXPECT_EQ(StateOf(11), State::ABANDONED);
	EXPECT_EQ(StateOf(12), State::ABANDONED);
	EXPECT_TRUE(this->data.ShouldSendForwardTsn());
	EXPECT_FALSE(this->data.HasDataToBeRetransmitted());
	// Abandoned chunks no longer count as unacked, and TSN 13 was acked by the block.
	EXPECT_EQ(this->data.GetUnackedItems(), 0u);

	// A T3 expiry abandons at once.
	Insert(3u, true, true, 0u);
	this->data.NackAllUnacked();
	EXPECT_EQ(StateOf(14), State::ABANDONED);
}

TEST_F(OutstandingDataTest, AbandoningAPartlySentMessageAddsAnEndPlaceholder)
{
	this->discardResult = true;

	// A beginning without its end: the rest of the message has not been sent.
	Insert(5u, true, false, 0u);
	this->data.NackAllUnacked();

	EXPECT_EQ(this->discarded, (std::vector<std::pair<uint16_t, uint32_t>>{ { 1u, 5u } }));
	// The message has TSN 10 and the placeholder took TSN 11, so 12 comes next.
	EXPECT_EQ(this->data.GetNextTsn(), 12);
	EXPECT_EQ(StateOf(11), State::ABANDONED);
	// The placeholder has no payload and only gives the abandoned message an end.
	EXPECT_TRUE(this->data.GetItem(11).GetData().IsEnd());
	EXPECT_EQ(this->data.GetItem(11).GetData().GetPayloadLength(), 0u);

	// Never handed out for sending.
	std::vector<int64_t> tsns;

	this->data.GetChunksToBeRetransmitted(1000u, tsns);
	EXPECT_TRUE(tsns.empty());

	// The FORWARD-TSN skips both.
	uint8_t buffer[256];
	std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

	this->data.BuildForwardTsn(*packet);

	const auto* forwardTsn = packet->GetFirstChunkOfType<ForwardTsnChunk>();

	ASSERT_TRUE(forwardTsn);
	// Two TSNs are skipped, but they belong to one message and so need a single stream entry.
	EXPECT_EQ(forwardTsn->GetNewCumulativeTsn(), 11u);
	EXPECT_EQ(
	  forwardTsn->GetSkippedStreams(),
	  (std::vector<AnyForwardTsnChunk::SkippedStream>{ { 1u, 5u } }));
}

TEST_F(OutstandingDataTest, ChunksBornExpiredAreNotSent)
{
	// The expiry equals the sending time, which already counts as expired.
	EXPECT_FALSE(
	  this->data.Insert(1u, Fragment(1, 1, true, true), 1000u, NoLimit, 1000u, std::nullopt)
	    .has_value());
	// The chunk still uses up TSN 10, so it is kept as abandoned for the peer to be told to skip
	// it.
	EXPECT_EQ(StateOf(10), State::ABANDONED);
	EXPECT_EQ(this->data.GetUnackedItems(), 0u);
}

TEST_F(OutstandingDataTest, ExpiryOnlyTakesNackedChunksFromTheFront)
{
	Insert(1u, true, true, NoLimit, 1500u);
	Insert(2u, true, true, NoLimit, 1500u);

	// In flight: not expired, even past its expiry.
	this->data.ExpireOutstandingChunks(5000u);
	EXPECT_EQ(StateOf(10), State::IN_FLIGHT);

	// Acks TSN 11 only. A single miss leaves TSN 10 nacked, below the three that would have it
	// resent.
	const GapAckBlock blocks[] = { { 2u, 2u } };

	this->data.HandleSack(9, blocks, false);
	EXPECT_EQ(StateOf(10), State::NACKED);
	this->data.ExpireOutstandingChunks(1499u);
	EXPECT_EQ(StateOf(10), State::NACKED);
	// The bound is inclusive: 1499 is too early, 1500 expires it.
	this->data.ExpireOutstandingChunks(1500u);
	EXPECT_EQ(StateOf(10), State::ABANDONED);
}

TEST_F(OutstandingDataTest, ForwardTsnStopsAtResetBreakpoints)
{
	Insert(1u, true, true, 0u);
	// Set after TSN 10 and before TSN 11, so one FORWARD-TSN may not cover both.
	this->data.AddResetBreakpoint();
	Insert(2u, true, true, 0u);
	this->data.NackAllUnacked();

	uint8_t buffer[256];
	std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

	this->data.BuildForwardTsn(*packet);
	// TSN 11 is abandoned too, but it lies behind the breakpoint.
	EXPECT_EQ(packet->GetFirstChunkOfType<ForwardTsnChunk>()->GetNewCumulativeTsn(), 10u);

	// Once the cumulative ack passes it, the breakpoint is forgotten.
	this->data.HandleSack(10, {}, false);

	// Uses the same buffer, so the first packet must not be read from here on.
	std::unique_ptr<Packet> next(Packet::Factory(buffer, sizeof(buffer)));

	this->data.BuildForwardTsn(*next);
	EXPECT_EQ(next->GetFirstChunkOfType<ForwardTsnChunk>()->GetNewCumulativeTsn(), 11u);
}

TEST_F(OutstandingDataTest, IForwardTsnNamesOrderedAndUnorderedStreams)
{
	// TSNs 10 to 12: one unordered message on stream 2, then two ordered ones on stream 1.
	this->data.Insert(4u, Fragment(2, 4, true, true, true), 1000u, 0u, Infinite, std::nullopt);
	this->data.Insert(6u, Fragment(1, 6, true, true, false), 1000u, 0u, Infinite, std::nullopt);
	this->data.Insert(7u, Fragment(1, 7, true, true, false), 1000u, 0u, Infinite, std::nullopt);
	this->data.NackAllUnacked();

	uint8_t buffer[256];
	std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

	this->data.BuildIForwardTsn(*packet);

	const auto* chunk = packet->GetFirstChunkOfType<IForwardTsnChunk>();

	ASSERT_TRUE(chunk);
	EXPECT_EQ(chunk->GetNewCumulativeTsn(), 12u);
	// Stream 1 gets one entry with its highest skipped MID, 7, which covers 6 as well. The ordered
	// entry comes first although the unordered message was sent first.
	EXPECT_EQ(
	  chunk->GetSkippedStreams(),
	  (std::vector<AnyForwardTsnChunk::SkippedStream>{ { false, 1u, 7u }, { true, 2u, 4u } }));
}

TEST_F(OutstandingDataTest, ForwardTsnNeverOverflowsThePacket)
{
	// 100 abandoned messages on 100 streams, a packet with room for 10 entries.
	for (uint16_t stream = 0; stream < 100u; ++stream)
	{
		Insert(stream, true, true, 0u, Infinite, stream);
	}

	this->data.NackAllUnacked();

	// 12 bytes of packet header, 8 for the chunk header and the new cumulative TSN, and 4 for each
	// stream entry.
	uint8_t buffer[12u + 8u + 10u * 4u];
	std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

	this->data.BuildForwardTsn(*packet);

	const auto* chunk = packet->GetFirstChunkOfType<ForwardTsnChunk>();

	ASSERT_TRUE(chunk);
	EXPECT_EQ(chunk->GetNumberOfSkippedStreams(), 10u);
	// The cumulative TSN ends with the tenth message, 10 + 9 = 19, and not at 109: messages
	// without an entry must not be skipped silently.
	EXPECT_EQ(chunk->GetNewCumulativeTsn(), 19u);
}

TEST_F(OutstandingDataTest, RetransmissionsTakeWhatFitsAndLeaveTheRest)
{
	// Sizes count the 16-byte header and padding to 4: 100 bytes make 116, and 10 bytes make 26,
	// padded to 28.
	this->data.Insert(
	  1u,
	  UserData(1, 0, 0, 0, 51, std::vector<uint8_t>(100), true, true, false),
	  1000u,
	  NoLimit,
	  Infinite,
	  std::nullopt);
	this->data.Insert(
	  2u,
	  UserData(1, 1, 1, 0, 51, std::vector<uint8_t>(10), true, true, false),
	  1000u,
	  NoLimit,
	  Infinite,
	  std::nullopt);
	this->data.Insert(
	  3u,
	  UserData(1, 2, 2, 0, 51, std::vector<uint8_t>(10), true, true, false),
	  1000u,
	  NoLimit,
	  Infinite,
	  std::nullopt);

	// Acks TSN 13, inserted just below, so that TSNs 10 to 12 are the missing ones.
	const GapAckBlock blocks[] = { { 4u, 4u } };

	this->data.Insert(4u, Fragment(1, 3, true, true), 1000u, NoLimit, Infinite, std::nullopt);

	for (int sack = 0; sack < 3; ++sack)
	{
		this->data.HandleSack(9, blocks, false);
	}

	// 116 + 28 + 28 bytes wait; 60 bytes of room take the two small ones, in TSN order.
	std::vector<int64_t> tsns;

	// TSN 10 does not fit but does not end the search: 28 + 28 = 56 still fits in 60.
	this->data.GetChunksToBeFastRetransmitted(60u, tsns);
	EXPECT_EQ(tsns, (std::vector<int64_t>{ 11, 12 }));
	// The large one waits as an ordinary retransmission.
	EXPECT_FALSE(this->data.HasDataToBeFastRetransmitted());
	EXPECT_TRUE(this->data.HasDataToBeRetransmitted());
	EXPECT_EQ(StateOf(10), State::TO_BE_RETRANSMITTED);
}

// The limit is a 16-bit value, so a counter that reaches or wraps past it must not be mistaken for
// one that has used up its retransmissions.
TEST_F(OutstandingDataTest, UnlimitedChunksAreNeverAbandonedHoweverOftenLost)
{
	Insert(1u);

	// Far more losses than a 16-bit retransmission count holds.
	for (int i = 0; i < 70000; ++i)
	{
		this->data.NackAllUnacked();

		std::vector<int64_t> tsns;

		// Puts the chunk back in flight, so that the next round can lose it again.
		this->data.GetChunksToBeRetransmitted(1000u, tsns);
		ASSERT_EQ(tsns.size(), 1u) << i;
	}

	EXPECT_EQ(StateOf(10), State::IN_FLIGHT);
	EXPECT_TRUE(this->discarded.empty());
}
