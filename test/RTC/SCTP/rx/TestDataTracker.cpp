/*
 * Exercises the tracker of received TSNs: which TSNs it accepts, what it puts in a SACK and when
 * it says a SACK is due. The fixture joins a tracker to a delayed-ack timer running on a manually
 * advanced clock. Tests feed TSNs through Observe(), end a packet with OnPacketEnd() where ack
 * timing matters, then ask ShouldSendAck() or read back a SACK built into a real packet. TSNs wrap
 * at 32 bits, while gap blocks are 16-bit offsets from the cumulative ack.
 */
#include "RTC/SCTP/rx/DataTracker.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
	using namespace RTC::SCTP;
	using GapAckBlock = SackChunk::GapAckBlock;

	// Only counts expiries. It does not tell the tracker, so a test must call
	// OnDelayedAckTimerExpired() itself.
	class TimerListener : public BackoffTimerHandleInterface::Listener
	{
	 public:
		void OnBackoffTimer(
		  BackoffTimerHandleInterface* /*timer*/, uint64_t& /*baseTimeoutMs*/, bool& /*stop*/) override
		{
			++this->expiries;
		}

		size_t expiries{ 0u };
	};

	struct Sack
	{
		uint32_t cumulativeTsnAck;
		std::vector<GapAckBlock> blocks;
		std::vector<uint32_t> duplicates;
	};

	class DataTrackerTest : public ::testing::Test
	{
	 protected:
		// Starts afresh with a new timer and tracker, so a test may call it repeatedly. The
		// cumulative ack begins one below peerInitialTsn: 11 gives 10.
		void Create(uint32_t peerInitialTsn)
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

			options.listener      = &this->timerListener;
			options.label         = "sctp-delayed-ack";
			options.baseTimeoutMs = 200u;
			options.maxRestarts   = 0u;

			this->timer.reset(this->shared.CreateBackoffTimer(options));
			this->tracker = std::make_unique<DataTracker>(this->timer.get(), peerInitialTsn);
		}

		void ObservePacket(std::initializer_list<uint32_t> tsns)
		{
			for (const uint32_t tsn : tsns)
			{
				// A failed assertion leaves only this helper, not the test that called it.
				ASSERT_TRUE(this->tracker->IsTsnValid(tsn)) << tsn;
				this->tracker->Observe(tsn, false);
			}

			this->tracker->OnPacketEnd();
		}

		// Reads the SACK back from a packet. This changes the tracker: the duplicates reported are
		// forgotten, so a second call returns none.
		Sack BuildSack()
		{
			std::unique_ptr<Packet> packet(Packet::Factory(this->buffer, sizeof(this->buffer)));

			this->tracker->BuildSack(*packet, 1000u);

			const auto* sack = packet->GetFirstChunkOfType<SackChunk>();

			EXPECT_TRUE(sack);
			EXPECT_EQ(sack->GetAdvertisedReceiverWindowCredit(), 1000u);

			return { sack->GetCumulativeTsnAck(), sack->GetGapAckBlocks(), sack->GetDuplicateTsns() };
		}

		// Order matters: members are destroyed in reverse, so the tracker goes before the timer it
		// was given, and the timer before its listener.
		ManualShared shared;
		TimerListener timerListener;
		std::unique_ptr<BackoffTimerHandleInterface> timer;
		std::unique_ptr<DataTracker> tracker;
		uint8_t buffer[1200];
	};
} // namespace

