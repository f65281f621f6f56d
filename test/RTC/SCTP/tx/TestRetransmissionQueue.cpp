/*
 * Tests the sending side from queued messages to acknowledged TSNs, plus the retransmission
 * timeout and the error counter on their own. Queue() fills the send queue, Send() draws one
 * packet's chunks as far as the congestion and peer windows allow, and Sack() feeds back a SACK
 * built in a packet. Create() has to come before Send() and Sack(), because it makes the T3 timer
 * and the retransmission queue. Time comes from a manual clock, so RTT values are exact.
 */
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/tx/RetransmissionErrorCounter.hpp"
#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "RTC/SCTP/tx/RetransmissionTimeout.hpp"
#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/SCTP/RecordingListener.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
	using namespace RTC::SCTP;
	using GapAckBlock = SackChunk::GapAckBlock;

	// InitialTsn - 1 as a cumulative ack acknowledges nothing.
	constexpr uint32_t InitialTsn{ 100u };

	// Listens to both the retransmission queue and the T3 timer, and keeps what the queue reports.
	class QueueListener : public RetransmissionQueue::Listener,
	                      public BackoffTimerHandleInterface::Listener
	{
	 public:
		void OnRetransmissionQueueNewRttMs(uint64_t rttMs) override
		{
			this->rtts.push_back(rttMs);
		}
		void OnRetransmissionQueueClearRetransmissionCounter() override
		{
			++this->clears;
		}
		// Does nothing on expiry: the T3 test calls the queue's handler directly.
		void OnBackoffTimer(
		  BackoffTimerHandleInterface* /*timer*/, uint64_t& /*baseTimeoutMs*/, bool& /*stop*/) override
		{
		}

		std::vector<uint64_t> rtts;
		size_t clears{ 0u };
	};

	class RetransmissionQueueTest : public ::testing::Test
	{
	 protected:
		// Takes the window the peer starts with, which is the limit until a SACK brings another.
		void Create(size_t peerWindow, bool partialReliability = false)
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

			timerOptions.listener      = &this->listener;
			timerOptions.label         = "sctp-t3-rtx";
			timerOptions.baseTimeoutMs = 500u;

			// The timer is made first because the queue is given a plain pointer to it.
			this->t3.reset(this->shared.CreateBackoffTimer(timerOptions));
			this->queue = std::make_unique<RetransmissionQueue>(
			  &this->listener,
			  this->associationListener,
			  InitialTsn,
			  peerWindow,
			  this->sendQueue,
			  this->t3.get(),
			  this->options,
			  partialReliability,
			  false);
		}

		// Only adds to the send queue; TSNs are assigned when Send() draws the chunks.
		void Queue(size_t length, size_t count = 1u)
		{
			for (size_t i = 0; i < count; ++i)
			{
				this->sendQueue.AddMessage(
				  this->shared.GetTimeMs(), { 1u, 51u, std::vector<uint8_t>(length, 1u) }, {});
			}
		}

		// Returns the TSNs for a single packet, or none when the windows are closed or nothing
		// waits. Call it repeatedly to send a whole flight.
		std::vector<uint32_t> Send(size_t maxLength = 1188u)
		{
			std::vector<uint32_t> tsns;

			for (const auto& chunk : this->queue->GetChunksToSend(this->shared.GetTimeMs(), maxLength))
			{
				tsns.push_back(chunk.tsn);
			}

			return tsns;
		}

		// Returns whether the queue accepted the SACK. Block offsets count from the cumulative
		// ack, and the default window is large enough to leave the congestion window as the limit.
		bool Sack(
		  uint32_t cumulativeTsnAck, const std::vector<GapAckBlock>& blocks, uint32_t window = 100000u)
		{
			uint8_t buffer[1200];
			std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
			auto* sack = packet->BuildChunkInPlace<SackChunk>();

			sack->SetCumulativeTsnAck(cumulativeTsnAck);
			sack->SetAdvertisedReceiverWindowCredit(window);

			for (const auto& block : blocks)
			{
				sack->AddGapAckBlock(block.start, block.end);
			}

			// Comes after the last block, once the chunk has its final content.
			sack->Consolidate();

			return this->queue->HandleReceivedSackChunk(this->shared.GetTimeMs(), *sack);
		}

		ManualShared shared;
		QueueListener listener;
		SctpTest::RecordingListener associationListener;
		SctpOptions options;
		RoundRobinSendQueue sendQueue{ this->associationListener, 1191u, 256u, 0u, 1800000u };
		// Declared before the queue, so it is destroyed after it and the queue's pointer to it
		// stays valid.
		std::unique_ptr<BackoffTimerHandleInterface> t3;
		std::unique_ptr<RetransmissionQueue> queue;
	};
} // namespace

