// Turns arriving TSNs into a cumulative ack point plus a sorted list of blocks above it, and
// decides when that record goes out as a SACK. A TSN is checked with IsTsnValid, then recorded by
// Observe, which moves the ack point, adds to the blocks or notes a duplicate; OnPacketEnd closes
// the packet and may start the delay timer. ShouldSendAck then consumes the pending ack state, and
// BuildSack writes the chunk from the same fields. Between calls the first block starts at least
// two above the ack point, because a block that touches it is folded in at once.
#define QV_CLASS "RTC::SCTP::DataTracker"

#include "RTC/SCTP/rx/DataTracker.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace SCTP
	{
		/* DataTracker::AdditionalTsnBlocks. */

		bool DataTracker::AdditionalTsnBlocks::Add(int64_t tsn)
		{
			// The first block whose last TSN + 1 is at or above the TSN.
			auto it = std::lower_bound(
			  this->blocks.begin(),
			  this->blocks.end(),
			  tsn,
			  [](const TsnRange& block, int64_t value) { return block.last + 1 < value; });

			// Beyond the last block and not touching it. With a single block 5-7, TSN 9 ends up
			// here, while TSN 8 still finds the block, as 7 + 1 is not below 8.
			if (it == this->blocks.end())
			{
				this->blocks.push_back({ tsn, tsn });

				return true;
			}

			if (tsn >= it->first && tsn <= it->last)
			{
				return false;
			}

			if (tsn == it->last + 1)
			{
				it->last = tsn;

				auto next = std::next(it);

				// The TSN may have closed the gap to the next block, and the two must then become
				// one: with 5-7 and 9-10, adding 8 first gives 5-8, then 5-10.
				if (next != this->blocks.end() && next->first == tsn + 1)
				{
					it->last = next->last;
					this->blocks.erase(next);
				}

				return true;
			}

			// No merge with the block before is needed: the search passed over it, so its last TSN
			// + 1 is below this TSN.
			if (tsn == it->first - 1)
			{
				it->first = tsn;

				return true;
			}

			this->blocks.insert(it, { tsn, tsn });

			return true;
		}

		// Runs the same search as Add and is true just where Add would insert a range of its own.
		// The two must stay in step, or IsTsnValid would let the list grow past its cap.
		bool DataTracker::AdditionalTsnBlocks::WouldAddBlock(int64_t tsn) const
		{
			auto it = std::lower_bound(
			  this->blocks.begin(),
			  this->blocks.end(),
			  tsn,
			  [](const TsnRange& block, int64_t value) { return block.last + 1 < value; });

			return it == this->blocks.end() || tsn < it->first - 1;
		}

		void DataTracker::AdditionalTsnBlocks::EraseTo(int64_t tsn)
		{
			auto it = std::find_if(
			  this->blocks.begin(),
			  this->blocks.end(),
			  [tsn](const TsnRange& block) { return block.last > tsn; });

			this->blocks.erase(this->blocks.begin(), it);

			// The blocks left all end above the TSN, so only the first can still straddle it:
			// 12-15 with TSN 13 becomes 14-15.
			if (!this->blocks.empty() && this->blocks.front().first <= tsn)
			{
				this->blocks.front().first = tsn + 1;
			}
		}

		void DataTracker::AdditionalTsnBlocks::PopFront()
		{
			QV_ASSERT(!this->blocks.empty(), "no blocks");

			this->blocks.erase(this->blocks.begin());
		}

		/* DataTracker. */

		DataTracker::DataTracker(BackoffTimerHandleInterface* delayedAckTimer_, uint32_t peerInitialTsn)
		    : delayedAckTimer(delayedAckTimer_),
		      lastCumulativeAckedTsn(Types::UnwrapTsnBefore(this->tsnUnwrapper, peerInitialTsn))
		{
			// Reserved to the cap that AddDuplicateTsn keeps to, so noting a duplicate does not
			// reallocate.
			this->duplicateTsns.reserve(MaxDuplicateTsnReported);
		}

		bool DataTracker::IsTsnValid(uint32_t tsn) const
		{
			// Peeks instead of unwrapping, so that a refused TSN leaves the unwrapper where it
			// was.
			const int64_t unwrapped = this->tsnUnwrapper.PeekUnwrap(tsn);
			const int64_t distance  = unwrapped > this->lastCumulativeAckedTsn
			                            ? unwrapped - this->lastCumulativeAckedTsn
			                            : this->lastCumulativeAckedTsn - unwrapped;

			if (distance > MaxAcceptedOutstandingFragments)
			{
				return false;
			}

			// With the blocks at their cap, a TSN that would open one more is refused (the peer
			// sends it again); one that fills or extends a block, or moves the cumulative ack
			// point, is always taken.
			return this->additionalTsnBlocks.Size() < MaxAdditionalTsnBlocks ||
			       unwrapped <= this->lastCumulativeAckedTsn + 1 ||
			       !this->additionalTsnBlocks.WouldAddBlock(unwrapped);
		}

		bool DataTracker::WillIncreaseCumAckTsn(uint32_t tsn) const
		{
			return this->tsnUnwrapper.PeekUnwrap(tsn) == this->lastCumulativeAckedTsn + 1;
		}

		bool DataTracker::Observe(uint32_t tsn, bool immediateAck)
		{
			const int64_t unwrapped = this->tsnUnwrapper.Unwrap(tsn);
			bool isNew{ true };

			QV_ASSERT(
			  unwrapped - this->lastCumulativeAckedTsn <= MaxAcceptedOutstandingFragments &&
			    this->lastCumulativeAckedTsn - unwrapped <= MaxAcceptedOutstandingFragments,
			  "Types::UnwrappedTsn::Difference(unwrappedTsn, this->lastCumulativeAckedTsn) > "
			  "DataTracker::MaxAcceptedOutstandingFragments");

			// A duplicate is answered without delay, since the peer may have sent it again for
			// want of a SACK.
			if (unwrapped <= this->lastCumulativeAckedTsn)
			{
				AddDuplicateTsn(tsn);
				SetAckState(SackTiming::IMMEDIATE);

				isNew = false;
			}
			else if (unwrapped == this->lastCumulativeAckedTsn + 1)
			{
				this->lastCumulativeAckedTsn = unwrapped;

				// The new ack point may now touch the first block. Checking one block is enough,
				// as blocks never touch each other: from ack point 10 with blocks 12-14 and 16-17,
				// TSN 11 moves it to 14 and 16-17 stays.
				if (
				  !this->additionalTsnBlocks.Empty() &&
				  this->additionalTsnBlocks.Front().first == this->lastCumulativeAckedTsn + 1)
				{
					this->lastCumulativeAckedTsn = this->additionalTsnBlocks.Front().last;
					this->additionalTsnBlocks.PopFront();
				}
			}
			else if (!this->additionalTsnBlocks.Add(unwrapped))
			{
				AddDuplicateTsn(tsn);
				SetAckState(SackTiming::IMMEDIATE);

				isNew = false;
			}

			UpdateAckState(immediateAck);

			return isNew;
		}

		// Runs for each observed chunk, while the delay counts packets. Chunks of one packet leave
		// DELAY_PENDING, OnPacketEnd turns that into DELAYED, and a chunk of the next packet then
		// finds DELAYED and asks for a SACK at once. Several chunks in one packet thus count once.
		void DataTracker::UpdateAckState(bool immediateAck)
		{
			// A gap is reported at once (RFC 9260 section 6.7).
			if (!this->additionalTsnBlocks.Empty() || immediateAck)
			{
				SetAckState(SackTiming::IMMEDIATE);
			}

			if (!this->seenPacket)
			{
				this->seenPacket = true;

				SetAckState(SackTiming::IMMEDIATE);
			}

			// At least every second packet is acked (RFC 9260 section 6.2).
			if (this->ackState == SackTiming::IDLE)
			{
				this->ackState = SackTiming::DELAY_PENDING;
			}
			else if (this->ackState == SackTiming::DELAYED)
			{
				SetAckState(SackTiming::IMMEDIATE);
			}
		}

		// Inserting at the lower bound keeps the list sorted and free of repeats. Once it is full,
		// further duplicates go unreported until BuildSack empties it.
		void DataTracker::AddDuplicateTsn(uint32_t tsn)
		{
			if (this->duplicateTsns.size() >= MaxDuplicateTsnReported)
			{
				return;
			}

			auto it = std::lower_bound(this->duplicateTsns.begin(), this->duplicateTsns.end(), tsn);

			if (it == this->duplicateTsns.end() || *it != tsn)
			{
				this->duplicateTsns.insert(it, tsn);
			}
		}

		void DataTracker::SetAckState(SackTiming newState)
		{
			if (newState == SackTiming::IMMEDIATE)
			{
				if (this->ackState == SackTiming::IMMEDIATE)
				{
					return;
				}

				if (this->ackState == SackTiming::DELAYED)
				{
					this->delayedAckTimer->Stop();
				}
			}

			this->ackState = newState;
		}

		void DataTracker::OnPacketEnd()
		{
			if (this->ackState == SackTiming::DELAY_PENDING)
			{
				this->delayedAckTimer->Start();
				this->ackState = SackTiming::DELAYED;
			}
		}

		bool DataTracker::HandleForwardTsn(uint32_t newCumulativeTsn)
		{
			const int64_t unwrapped = this->tsnUnwrapper.Unwrap(newCumulativeTsn);

			if (unwrapped <= this->lastCumulativeAckedTsn)
			{
				// The peer may have missed a SACK (RFC 3758 section 3.6).
				SetAckState(SackTiming::IMMEDIATE);

				return false;
			}

			// TSNs up to the new point count as received even if they never came. EraseTo may
			// leave a block that starts just above the point, which is then folded in: 12-15 with
			// a new point of 13 is cut to 14-15 and the point ends at 15.
			this->lastCumulativeAckedTsn = unwrapped;
			this->additionalTsnBlocks.EraseTo(unwrapped);

			if (
			  !this->additionalTsnBlocks.Empty() &&
			  this->additionalTsnBlocks.Front().first == this->lastCumulativeAckedTsn + 1)
			{
				this->lastCumulativeAckedTsn = this->additionalTsnBlocks.Front().last;
				this->additionalTsnBlocks.PopFront();
			}

			if (this->ackState == SackTiming::IDLE)
			{
				this->ackState = SackTiming::DELAY_PENDING;
			}
			else if (this->ackState == SackTiming::DELAYED)
			{
				SetAckState(SackTiming::IMMEDIATE);
			}

			return true;
		}

		// Answers and consumes in one call: true puts the state back to IDLE, so the caller must
		// then send the SACK. With alsoIfDelayed a waiting ack is taken along and its timer
		// stopped.
		bool DataTracker::ShouldSendAck(bool alsoIfDelayed)
		{
			if (
			  this->ackState == SackTiming::IMMEDIATE ||
			  (alsoIfDelayed &&
			   (this->ackState == SackTiming::DELAY_PENDING || this->ackState == SackTiming::DELAYED)))
			{
				if (this->ackState == SackTiming::DELAYED)
				{
					this->delayedAckTimer->Stop();
				}

				this->ackState = SackTiming::IDLE;

				return true;
			}

			return false;
		}

		void DataTracker::OnDelayedAckTimerExpired()
		{
			SetAckState(SackTiming::IMMEDIATE);
		}

		void DataTracker::RequestImmediateSack()
		{
			this->ackState = SackTiming::IMMEDIATE;
		}

		void DataTracker::BuildSack(Packet& packet, uint32_t advertisedReceiverWindowCredit)
		{
			auto* sack = packet.BuildChunkInPlace<SackChunk>();

			// The cast drops the unwrapped high bits and gives back the 32-bit TSN of the wire.
			sack->SetCumulativeTsnAck(static_cast<uint32_t>(this->lastCumulativeAckedTsn));
			sack->SetAdvertisedReceiverWindowCredit(advertisedReceiverWindowCredit);

			size_t reported{ 0u };

			for (const auto& block : this->additionalTsnBlocks.GetBlocks())
			{
				// Gap ack blocks are offsets from the cumulative TSN: ack point 10 and block 12-14
				// give 2 and 4.
				const int64_t start = block.first - this->lastCumulativeAckedTsn;
				const int64_t end   = block.last - this->lastCumulativeAckedTsn;

				// Offsets are 16 bits: a block that ends further than that is not reported, so that
				// the peer never takes unreceived TSNs as received. The blocks are in order: the
				// rest end further still.
				if (reported == MaxGapAckBlocksReported || end > 65535)
				{
					break;
				}

				sack->AddGapAckBlock(static_cast<uint16_t>(start), static_cast<uint16_t>(end));
				++reported;
			}

			for (const uint32_t tsn : this->duplicateTsns)
			{
				sack->AddDuplicateTsn(tsn);
			}

			// Each noted duplicate is reported in one SACK only.
			this->duplicateTsns.clear();
			sack->Consolidate();
		}
	} // namespace SCTP
} // namespace RTC
