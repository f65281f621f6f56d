// Keeps each chunk from the moment it gets its TSN until the cumulative ack passes it, in a queue
// that grows at the back and shrinks at the front, so a position follows from the TSN. A SACK acks
// chunks and counts misses for the gaps; a lost chunk is queued for retransmission or, once its
// limit is reached, abandoned with its whole message. Retransmissions are drawn from two TSN sets,
// the fast one first, and abandoned chunks at the front are skipped by a FORWARD-TSN. The
// in-flight counters and both sets have to match the item states when a mutating call ends.
#define QV_CLASS "RTC::SCTP::OutstandingData"

#include "RTC/SCTP/tx/OutstandingData.hpp"
#include "RTC/SCTP/common/BuildFlags.hpp"
#include "RTC/SCTP/common/PayloadPool.hpp"
#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/IForwardTsnChunk.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace RTC
{
	namespace SCTP
	{
		/* OutstandingData::Item. */

		OutstandingData::State OutstandingData::Item::GetState() const
		{
			// The lifecycle outranks the ack state: a chunk both abandoned and acked reports
			// ABANDONED, and the ack state is looked at only while the lifecycle is ACTIVE.
			switch (this->lifecycle)
			{
			case Lifecycle::ABANDONED:
				return State::ABANDONED;
			case Lifecycle::TO_BE_RETRANSMITTED:
				return State::TO_BE_RETRANSMITTED;
			case Lifecycle::ACTIVE:
				break;
			}

			switch (this->ackState)
			{
			case AckState::ACKED:
				return State::ACKED;
			case AckState::NACKED:
				return State::NACKED;
			case AckState::UNACKED:
				break;
			}

			return State::IN_FLIGHT;
		}

		/* OutstandingData. */

		OutstandingData::OutstandingData(
		  size_t dataChunkHeaderSize_, int64_t lastCumulativeTsnAck_, DiscardCallback discardCallback_)
		    : dataChunkHeaderSize(dataChunkHeaderSize_), lastCumulativeTsnAck(lastCumulativeTsnAck_),
		      discardCallback(std::move(discardCallback_))
		{
		}

		// Chunks that were never acked still own payloads, which go back to the pool here.
		OutstandingData::~OutstandingData()
		{
			while (!this->items.empty())
			{
				PayloadPool::Release(std::move(this->items.front().data).ReleasePayload());
				this->items.pop_front();
			}
		}

		const OutstandingData::Item& OutstandingData::GetItem(int64_t tsn) const
		{
			QV_ASSERT(
			  tsn > this->lastCumulativeTsnAck && tsn < GetNextTsn(),
			  "tsn %lld is not outstanding",
			  static_cast<long long>(tsn));

			// The front item has the TSN right after the cumulative ack: with lastCumulativeTsnAck
			// 100, TSN 103 is at index 2.
			return this->items[static_cast<size_t>(tsn - this->lastCumulativeTsnAck - 1)];
		}

		OutstandingData::Item& OutstandingData::GetMutableItem(int64_t tsn)
		{
			// The cast is legal because this object is not const; going through GetItem() keeps
			// its range assertion.
			return const_cast<Item&>(std::as_const(*this).GetItem(tsn));
		}

		// Must be paired with RemoveFromInFlight(), while the item still has its payload, since
		// both derive the sizes from it.
		void OutstandingData::AddToInFlight(const Item& item)
		{
			this->unackedPayloadBytes += item.data.GetPayloadLength();
			this->unackedPacketBytes += GetPaddedChunkSize(item.data);
			++this->unackedItems;
		}

		// The counters are unsigned, so taking an item out twice would wrap them. Callers check
		// the item's state first or change it right after.
		void OutstandingData::RemoveFromInFlight(const Item& item)
		{
			this->unackedPayloadBytes -= item.data.GetPayloadLength();
			this->unackedPacketBytes -= GetPaddedChunkSize(item.data);
			--this->unackedItems;
		}

		// A message already expired when its chunk is produced gives no TSN back, yet the TSN is
		// used up: the item stays as abandoned until a FORWARD-TSN has moved the peer past it.
		// Expiry at exactly timeSentMs counts as expired.
		std::optional<int64_t> OutstandingData::Insert(
		  uint32_t outgoingMessageId,
		  UserData&& data,
		  uint64_t timeSentMs,
		  uint16_t maxRetransmissions,
		  uint64_t expiresAtMs,
		  std::optional<uint64_t> lifecycleId)
		{
			const int64_t tsn = GetNextTsn();
			auto& item        = this->items.emplace_back(
        outgoingMessageId,
        std::move(data),
        timeSentMs,
        maxRetransmissions,
        expiresAtMs,
        lifecycleId);

			// Counted even when the chunk expires just below, because MarkAbandoned() takes it out
			// again.
			AddToInFlight(item);

			if (expiresAtMs != Types::ExpiresAtMsInfinite && expiresAtMs <= timeSentMs)
			{
				QV_WARN_TAG(
				  sctp,
				  "marking freshly produced chunk %u and message %u as expired",
				  static_cast<uint32_t>(tsn),
				  item.data.GetMessageId());

				AbandonAllFor(tsn);
				AssertIsConsistent();

				return std::nullopt;
			}

			AssertIsConsistent();

			return tsn;
		}

		// With cumulativeTsnAck 100 and blocks 3-5 and 8-9, items up to 100 are removed, 103-105
		// and 108-109 become acked, and 101, 102, 106 and 107 take a miss indication if they are
		// not acked yet. The acks have to be complete first, because the limit of the second pass
		// is taken from highestTsnAcked.
		OutstandingData::AckInfo OutstandingData::HandleSack(
		  int64_t cumulativeTsnAck,
		  std::span<const SackChunk::GapAckBlock> gapAckBlocks,
		  bool inFastRecovery)
		{
			AckInfo ackInfo;
			const int64_t previousCumulativeTsnAck = this->lastCumulativeTsnAck;

			ackInfo.highestTsnAcked = cumulativeTsnAck;

			RemoveAcked(cumulativeTsnAck, ackInfo);

			// Gap ack blocks, clipped to what is outstanding.
			for (const auto& block : gapAckBlocks)
			{
				// Block offsets count from the cumulative ack. Without the clipping, a block
				// reaching outside the queue would trip the assertion in GetItem().
				const int64_t first =
				  std::max(cumulativeTsnAck + block.start, this->lastCumulativeTsnAck + 1);
				const int64_t last = std::min(cumulativeTsnAck + block.end, GetNextTsn() - 1);

				for (int64_t tsn = first; tsn <= last; ++tsn)
				{
					AckChunk(tsn, GetMutableItem(tsn), ackInfo);
				}

				// Acked before or now: a SACK repeating the same block is one more miss
				// indication for the TSNs below it.
				if (first <= last)
				{
					ackInfo.highestTsnAcked = std::max(ackInfo.highestTsnAcked, last);
				}
			}

			// Miss indications (RFC 9260 section 7.2.4), for the TSNs between the blocks. In fast
			// recovery, once the cumulative ack moves, only up to the end of the last block.
			int64_t limit = ackInfo.highestTsnAcked;

			if (inFastRecovery && cumulativeTsnAck > previousCumulativeTsnAck)
			{
				limit =
				  gapAckBlocks.empty() ? cumulativeTsnAck : cumulativeTsnAck + gapAckBlocks.back().end;
			}

			limit = std::min(limit, GetNextTsn() - 1);

			int64_t previousEnd = cumulativeTsnAck;

			for (const auto& block : gapAckBlocks)
			{
				const int64_t first = std::max(previousEnd + 1, this->lastCumulativeTsnAck + 1);
				const int64_t last  = std::min(cumulativeTsnAck + block.start - 1, limit);

				for (int64_t tsn = first; tsn <= last; ++tsn)
				{
					// During fast recovery a loss goes to the ordinary set instead of the fast
					// one. NackItem() may append a placeholder, but limit was fixed before this
					// pass, so the pass does not run into it.
					if (NackItem(tsn, GetMutableItem(tsn), false, !inFastRecovery))
					{
						ackInfo.hasPacketLoss = true;
					}
				}

				previousEnd = cumulativeTsnAck + block.end;
			}

			AssertIsConsistent();

			return ackInfo;
		}

		void OutstandingData::RemoveAcked(int64_t cumulativeTsnAck, AckInfo& ackInfo)
		{
			while (!this->items.empty() && this->lastCumulativeTsnAck < cumulativeTsnAck)
			{
				const int64_t tsn = this->lastCumulativeTsnAck + 1;
				auto& item        = this->items.front();

				// Has to come before the payload is released: the sizes taken off the in-flight
				// counters are read from it.
				AckChunk(tsn, item, ackInfo);

				if (item.lifecycleId.has_value())
				{
					// A lifecycle identifier is carried by the end fragment only, so a message is
					// reported once, when its last chunk leaves the queue.
					QV_ASSERT(item.data.IsEnd(), "item.data.IsEnd() should return true");

					if (item.IsAbandoned())
					{
						ackInfo.abandonedLifecycleIds.push_back(item.lifecycleId.value());
					}
					else
					{
						ackInfo.ackedLifecycleIds.push_back(item.lifecycleId.value());
					}
				}

				PayloadPool::Release(std::move(item.data).ReleasePayload());
				this->items.pop_front();
				this->lastCumulativeTsnAck = tsn;
			}

			// A breakpoint at the next TSN has done its work, since everything before it is acked.
			// After an ack of 104, the one at 105 goes; left in place, it would hold
			// GetForwardTsnLimit() at 104.
			this->streamResetBreakpoints.erase(
			  this->streamResetBreakpoints.begin(),
			  this->streamResetBreakpoints.upper_bound(cumulativeTsnAck + 1));
		}

		// Works for a chunk in any state and counts its bytes once: a chunk acked earlier by a gap
		// block returns at the top when the cumulative ack reaches it.
		void OutstandingData::AckChunk(int64_t tsn, Item& item, AckInfo& ackInfo)
		{
			if (item.IsAcked())
			{
				return;
			}

			ackInfo.bytesAcked += GetPaddedChunkSize(item.data);

			if (item.IsInFlight())
			{
				RemoveFromInFlight(item);
			}

			if (item.IsToBeRetransmitted())
			{
				// A SACK that acks a chunk before its fast retransmission was taken finds it there.
				this->toBeRetransmitted.erase(tsn);
				this->toBeFastRetransmitted.erase(tsn);
			}

			// An ack does not revive an abandoned chunk. It stays abandoned so that the
			// FORWARD-TSN can still cover it.
			if (!item.IsAbandoned())
			{
				item.lifecycle = Item::Lifecycle::ACTIVE;
			}

			item.ackState           = Item::AckState::ACKED;
			ackInfo.highestTsnAcked = std::max(ackInfo.highestTsnAcked, tsn);
		}

		// Returns true when the chunk was newly declared lost, whether it will be retransmitted or
		// its message was abandoned. With maxRetransmissions 1, the first loss finds 0 < 1 and
		// retransmits, the second finds 1 < 1 false and abandons; with 0, the first loss abandons.
		bool OutstandingData::NackItem(int64_t tsn, Item& item, bool retransmitNow, bool fastRetransmit)
		{
			if (item.IsAcked())
			{
				return false;
			}

			item.ackState = Item::AckState::NACKED;

			// Stops at 255, as a wrap to 0 would make a chunk missed many times look fresh.
			if (item.nackCount < std::numeric_limits<uint8_t>::max())
			{
				++item.nackCount;
			}

			// Chunks already waiting for retransmission or abandoned left the in-flight counters
			// earlier, so they must not be processed as lost again.
			if (item.lifecycle != Item::Lifecycle::ACTIVE)
			{
				return false;
			}

			if (!retransmitNow && item.nackCount < NumberOfNacksForRetransmission)
			{
				return false;
			}

			// A chunk without a retransmission limit is retransmitted however often it is lost:
			// only the association's error counter ends that.
			if (
			  item.maxRetransmissions == Types::MaxRetransmitsNoLimit ||
			  item.numRetransmissions < item.maxRetransmissions)
			{
				item.lifecycle = Item::Lifecycle::TO_BE_RETRANSMITTED;
				RemoveFromInFlight(item);

				if (fastRetransmit)
				{
					this->toBeFastRetransmitted.insert(tsn);
				}
				else
				{
					this->toBeRetransmitted.insert(tsn);
				}

				QV_DEBUG_TAG(sctp, "tsn %u marked for retransmission", static_cast<uint32_t>(tsn));

				return true;
			}

			RemoveFromInFlight(item);
			// Still in flight for AbandonAllFor(), which must not take it out twice.
			item.lifecycle = Item::Lifecycle::ABANDONED;

			QV_DEBUG_TAG(sctp, "tsn %u nacked, resulted in abandoning", static_cast<uint32_t>(tsn));

			// The item must not be used after this call, which may append to the queue.
			AbandonAllFor(tsn);

			return true;
		}

		// Takes the chunk out of whatever still refers to it, the retransmission sets or the
		// in-flight counters, before the lifecycle changes, because the checks depend on the old
		// state.
		void OutstandingData::MarkAbandoned(int64_t tsn, Item& item)
		{
			if (item.IsAbandoned())
			{
				return;
			}

			QV_WARN_TAG(sctp, "marking chunk %u as abandoned", static_cast<uint32_t>(tsn));

			if (item.IsToBeRetransmitted())
			{
				this->toBeFastRetransmitted.erase(tsn);
				this->toBeRetransmitted.erase(tsn);
			}

			if (item.IsInFlight())
			{
				RemoveFromInFlight(item);
			}

			item.lifecycle = Item::Lifecycle::ABANDONED;
		}

		// Gives up a whole message, since the receiver cannot use part of one. Fragments already
		// sent are marked through the two walks, unsent ones are discarded through the callback.
		// Appending the placeholder comes before the forward walk, so that the walk finds an end
		// fragment and marks it too.
		void OutstandingData::AbandonAllFor(int64_t tsn)
		{
			// Copied: appending the placeholder may move the items.
			const Item& abandoned            = GetMutableItem(tsn);
			const uint16_t streamId          = abandoned.data.GetStreamId();
			const uint32_t outgoingMessageId = abandoned.outgoingMessageId;
			const uint16_t ssn               = abandoned.data.GetStreamSequenceNumber();
			const uint32_t mid               = abandoned.data.GetMessageId();
			const uint32_t fsn               = abandoned.data.GetFragmentSequenceNumber();
			const uint32_t ppid              = abandoned.data.GetPayloadProtocolId();
			const bool isUnordered           = abandoned.data.IsUnordered();
			const bool isBeginning           = abandoned.data.IsBeginning();
			const bool isEnd                 = abandoned.data.IsEnd();

			// A fully reliable chunk must not get here: without an expiry or a retransmission
			// limit there is no ground for giving it up.
			QV_ASSERT(
			  abandoned.expiresAtMs != Types::ExpiresAtMsInfinite ||
			    abandoned.maxRetransmissions != Types::MaxRetransmitsNoLimit,
			  "item should not have infinite expiration time or its retransmission times shouldn't be "
			  "the maximum");

			// Unsent fragments of the message leave the send queue; an acked, never sent end
			// placeholder lets the FORWARD-TSN skip the whole message.
			if (this->discardCallback(streamId, outgoingMessageId))
			{
				QV_DEBUG_TAG(
				  sctp,
				  "adding unsent end placeholder for message at TSN %u",
				  static_cast<uint32_t>(GetNextTsn()));

				auto& placeholder = this->items.emplace_back(
				  outgoingMessageId,
				  UserData(streamId, ssn, mid, fsn, ppid, {}, false, true, isUnordered),
				  0u,
				  0u,
				  Types::ExpiresAtMsInfinite,
				  std::nullopt);

				// Acked from the start, so it is neither counted in flight nor nacked for
				// retransmission.
				placeholder.ackState = Item::AckState::ACKED;
			}

			// The fragments of one message lie between its beginning and its end fragment: walk
			// from the abandoned one back to the beginning and on to the end, not over all.
			const auto sameMessage = [&](const Item& item) {
				return item.data.GetStreamId() == streamId && item.outgoingMessageId == outgoingMessageId;
			};

			MarkAbandoned(tsn, GetMutableItem(tsn));

			// Chunks of other messages may lie in between, so they are passed over instead of
			// ending the walk. Fragments at or below the cumulative ack have left the queue
			// already.
			for (int64_t t = tsn - 1; !isBeginning && t > this->lastCumulativeTsnAck; --t)
			{
				auto& item = GetMutableItem(t);

				if (sameMessage(item))
				{
					MarkAbandoned(t, item);

					if (item.data.IsBeginning())
					{
						break;
					}
				}
			}

			for (int64_t t = tsn + 1; !isEnd && t < GetNextTsn(); ++t)
			{
				auto& item = GetMutableItem(t);

				if (sameMessage(item))
				{
					MarkAbandoned(t, item);

					if (item.data.IsEnd())
					{
						break;
					}
				}
			}
		}

		// Treats each chunk not yet acked as lost without waiting for the miss count, and sends
		// none of them to the fast set. The bound is read anew on each round, so placeholders
		// appended on the way are visited, but being acked they are skipped.
		void OutstandingData::NackAllUnacked()
		{
			for (int64_t tsn = this->lastCumulativeTsnAck + 1; tsn < GetNextTsn(); ++tsn)
			{
				auto& item = GetMutableItem(tsn);

				if (!item.IsAcked())
				{
					NackItem(tsn, item, true, false);
				}
			}

			AssertIsConsistent();
		}

		// Takes chunks in TSN order and passes over those too large for the space left: with 100
		// bytes left and sizes 120 and 60, the second is taken and the first stays in the set. The
		// loop ends early once not even a chunk header with some payload could fit.
		void OutstandingData::ExtractChunksThatCanFit(
		  TsnSet& set, size_t maxBytes, std::vector<int64_t>& tsns)
		{
			for (auto it = set.begin(); it != set.end() && maxBytes > this->dataChunkHeaderSize;)
			{
				const int64_t tsn = *it;
				auto& item        = GetMutableItem(tsn);

				QV_ASSERT(item.IsToBeRetransmitted(), "item must be to be retransmitted");
				QV_ASSERT(!item.IsAcked(), "item must not be acked");

				const size_t size = GetPaddedChunkSize(item.data);

				if (size > maxBytes)
				{
					++it;

					continue;
				}

				item.lifecycle = Item::Lifecycle::ACTIVE;
				item.ackState  = Item::AckState::UNACKED;
				// Misses are counted afresh for the new transmission, so old ones cannot declare
				// it lost at once.
				item.nackCount = 0u;

				if (item.numRetransmissions < std::numeric_limits<uint16_t>::max())
				{
					++item.numRetransmissions;
				}

				// The chunk left the counters when it was marked lost; now it is in flight again.
				AddToInFlight(item);
				tsns.push_back(tsn);
				maxBytes -= size;
				it = set.erase(it);
			}
		}

		void
		OutstandingData::GetChunksToBeFastRetransmitted(size_t maxBytes, std::vector<int64_t>& tsns)
		{
			ExtractChunksThatCanFit(this->toBeFastRetransmitted, maxBytes, tsns);

			// What did not fit waits as an ordinary retransmission.
			this->toBeRetransmitted.merge(this->toBeFastRetransmitted);
			this->toBeFastRetransmitted.clear();

			AssertIsConsistent();
		}

		// Call GetChunksToBeFastRetransmitted() first when chunks wait in the fast set: it empties
		// that set, which the assertion here relies on.
		void OutstandingData::GetChunksToBeRetransmitted(size_t maxBytes, std::vector<int64_t>& tsns)
		{
			QV_ASSERT(this->toBeFastRetransmitted.empty(), "there are chunks to be fast retransmitted");

			ExtractChunksThatCanFit(this->toBeRetransmitted, maxBytes, tsns);

			AssertIsConsistent();
		}

		// Only chunks reported missing can expire here. The walk ends at the first chunk that is
		// neither abandoned nor nacked and expired, leaving later ones to another call.
		void OutstandingData::ExpireOutstandingChunks(uint64_t nowMs)
		{
			for (int64_t tsn = this->lastCumulativeTsnAck + 1; tsn < GetNextTsn(); ++tsn)
			{
				auto& item = GetMutableItem(tsn);

				// Includes later fragments of a message that this same loop has just abandoned.
				if (item.IsAbandoned())
				{
					continue;
				}

				// A chunk in flight may still be acked by a SACK on its way.
				if (
				  item.ackState != Item::AckState::NACKED ||
				  item.expiresAtMs == Types::ExpiresAtMsInfinite || item.expiresAtMs > nowMs)
				{
					break;
				}

				QV_WARN_TAG(
				  sctp,
				  "marking nacked chunk %u and message %u as expired",
				  static_cast<uint32_t>(tsn),
				  item.data.GetMessageId());

				AbandonAllFor(tsn);
			}

			AssertIsConsistent();
		}

		bool OutstandingData::ShouldSendForwardTsn() const
		{
			return !this->items.empty() && this->items.front().IsAbandoned();
		}

		// The highest TSN a FORWARD-TSN may announce: the run of abandoned chunks at the front,
		// cut before a stream reset breakpoint. With lastCumulativeTsnAck 102, TSNs 103 to 106
		// abandoned and a breakpoint at 105, the result is 104. With nothing to skip it is the
		// cumulative ack itself.
		int64_t OutstandingData::GetForwardTsnLimit() const
		{
			int64_t newCumulativeTsn = this->lastCumulativeTsnAck;

			for (size_t i{ 0u }; i < this->items.size(); ++i)
			{
				if (
				  !this->items[i].IsAbandoned() ||
				  this->streamResetBreakpoints.contains(newCumulativeTsn + 1))
				{
					break;
				}

				++newCumulativeTsn;
			}

			return newCumulativeTsn;
		}

		void OutstandingData::BuildForwardTsn(Packet& packet) const
		{
			const int64_t limit     = GetForwardTsnLimit();
			auto* chunk             = packet.BuildChunkInPlace<ForwardTsnChunk>();
			// As many stream entries as the space left in the packet can hold.
			const size_t maxEntries = (chunk->GetBufferLength() - ForwardTsnChunk::HeaderLength) /
			                          ForwardTsnChunk::SkippedStreamLength;
			int64_t newCumulativeTsn = this->lastCumulativeTsnAck;
			std::map<uint16_t, uint16_t> skippedStreams;

			for (int64_t tsn = this->lastCumulativeTsnAck + 1; tsn <= limit; ++tsn)
			{
				const auto& data = GetItem(tsn).data;

				// Unordered chunks need no entry: the new cumulative TSN alone tells the receiver
				// which of them to drop.
				if (!data.IsUnordered())
				{
					const auto it = skippedStreams.find(data.GetStreamId());

					if (it == skippedStreams.end())
					{
						// No room for one more stream: the FORWARD-TSN stops before this chunk.
						if (skippedStreams.size() == maxEntries)
						{
							break;
						}

						skippedStreams.emplace(data.GetStreamId(), data.GetStreamSequenceNumber());
					}
					else
					{
						it->second = std::max(it->second, data.GetStreamSequenceNumber());
					}
				}

				newCumulativeTsn = tsn;
			}

			chunk->SetNewCumulativeTsn(static_cast<uint32_t>(newCumulativeTsn));

			for (const auto& [streamId, ssn] : skippedStreams)
			{
				chunk->AddSkippedStream({ streamId, ssn });
			}

			chunk->Consolidate();
		}

		// Differs from BuildForwardTsn() in that unordered messages are listed too, under a key of
		// their own, because a stream's ordered and unordered messages are skipped separately by
		// MID.
		void OutstandingData::BuildIForwardTsn(Packet& packet) const
		{
			const int64_t limit     = GetForwardTsnLimit();
			auto* chunk             = packet.BuildChunkInPlace<IForwardTsnChunk>();
			const size_t maxEntries = (chunk->GetBufferLength() - IForwardTsnChunk::HeaderLength) /
			                          IForwardTsnChunk::SkippedStreamLength;
			int64_t newCumulativeTsn = this->lastCumulativeTsnAck;
			// Ordered streams first, then by stream identifier.
			std::map<std::pair<bool, uint16_t>, uint32_t> skippedStreams;

			for (int64_t tsn = this->lastCumulativeTsnAck + 1; tsn <= limit; ++tsn)
			{
				const auto& data = GetItem(tsn).data;
				const std::pair<bool, uint16_t> key{ data.IsUnordered(), data.GetStreamId() };
				const auto it = skippedStreams.find(key);

				if (it == skippedStreams.end())
				{
					if (skippedStreams.size() == maxEntries)
					{
						// Leaves newCumulativeTsn at the previous chunk, so no TSN is skipped
						// whose stream is missing from the list.
						break;
					}

					skippedStreams.emplace(key, data.GetMessageId());
				}
				else
				{
					it->second = std::max(it->second, data.GetMessageId());
				}

				newCumulativeTsn = tsn;
			}

			chunk->SetNewCumulativeTsn(static_cast<uint32_t>(newCumulativeTsn));

			for (const auto& [key, mid] : skippedStreams)
			{
				chunk->AddSkippedStream({ key.first, key.second, mid });
			}

			chunk->Consolidate();
		}

		// Has to run before HandleSack() for the same SACK, since a TSN removed by the cumulative
		// ack no longer gives a sample.
		std::optional<uint64_t> OutstandingData::MeasureRtt(uint64_t nowMs, int64_t tsn) const
		{
			if (tsn <= this->lastCumulativeTsnAck || tsn >= GetNextTsn())
			{
				return std::nullopt;
			}

			const auto& item = GetItem(tsn);

			// Karn's algorithm (RFC 9260 section 6.3.1 C5): no sample from a retransmitted chunk.
			if (item.numRetransmissions != 0u || nowMs < item.timeSentMs)
			{
				// A clock reading before the send time would wrap the unsigned difference below,
				// so it gives no sample either.
				return std::nullopt;
			}

			return nowMs - item.timeSentMs;
		}

		void OutstandingData::AddResetBreakpoint()
		{
			// Marks the first TSN not yet assigned, so one FORWARD-TSN cannot skip chunks from
			// both sides of the reset.
			this->streamResetBreakpoints.insert(GetNextTsn());
		}

		// Recomputes the counters and the retransmission sets from the item states and compares
		// them. It holds between operations, not in the middle of one, so it is called last.
		// Without the build flag the body is empty.
		void OutstandingData::AssertIsConsistent() const
		{
#if QUORVENAL_SCTP_CONSISTENCY_CHECKS
			size_t actualUnackedPayloadBytes{ 0u };
			size_t actualUnackedPacketBytes{ 0u };
			size_t actualUnackedItems{ 0u };
			std::set<int64_t> combinedToBeRetransmitted(
			  this->toBeRetransmitted.begin(), this->toBeRetransmitted.end());
			std::set<int64_t> actualCombinedToBeRetransmitted;

			combinedToBeRetransmitted.insert(
			  this->toBeFastRetransmitted.begin(), this->toBeFastRetransmitted.end());

			for (size_t i{ 0u }; i < this->items.size(); ++i)
			{
				const auto& item = this->items[i];

				if (item.IsInFlight())
				{
					actualUnackedPayloadBytes += item.data.GetPayloadLength();
					actualUnackedPacketBytes += GetPaddedChunkSize(item.data);
					++actualUnackedItems;
				}

				if (item.IsToBeRetransmitted())
				{
					actualCombinedToBeRetransmitted.insert(
					  this->lastCumulativeTsnAck + 1 + static_cast<int64_t>(i));
				}
			}

			QV_ASSERT(actualUnackedPayloadBytes == this->unackedPayloadBytes, "");
			QV_ASSERT(actualUnackedPacketBytes == this->unackedPacketBytes, "");
			QV_ASSERT(actualUnackedItems == this->unackedItems, "");
			QV_ASSERT(actualCombinedToBeRetransmitted == combinedToBeRetransmitted, "");
#endif
		}
	} // namespace SCTP
} // namespace RTC
