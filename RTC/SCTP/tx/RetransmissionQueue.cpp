// Decides what leaves in the next packet and adjusts the sending limits as SACKs and timeouts
// arrive. Both packet-filling methods collect TSNs in selectedTsns, then ResolveChunks turns them
// into chunksToSend, so each call replaces the previous result. An accepted SACK updates the
// outstanding table first, and the windows and the T3-rtx timer follow from it. A timeout shrinks
// the congestion window and marks chunks for resending, which a later GetChunksToSend picks up.
#define QV_CLASS "RTC::SCTP::RetransmissionQueue"

#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace SCTP
	{
		// Members initialise in declaration order, so dataChunkHeaderSize and
		// cumulativeTsnUnwrapper must stay declared ahead of outstandingData, whose initialiser
		// reads them. The callback captures this, so the object must stay at one address.
		RetransmissionQueue::RetransmissionQueue(
		  Listener* listener_,
		  AssociationListenerInterface& associationListener_,
		  uint32_t localInitialTsn,
		  size_t peerInitialAdvertisedReceiverWindowCredit,
		  SendQueueInterface& sendQueue_,
		  BackoffTimerHandleInterface* t3RtxTimer_,
		  const SctpOptions& options_,
		  bool partialReliability_,
		  bool messageInterleaving)
		    : listener(listener_), associationListener(associationListener_), options(options_),
		      partialReliability(partialReliability_),
		      dataChunkHeaderSize(
		        messageInterleaving ? IDataChunk::HeaderLength : DataChunk::HeaderLength),
		      t3RtxTimer(t3RtxTimer_), sendQueue(sendQueue_),
		      cwnd(options_.initialCwndMtus * options_.mtu),
		      rwnd(peerInitialAdvertisedReceiverWindowCredit),
		      ssthresh(peerInitialAdvertisedReceiverWindowCredit),
		      outstandingData(
		        this->dataChunkHeaderSize,
		        Types::UnwrapTsnBefore(this->cumulativeTsnUnwrapper, localInitialTsn),
		        [this](uint16_t streamId, uint32_t outgoingMessageId)
		        { return this->sendQueue.DiscardMessage(streamId, outgoingMessageId); })
		{
		}

		bool RetransmissionQueue::HandleReceivedSackChunk(uint64_t nowMs, const SackChunk& sackChunk)
		{
			const int64_t cumulativeTsnAck =
			  this->cumulativeTsnUnwrapper.PeekUnwrap(sackChunk.GetCumulativeTsnAck());
			const int64_t highestOutstandingTsn = this->outstandingData.GetHighestOutstandingTsn();

			// An ack equal to the last one is accepted. With a last ack of 100 and five chunks
			// outstanding, 100 to 105 pass, while 99 and 106 are refused.
			if (
			  cumulativeTsnAck < this->outstandingData.GetLastCumulativeTsnAck() ||
			  cumulativeTsnAck > highestOutstandingTsn)
			{
				return false;
			}

			// Block ends are offsets from the cumulative ack: with an ack of 100 and 105 as
			// highest outstanding, a last block ending at 5 passes and one ending at 6 gets the
			// SACK refused before the table is touched.
			const auto gapAckBlocks = sackChunk.GetValidatedGapAckBlocks();

			// Blocks are in order: the last one ends furthest.
			if (
			  !gapAckBlocks.empty() && cumulativeTsnAck + gapAckBlocks.back().end > highestOutstandingTsn)
			{
				return false;
			}

			// Both are read before HandleSack changes them; the growth rules below need the old
			// values.
			const int64_t oldLastCumulativeTsnAck = this->outstandingData.GetLastCumulativeTsnAck();
			const size_t oldUnackedPacketBytes    = this->outstandingData.GetUnackedPacketBytes();

			this->cumulativeTsnUnwrapper.Unwrap(sackChunk.GetCumulativeTsnAck());

			if (gapAckBlocks.empty())
			{
				// Measured before HandleSack, which drops the acked chunk and its send time from
				// the table.
				const auto rttMs = this->outstandingData.MeasureRtt(nowMs, cumulativeTsnAck);

				if (rttMs.has_value())
				{
					this->listener->OnRetransmissionQueueNewRttMs(rttMs.value());
				}
			}

			// Ending recovery before HandleSack lets this same SACK grow the window or, if it
			// reports a loss, start a new recovery.
			if (this->fastRecovery && cumulativeTsnAck >= this->fastRecoveryExitTsn)
			{
				this->fastRecovery = false;
			}

			const auto ackInfo =
			  this->outstandingData.HandleSack(cumulativeTsnAck, gapAckBlocks, this->fastRecovery);

			for (const auto lifecycleId : ackInfo.ackedLifecycleIds)
			{
				QV_DEBUG_TAG(
				  sctp,
				  "triggering OnAssociationLifecycleMessageDelivered() [lifecycleId:%llu]",
				  static_cast<unsigned long long>(lifecycleId));

				this->associationListener.OnAssociationLifecycleMessageDelivered(lifecycleId);
				this->associationListener.OnAssociationLifecycleMessageEnd(lifecycleId);
			}

			for (const auto lifecycleId : ackInfo.abandonedLifecycleIds)
			{
				QV_DEBUG_TAG(
				  sctp,
				  "triggering OnLifecycleMessageExpired() [lifecycleId:%llu, maybeDelivered:true]",
				  static_cast<unsigned long long>(lifecycleId));

				this->associationListener.OnAssociationLifecycleMessageExpired(lifecycleId, true);
				this->associationListener.OnAssociationLifecycleMessageEnd(lifecycleId);
			}

			const size_t advertisedReceiverWindowCredit = sackChunk.GetAdvertisedReceiverWindowCredit();
			const size_t unackedPayloadBytes            = this->outstandingData.GetUnackedPayloadBytes();

			// The advertised credit does not count what is still in flight, so that is taken off:
			// 10000 advertised with 3000 unacked leaves 7000. The comparison stops the unsigned
			// subtraction from wrapping.
			this->rwnd = unackedPayloadBytes < advertisedReceiverWindowCredit
			               ? advertisedReceiverWindowCredit - unackedPayloadBytes
			               : 0u;

			// Congestion window growth (RFC 9260 section 7.2.1 and 7.2.2), only when the
			// cumulative ack moves and the window was in use.
			if (cumulativeTsnAck > oldLastCumulativeTsnAck)
			{
				// Progress restarts the timing: the timer starts again below if chunks remain, and
				// stays off when the table is empty.
				this->t3RtxTimer->Stop();

				// Within one MTU of full counts as used: a cwnd of 12000 and an MTU of 1200 need
				// at least 10800 bytes in flight.
				const bool fullyUsed = this->cwnd <= oldUnackedPacketBytes + this->options.mtu;

				if (this->ssthresh < this->cwnd)
				{
					this->partialBytesAcked += ackInfo.bytesAcked;

					// Congestion avoidance adds one MTU for a full window acked and carries the
					// excess over. With a cwnd of 12000, an MTU of 1200 and 12500 bytes gathered,
					// 500 remain and cwnd becomes 13200.
					if (this->partialBytesAcked >= this->cwnd && fullyUsed)
					{
						this->partialBytesAcked -= this->cwnd;
						this->cwnd += this->options.mtu;
					}
				}
				else if (fullyUsed && !this->fastRecovery)
				{
					// Slow start, at most one MTU per SACK. A loss sets ssthresh equal to cwnd,
					// which leads to this branch, so the recovery flag is what holds the window
					// still until recovery ends.
					this->cwnd += std::min(this->options.mtu, ackInfo.bytesAcked);
				}
			}

			// Loss: halve the window once per recovery (RFC 9260 section 7.2.3).
			if (ackInfo.hasPacketLoss && !this->fastRecovery)
			{
				this->ssthresh = std::max(this->cwnd / 2, this->options.minCwndMtus * this->options.mtu);
				this->cwnd     = this->ssthresh;
				this->partialBytesAcked   = 0u;
				// Further losses do not halve the window again until the cumulative ack reaches
				// this TSN, the highest one outstanding when the loss was noticed.
				this->fastRecoveryExitTsn = this->outstandingData.GetHighestOutstandingTsn();
				this->fastRecovery        = true;
			}

			if (ackInfo.bytesAcked > 0u)
			{
				this->listener->OnRetransmissionQueueClearRetransmissionCounter();
			}

			if (!this->outstandingData.IsEmpty() && !this->t3RtxTimer->IsRunning())
			{
				this->t3RtxTimer->Start();
			}

			return true;
		}

		void RetransmissionQueue::HandleT3RtxTimerExpiry()
		{
			const size_t oldCwnd               = this->cwnd;
			const size_t oldUnackedPacketBytes = this->outstandingData.GetUnackedPacketBytes();

			// RFC 9260 section 7.2.3.
			this->ssthresh          = std::max(this->cwnd / 2, 4 * this->options.mtu);
			this->cwnd              = this->options.mtu;
			this->partialBytesAcked = 0u;

			// Chunks due for retransmission no longer count as in flight, which opens room under
			// the shrunken window for GetChunksToSend to resend them.
			this->outstandingData.NackAllUnacked();

			QV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [cwnd:%zu, oldCwnd:%zu, ssthresh:%zu, unackedPacketBytes:%zu, "
			  "oldUnackedPacketBytes:%zu]",
			  this->t3RtxTimer->GetLabel().c_str(),
			  this->cwnd,
			  oldCwnd,
			  this->ssthresh,
			  this->outstandingData.GetUnackedPacketBytes(),
			  oldUnackedPacketBytes);
		}

		const std::vector<RetransmissionQueue::ChunkToSend>&
		RetransmissionQueue::GetChunksForFastRetransmit(size_t maxLength)
		{
			QV_ASSERT(
			  this->outstandingData.HasDataToBeFastRetransmitted(), "no data to be fast-retransmitted");
			QV_ASSERT(maxLength % 4u == 0u, "given maxLength %zu is not divisible by 4", maxLength);

			this->selectedTsns.clear();
			// Only maxLength bounds this packet; neither cwnd nor rwnd is consulted.
			this->outstandingData.GetChunksToBeFastRetransmitted(maxLength, this->selectedTsns);

			if (!this->selectedTsns.empty())
			{
				// The timer restarts when the first outstanding chunk is retransmitted (RFC 9260
				// section 7.2.4 step 4).
				if (this->selectedTsns.front() == this->outstandingData.GetLastCumulativeTsnAck() + 1)
				{
					this->t3RtxTimer->Stop();
				}

				if (!this->t3RtxTimer->IsRunning())
				{
					this->t3RtxTimer->Start();
				}

				++this->rtxPacketsCount;
				this->rtxBytesCount += CountSelectedPaddedSizes();
			}

			ResolveChunks();

			return this->chunksToSend;
		}

		const std::vector<RetransmissionQueue::ChunkToSend>&
		RetransmissionQueue::GetChunksToSend(uint64_t nowMs, size_t maxLength)
		{
			QV_ASSERT(maxLength % 4u == 0u, "given maxLength %zu is not divisible by 4", maxLength);

			this->selectedTsns.clear();

			const size_t unackedPacketBytes = this->outstandingData.GetUnackedPacketBytes();
			const size_t roomByCwnd =
			  this->cwnd > unackedPacketBytes ? this->cwnd - unackedPacketBytes : 0u;
			// With nothing outstanding one packet of new data may always leave (zero window probe,
			// RFC 9260 section 6.1 rule A).
			const size_t roomByRwnd =
			  this->outstandingData.GetUnackedItems() == 0u
			    ? this->options.mtu
			    : Utils::Byte::PadTo4Bytes(this->dataChunkHeaderSize + this->rwnd);
			// Rounding down to a multiple of 4 keeps the budget in step with padded chunk sizes:
			// 1203 becomes 1200.
			size_t maxBytes = std::min({ roomByCwnd, roomByRwnd, maxLength }) & ~size_t{ 3u };

			// Retransmissions first. Fast retransmissions are normally taken right after the SACK
			// that asked for them; should any be left, they go first.
			if (this->outstandingData.HasDataToBeFastRetransmitted())
			{
				this->outstandingData.GetChunksToBeFastRetransmitted(maxBytes, this->selectedTsns);
			}

			if (this->outstandingData.HasDataToBeRetransmitted())
			{
				this->outstandingData.GetChunksToBeRetransmitted(
				  maxBytes - CountSelectedPaddedSizes(), this->selectedTsns);
			}

			if (!this->selectedTsns.empty())
			{
				const size_t bytes = CountSelectedPaddedSizes();

				++this->rtxPacketsCount;
				this->rtxBytesCount += bytes;
				maxBytes -= bytes;
			}

			// Then new fragments.
			while (maxBytes > this->dataChunkHeaderSize)
			{
				auto dataToSend = this->sendQueue.Produce(nowMs, maxBytes - this->dataChunkHeaderSize);

				if (!dataToSend)
				{
					break;
				}

				const size_t payloadLength = dataToSend->data.GetPayloadLength();
				const size_t size = Utils::Byte::PadTo4Bytes(this->dataChunkHeaderSize + payloadLength);
				const auto lifecycleId = dataToSend->lifecycleId;

				maxBytes -= std::min(size, maxBytes);
				// Each new fragment uses up credit at once; the next accepted SACK recomputes it
				// from the peer's figure.
				this->rwnd = this->rwnd > payloadLength ? this->rwnd - payloadLength : 0u;

				const auto tsn = this->outstandingData.Insert(
				  dataToSend->outgoingMessageId,
				  std::move(dataToSend->data),
				  nowMs,
				  this->partialReliability ? dataToSend->maxRetransmissions : Types::MaxRetransmitsNoLimit,
				  this->partialReliability ? dataToSend->expiresAtMs : Types::ExpiresAtMsInfinite,
				  lifecycleId);

				if (!tsn.has_value())
				{
					continue;
				}

				if (lifecycleId.has_value())
				{
					QV_ASSERT(
					  this->outstandingData.GetItem(tsn.value()).GetData().IsEnd(),
					  "data.IsEnd() should return true");

					this->associationListener.OnAssociationLifecycleMessageFullySent(lifecycleId.value());
				}

				this->selectedTsns.push_back(tsn.value());
			}

			if (!this->selectedTsns.empty() && !this->t3RtxTimer->IsRunning())
			{
				this->t3RtxTimer->Start();
			}

			// Pointers are taken after the last Insert, so they hold even if adding items moves
			// the stored ones.
			ResolveChunks();

			return this->chunksToSend;
		}

		bool RetransmissionQueue::ShouldSendForwardTsn(uint64_t nowMs)
		{
			if (!this->partialReliability)
			{
				return false;
			}

			// Expiry runs first so that chunks that have just run out of time count in the answer;
			// the call therefore changes the table.
			this->outstandingData.ExpireOutstandingChunks(nowMs);

			return this->outstandingData.ShouldSendForwardTsn();
		}

		size_t RetransmissionQueue::CountSelectedPaddedSizes() const
		{
			size_t bytes{ 0u };

			for (const int64_t tsn : this->selectedTsns)
			{
				bytes +=
				  this->outstandingData.GetPaddedChunkSize(this->outstandingData.GetItem(tsn).GetData());
			}

			return bytes;
		}

		void RetransmissionQueue::ResolveChunks()
		{
			this->chunksToSend.clear();

			for (const int64_t tsn : this->selectedTsns)
			{
				// The cast keeps the low 32 bits, the wire form of the TSN: unwrapped 4294967301
				// is sent as 5.
				this->chunksToSend.push_back(
				  { static_cast<uint32_t>(tsn), &this->outstandingData.GetItem(tsn).GetData() });
			}
		}
	} // namespace SCTP
} // namespace RTC