TEST_F(DataTrackerTest, BuildsSacksFromCumulativeAckBlocksAndDuplicates)
{
	// Blocks are offsets from the cumulative ack: TSN 14 after a cumulative ack of 12 gives 14 -
	// 12 = 2.
	struct Case
	{
		const char* name;
		std::vector<uint32_t> tsns;
		uint32_t cumulativeTsnAck;
		std::vector<GapAckBlock> blocks;
		std::vector<uint32_t> duplicates;
	};

	// Peer initial TSN 11.
	const Case cases[] = {
		{ "nothing received", {}, 10u, {}, {} },
		{ "11, 12, 14", { 11, 12, 14 }, 12u, { { 2, 2 } }, {} },
		{ "12, 14, 13 after 11", { 11, 12, 14, 13 }, 14u, {}, {} },
		// RFC 9260 section 3.3.4.
		{ "RFC 9260 example", { 11, 12, 14, 15, 17 }, 12u, { { 2, 3 }, { 5, 5 } }, {} },
		{ "duplicates below and inside blocks",
		  { 11, 12, 12, 14, 15, 14, 15 },
		  12u,
		  { { 2, 3 } },
		  { 12, 14, 15 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Create(11u);

		for (const uint32_t tsn : c.tsns)
		{
			this->tracker->Observe(tsn, false);
		}

		const auto sack = BuildSack();

		EXPECT_EQ(sack.cumulativeTsnAck, c.cumulativeTsnAck);
		EXPECT_EQ(sack.blocks, c.blocks);
		EXPECT_EQ(sack.duplicates, c.duplicates);
		// Duplicates are reported once.
		EXPECT_TRUE(BuildSack().duplicates.empty());
	}
}

TEST_F(DataTrackerTest, ReportsAtMostTwentyBlocksAndDuplicates)
{
	Create(1u);

	// The 30 odd TSNs from 3 to 61, each seen twice, give 30 separate blocks and 30 duplicates,
	// more than a SACK reports. The lowest block is kept: 3 - 0 = 3.
	for (uint32_t tsn = 3u; tsn < 3u + 2u * 30u; tsn += 2u)
	{
		this->tracker->Observe(tsn, false);
		this->tracker->Observe(tsn, false);
	}

	const auto sack = BuildSack();

	EXPECT_EQ(sack.blocks.size(), DataTracker::MaxGapAckBlocksReported);
	EXPECT_EQ(sack.duplicates.size(), DataTracker::MaxDuplicateTsnReported);
	EXPECT_EQ(sack.blocks.front(), (GapAckBlock{ 3u, 3u }));
}

TEST_F(DataTrackerTest, ValidityWindowAroundTheCumulativeAck)
{
	Create(100001u);

	// The cumulative ack point is 100000.
	EXPECT_TRUE(this->tracker->IsTsnValid(200000u));
	// The window reaches 100000 either way: 200000 and 0 are just inside, while 200001 and
	// 0xffffffff, one below 0, are 100001 away.
	EXPECT_FALSE(this->tracker->IsTsnValid(200001u));
	EXPECT_TRUE(this->tracker->IsTsnValid(0u));
	EXPECT_FALSE(this->tracker->IsTsnValid(0xffffffffu));
	EXPECT_TRUE(this->tracker->WillIncreaseCumAckTsn(100001u));
	EXPECT_FALSE(this->tracker->WillIncreaseCumAckTsn(100002u));
	EXPECT_FALSE(this->tracker->Observe(100000u, false));
	EXPECT_TRUE(this->tracker->Observe(100003u, false));
	EXPECT_FALSE(this->tracker->Observe(100003u, false));
}

TEST_F(DataTrackerTest, InitialTsnsAtTheEdgesOfTheNumberSpace)
{
	struct Case
	{
		uint32_t initialTsn;
		uint32_t expectedCumulativeTsnAck;
	};

	// The point before the first TSN is one below it in 64 bits: TSN 0 then follows -1.
	const Case cases[] = {
		{ 0u, 0xffffffffu }, { 1u, 0u }, { 0x7fffffffu, 0x7ffffffeu }, { 0xffffffffu, 0xfffffffeu }
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.initialTsn);

		Create(c.initialTsn);

		EXPECT_EQ(BuildSack().cumulativeTsnAck, c.expectedCumulativeTsnAck);
		EXPECT_TRUE(this->tracker->WillIncreaseCumAckTsn(c.initialTsn));

		for (uint32_t i = 0u; i < 20u; ++i)
		{
			ASSERT_TRUE(this->tracker->IsTsnValid(c.initialTsn + i));
			EXPECT_TRUE(this->tracker->Observe(c.initialTsn + i, false));
		}

		// The sum wraps like a TSN: from 0xffffffff it is 18, while the unwrapped value below goes
		// on to 4294967314.
		EXPECT_EQ(BuildSack().cumulativeTsnAck, c.initialTsn + 19u);
		EXPECT_EQ(this->tracker->GetUnwrappedLastCumulativeAckedTsn(), int64_t{ c.initialTsn } + 19);
	}
}

TEST_F(DataTrackerTest, ForwardTsnDropsCoveredBlocks)
{
	Create(11u);

	this->tracker->Observe(11u, false);
	this->tracker->Observe(14u, false);
	this->tracker->Observe(16u, false);
	this->tracker->Observe(17u, false);
	this->tracker->Observe(20u, false);

	// Before this the cumulative ack is 11, with blocks 14, 16-17 and 20. The new point falls
	// inside the second block, so its remainder must be absorbed.
	ASSERT_TRUE(this->tracker->HandleForwardTsn(16u));

	// 17 joins the cumulative ack; 20 stays a block.
	auto sack = BuildSack();

	EXPECT_EQ(sack.cumulativeTsnAck, 17u);
	EXPECT_EQ(sack.blocks, (std::vector<GapAckBlock>{ { 3u, 3u } }));

	// Out of date: ignored, and a SACK is due at once.
	this->tracker->ShouldSendAck(true);
	// The call above used up any SACK already due, so the one found next comes from this outdated
	// value alone.
	EXPECT_FALSE(this->tracker->HandleForwardTsn(15u));
	EXPECT_TRUE(this->tracker->ShouldSendAck(false));

	// RFC 3758 section 3.6 example: cumulative ack 102 with 104 and 105 received, new cumulative
	// TSN 103.
	Create(100u);

	for (uint32_t tsn : { 100u, 101u, 102u, 104u, 105u })
	{
		this->tracker->Observe(tsn, false);
	}

	ASSERT_TRUE(this->tracker->HandleForwardTsn(103u));
	EXPECT_EQ(BuildSack().cumulativeTsnAck, 105u);
}

TEST_F(DataTrackerTest, AcksTheFirstPacketAtOnceThenEverySecondPacket)
{
	Create(1u);

	ObservePacket({ 1u });
	EXPECT_TRUE(this->tracker->ShouldSendAck(false));

	// Second packet: delayed, with the timer running.
	ObservePacket({ 2u });
	EXPECT_FALSE(this->tracker->ShouldSendAck(false));
	EXPECT_TRUE(this->timer->IsRunning());

	// Third: the second in a row, acked at once, timer stopped.
	ObservePacket({ 3u });
	EXPECT_TRUE(this->tracker->ShouldSendAck(false));
	EXPECT_FALSE(this->timer->IsRunning());

	// A packet alone is acked when the timer expires.
	ObservePacket({ 4u });
	EXPECT_FALSE(this->tracker->ShouldSendAck(false));
	this->shared.AdvanceTimeMs(200u);
	EXPECT_EQ(this->timerListener.expiries, 1u);
	this->tracker->OnDelayedAckTimerExpired();
	EXPECT_TRUE(this->tracker->ShouldSendAck(false));

	// While there is a gap, every packet; the I bit too.
	ObservePacket({ 6u });
	EXPECT_TRUE(this->tracker->ShouldSendAck(false));
	ObservePacket({ 8u });
	EXPECT_TRUE(this->tracker->ShouldSendAck(false));
	// Fills both gaps, moving the cumulative ack from 4 to 8. The packet that closes the gaps is
	// still acked at once.
	ObservePacket({ 5u, 7u });
	EXPECT_TRUE(this->tracker->ShouldSendAck(false));
	this->tracker->Observe(9u, true);
	EXPECT_TRUE(this->tracker->ShouldSendAck(false));

	// A delayed SACK rides along with a packet sent anyway.
	ObservePacket({ 10u });
	EXPECT_TRUE(this->tracker->ShouldSendAck(true));
	EXPECT_FALSE(this->timer->IsRunning());
}

TEST_F(DataTrackerTest, BlocksWhoseEndDoesNotFitSixteenBitsAreLeftOut)
{
	Create(1000u);

	// Offsets from the cumulative ack point (999): 2, 65535, and 65536 to 65540.
	this->tracker->Observe(1001u, false);
	this->tracker->Observe(999u + 65535u, false);

	// Offset 65536 is not observed, so these form a block of their own instead of joining the one
	// at 65535, which still fits.
	for (uint32_t offset = 65537u; offset <= 65540u; ++offset)
	{
		this->tracker->Observe(999u + offset, false);
	}

	EXPECT_EQ(BuildSack().blocks, (std::vector<GapAckBlock>{ { 2u, 2u }, { 65535u, 65535u } }));
}

TEST_F(DataTrackerTest, BlocksAreCapped)
{
	Create(1u);

	// Descending, every other TSN: each opens a block in front.
	for (uint32_t offset = 2u * (DataTracker::MaxAdditionalTsnBlocks + 10u); offset >= 2u;
	     offset -= 2u)
	{
		// The cap shows up here: the highest even TSNs fill the blocks and the last ten, 20 down
		// to 2, are refused.
		if (this->tracker->IsTsnValid(offset))
		{
			this->tracker->Observe(offset, false);
		}
	}

	EXPECT_EQ(this->tracker->GetAdditionalTsnBlocks().Size(), DataTracker::MaxAdditionalTsnBlocks);

	// Filling a gap, extending a block and moving the cumulative ack are still taken.
	const uint32_t inBlock = 2u * (DataTracker::MaxAdditionalTsnBlocks + 10u);

	EXPECT_TRUE(this->tracker->IsTsnValid(inBlock - 1u));
	EXPECT_TRUE(this->tracker->IsTsnValid(inBlock + 1u));
	EXPECT_TRUE(this->tracker->IsTsnValid(1u));
	// Not next to the cumulative ack of 0 or to a block, so it would need a new one; the same goes
	// for inBlock + 3.
	EXPECT_FALSE(this->tracker->IsTsnValid(2u));
	EXPECT_FALSE(this->tracker->IsTsnValid(inBlock + 3u));
}