TEST_F(RetransmissionQueueTest, FillsAPacketWithinTheWindows)
{
	Create(100000u);

	// Ten times 1191, the MTU that the window tests below count with.
	EXPECT_EQ(this->queue->GetCwnd(), 11910u);

	Queue(5000u);

	const auto& chunks = this->queue->GetChunksToSend(this->shared.GetTimeMs(), 1188u);

	ASSERT_EQ(chunks.size(), 1u);
	EXPECT_EQ(chunks[0].tsn, InitialTsn);
	// The message is larger than a packet, so its first fragment takes all the room left by the
	// 16-byte DATA header.
	EXPECT_EQ(chunks[0].data->GetPayloadLength(), 1188u - 16u);
	EXPECT_TRUE(this->t3->IsRunning());
}

TEST_F(RetransmissionQueueTest, WithNothingOutstandingOnePacketLeavesIntoAClosedWindow)
{
	Create(0u);
	// Each message takes 100 + 16 = 116 bytes, so ten use 1160 of the 1188. The remaining 28 hold
	// a header and the first 12 bytes of the eleventh.
	Queue(100u, 20u);

	// A full packet of new data (ten messages and a piece of the next), then nothing until the
	// peer opens its window.
	EXPECT_EQ(Send().size(), 11u);
	EXPECT_EQ(this->queue->GetRwnd(), 0u);
	// Chunks are outstanding now, so the allowance for one packet no longer applies.
	EXPECT_TRUE(Send().empty());
}

TEST_F(RetransmissionQueueTest, IgnoresOldAndInconsistentSacks)
{
	Create(100000u);
	Queue(100u, 5u);
	ASSERT_EQ(Send().size(), 5u);

	EXPECT_TRUE(Sack(InitialTsn + 1u, {}));
	// Behind the cumulative ack, beyond the highest TSN sent, a block ending beyond it.
	EXPECT_FALSE(Sack(InitialTsn, {}));
	// TSNs 100 to 104 were sent, and this acks 105.
	EXPECT_FALSE(Sack(InitialTsn + 5u, {}));
	// From 101, the block 2 to 4 covers 103 to 105, one past the last TSN sent. Ending it at 3
	// makes it valid, and an unchanged cumulative ack is no reason to refuse it.
	EXPECT_FALSE(Sack(InitialTsn + 1u, { { 2u, 4u } }));
	EXPECT_TRUE(Sack(InitialTsn + 1u, { { 2u, 3u } }));
}

TEST_F(RetransmissionQueueTest, HalvesTheWindowOncePerRecovery)
{
	Create(1000000u);
	Queue(1000u, 40u);

	// Open cwnd first: one flight acked.
	std::vector<uint32_t> sent;

	// Sends packet after packet until the congestion window is full, since the peer window is far
	// larger.
	for (auto tsns = Send(); !tsns.empty(); tsns = Send())
	{
		sent.insert(sent.end(), tsns.begin(), tsns.end());
	}

	// The SACKs below name TSNs up to 106, and those must have been sent or the SACKs would be
	// refused.
	ASSERT_GE(sent.size(), 8u);

	const size_t cwnd = this->queue->GetCwnd();

	// TSN 100 lost: three SACKs with growing blocks.
	for (uint16_t end = 1u; end <= 3u; ++end)
	{
		// The block grows from TSN 101 to 101-103, so each SACK acks one more chunk and reports
		// TSN 100 missing once more.
		ASSERT_TRUE(Sack(InitialTsn - 1u, { { 2u, static_cast<uint16_t>(end + 1u) } }));
	}

	EXPECT_TRUE(this->queue->IsInFastRecovery());
	// Half the window, but at least four MTUs: 11910 / 2 = 5955, which is above 4764.
	EXPECT_EQ(this->queue->GetCwnd(), std::max<size_t>(cwnd / 2u, 4u * 1191u));
	EXPECT_TRUE(this->queue->HasDataToBeFastRetransmitted());

	const size_t halved = this->queue->GetCwnd();

	// Takes the lost chunk for resending while recovery goes on.
	EXPECT_FALSE(this->queue->GetChunksForFastRetransmit(1188u).empty());

	// Another loss before the exit point: no second halving.
	for (uint16_t end = 4u; end <= 6u; ++end)
	{
		ASSERT_TRUE(Sack(InitialTsn - 1u, { { 2u, 4u }, { 6u, static_cast<uint16_t>(end + 1u) } }));
	}

	EXPECT_EQ(this->queue->GetCwnd(), halved);

	// The cumulative ack reaches the exit point: out of recovery.
	ASSERT_TRUE(Sack(sent.back(), {}));
	// The last TSN sent is acked, so nothing from before the loss is still open.
	EXPECT_FALSE(this->queue->IsInFastRecovery());
}

TEST_F(RetransmissionQueueTest, T3ExpiryShrinksTheWindowToOneMtuAndResendsFirst)
{
	Create(1000000u);
	Queue(1000u, 12u);

	const auto first = Send();

	// If this were empty, the comparison with the resent chunks would prove nothing.
	ASSERT_FALSE(first.empty());

	this->queue->HandleT3RtxTimerExpiry();

	EXPECT_EQ(this->queue->GetCwnd(), 1191u);
	EXPECT_TRUE(this->queue->HasDataToBeRetransmitted());
	// Before any new data: what was lost, one MTU's worth (the first packet's chunks).
	EXPECT_EQ(Send(), first);
	EXPECT_EQ(this->queue->GetRtxPacketsCount(), 1u);
}

TEST_F(RetransmissionQueueTest, RttSamplesOnlyFromSacksWithoutBlocks)
{
	Create(100000u);
	Queue(100u, 3u);
	ASSERT_EQ(Send().size(), 3u);

	this->shared.AdvanceTimeMs(40u);
	ASSERT_TRUE(Sack(InitialTsn, { { 2u, 2u } }));
	EXPECT_TRUE(this->listener.rtts.empty());
	// TSN 102 was already acked by the block, so TSN 101 is the newly acked one, 40 ms after it
	// was sent. The list holds this one sample, so the first SACK added none.
	ASSERT_TRUE(Sack(InitialTsn + 2u, {}));
	EXPECT_EQ(this->listener.rtts, (std::vector<uint64_t>{ 40u }));
	EXPECT_GE(this->listener.clears, 1u);
	// Nothing outstanding any more: T3 stopped.
	EXPECT_FALSE(this->t3->IsRunning());
}

TEST(RetransmissionTimeout, FollowsRttSamplesWithinItsBounds)
{
	SctpOptions options;

	RetransmissionTimeout rto(options);

	// The starting value, used until the first valid sample.
	EXPECT_EQ(rto.GetRtoMs(), 500u);

	// 0 and above the maximum are ignored.
	rto.AddRttSampleMs(0u);
	rto.AddRttSampleMs(options.maxRttMs + 1u);
	EXPECT_EQ(rto.GetRtoMs(), 500u);

	// 100 + 4 * 50 = 300, raised to the minimum of 400.
	rto.AddRttSampleMs(100u);
	// The first sample becomes srtt as it is, and half of it, 50, becomes rttvar.
	EXPECT_EQ(rto.GetSrttMs(), 100u);
	EXPECT_EQ(rto.GetRtoMs(), 400u);

	// Enough equal samples to bring srtt within the tolerance of 2 checked below and rttvar down
	// to its floor.
	for (int i = 0; i < 50; ++i)
	{
		rto.AddRttSampleMs(1000u);
	}

	// srtt near 1000 and rttvar floored at 27: 1000 + 108.
	EXPECT_NEAR(static_cast<double>(rto.GetRtoMs()), 1108.0, 2.0);
}

TEST(RetransmissionErrorCounter, CountsAgainstTheLimit)
{
	SctpOptions options;

	options.maxRetransmissions = 10u;

	RetransmissionErrorCounter counter(options);

	for (int i = 0; i < 10; ++i)
	{
		EXPECT_TRUE(counter.Increment("test"));
	}

	// Ten failures are allowed, and the eleventh goes over the limit.
	EXPECT_FALSE(counter.Increment("test"));
	EXPECT_TRUE(counter.IsExhausted());
	// Clearing makes the counter usable again after it was exhausted.
	counter.Clear();
	EXPECT_FALSE(counter.IsExhausted());

	// With a limit of 0 the very first failure is too many.
	options.maxRetransmissions = 0u;

	RetransmissionErrorCounter zero(options);

	EXPECT_FALSE(zero.Increment("test"));

	// An empty limit means no limit at all, which is different from 0.
	options.maxRetransmissions.reset();

	RetransmissionErrorCounter unlimited(options);

	for (int i = 0; i < 1000; ++i)
	{
		ASSERT_TRUE(unlimited.Increment("test"));
	}
}
