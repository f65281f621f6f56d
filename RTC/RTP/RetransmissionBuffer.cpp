// Keeps sent packets in a ring of slots indexed by distance from the oldest sequence number, so a
// lookup is a subtraction and a bounds check. Insert drops what has aged out by RTP timestamp,
// then appends, prepends or fills a blank, padding gaps with null slots so that distance and index
// stay equal. While the buffer is not empty, its first and last slots hold items, and timestamps
// never decrease from old to new; the other methods rely on both rules. Removed items go to a free
// list for reuse, so a pointer from Get may later describe another packet.
#define QV_CLASS "RTC::RTP::RetransmissionBuffer"

#include "RTC/RTP/RetransmissionBuffer.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTP
	{
		namespace
		{
			constexpr auto IsSeqLowerThan  = RTC::SeqManager<uint16_t>::IsSeqLowerThan;
			constexpr auto IsSeqHigherThan = RTC::SeqManager<uint16_t>::IsSeqHigherThan;

			// lhs < rhs in 32-bit wrap-around order.
			inline bool IsTimestampLowerThan(uint32_t lhs, uint32_t rhs)
			{
				return RTC::SeqManager<uint32_t>::IsSeqLowerThan(lhs, rhs);
			}

			inline bool IsTimestampHigherThan(uint32_t lhs, uint32_t rhs)
			{
				return IsTimestampLowerThan(rhs, lhs);
			}

			inline bool IsTimestampLowerOrEqualThan(uint32_t lhs, uint32_t rhs)
			{
				return lhs == rhs || IsTimestampLowerThan(lhs, rhs);
			}
		} // namespace

		RetransmissionBuffer::RetransmissionBuffer(
		  uint16_t maxItems_, uint32_t maxRetransmissionDelayMs_, uint32_t clockRate_)
		    : maxItems(maxItems_), maxRetransmissionDelayMs(maxRetransmissionDelayMs_),
		      clockRate(clockRate_)
		{
			QV_ASSERT(maxItems_ > 0u, "maxItems must be greater than 0");
			// Ages are timestamp differences divided by the clock rate.
			QV_ASSERT(clockRate_ > 0u, "clockRate must be greater than 0");

			// The ring gets its full size here and keeps it, since slot positions are taken modulo
			// that size.
			this->slots.assign(maxItems_, nullptr);
		}

		RetransmissionBuffer::~RetransmissionBuffer()
		{
			// Clear moves the stored items to freeItems, so the loop below frees those and the
			// idle ones alike, each once.
			Clear();

			for (auto* item : this->freeItems)
			{
				delete item;
			}
		}

		// Returns null for a number outside the window and for a blank slot. The buffer keeps
		// ownership of the item, and its age is not checked here.
		RetransmissionBuffer::Item* RetransmissionBuffer::Get(uint16_t seq) const
		{
			auto* oldestItem = GetOldest();

			if (!oldestItem || IsSeqLowerThan(seq, oldestItem->sequenceNumber))
			{
				return nullptr;
			}

			// Stored in 16 bits, the difference survives wrap-around: with oldest 65534, seq 1
			// gives index 3.
			const uint16_t index = seq - oldestItem->sequenceNumber;

			if (index >= this->count)
			{
				return nullptr;
			}

			return Slot(index);
		}

		// Returns false when the packet is refused: a duplicate, too old, out of timestamp order,
		// or too far behind to fit. The packet supplies the header values, sharedPacket the stored
		// copy.
		bool RetransmissionBuffer::Insert(
		  RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket)
		{
			const uint16_t seq = packet->GetSequenceNumber();
			const uint32_t ts  = packet->GetTimestamp();

			if (this->count == 0u)
			{
				PushBack(FillItem(packet, sharedPacket));
			}
			else
			{
				auto* oldestItem = GetOldest();
				auto* newestItem = GetNewest();

				// Sequence number and timestamp disagree with the newest packet: the numbering was
				// reset upstream, start over.
				if (
				  IsSeqLowerThan(seq, newestItem->sequenceNumber) &&
				  IsTimestampHigherThan(ts, newestItem->timestamp))
				{
					QV_WARN_TAG(
					  rtp,
					  "packet has lower seq but higher timestamp than newest packet in the buffer, emptying "
					  "the buffer [ssrc:%u, seq:%hu, timestamp:%u]",
					  packet->GetSsrc(),
					  seq,
					  ts);

					Clear();
					PushBack(FillItem(packet, sharedPacket));

					return true;
				}

				// A late packet must not move the time window back, so the higher of the two
				// timestamps is the reference for ageing.
				const uint32_t newestTimestamp =
				  IsTimestampHigherThan(ts, newestItem->timestamp) ? ts : newestItem->timestamp;

				// With nothing left there is no oldest or newest item to place the packet against,
				// so it simply becomes the first one.
				if (ClearTooOldByTimestamp(newestTimestamp) && this->count == 0u)
				{
					QV_WARN_TAG(
					  rtp, "buffer empty after clearing too old packets [seq:%hu, timestamp:%u]", seq, ts);

					PushBack(FillItem(packet, sharedPacket));

					return true;
				}

				// The clearing above may have recycled the item oldestItem pointed to, so both are
				// read again.
				oldestItem = GetOldest();
				newestItem = GetNewest();

				QV_ASSERT(oldestItem != nullptr, "oldest item doesn't exist");
				QV_ASSERT(newestItem != nullptr, "newest item doesn't exist");

				if (IsSeqHigherThan(seq, newestItem->sequenceNumber))
				{
					// An equal timestamp is accepted, as the packets of one video frame share it.
					if (IsTimestampLowerThan(ts, newestItem->timestamp))
					{
						QV_WARN_TAG(
						  rtp,
						  "packet has higher seq but lower timestamp than newest packet in the buffer, "
						  "discarding it [ssrc:%u, seq:%hu, timestamp:%u]",
						  packet->GetSsrc(),
						  seq,
						  ts);

						return false;
					}

					// With newest 65534 and seq 2 the distance is 4, leaving 3 blanks for 65535, 0
					// and 1.
					const uint16_t distance  = seq - newestItem->sequenceNumber;
					const uint16_t numBlanks = distance - 1u;
					bool emptied{ false };

					if (this->count + 1u + numBlanks > this->maxItems)
					{
						// With maxItems 10, count 8 and distance 4, 2 slots must go: 6 remain, and
						// 3 blanks plus the packet make 10. As count never exceeds maxItems, the
						// result is at most distance and fits 16 bits.
						const auto numItemsToRemove =
						  static_cast<uint16_t>(this->count + distance - this->maxItems);

						// At least the newest item has to survive, because the blanks are counted
						// from it.
						if (numItemsToRemove <= this->count - 1u)
						{
							RemoveOldest(numItemsToRemove);
						}
						else
						{
							QV_WARN_TAG(
							  rtp,
							  "packet has too high seq and forces buffer emptying [ssrc:%u, seq:%hu, "
							  "timestamp:%u]",
							  packet->GetSsrc(),
							  seq,
							  ts);

							Clear();

							emptied = true;
						}
					}

					// After emptying, the packet becomes the oldest item; blanks before it would
					// leave the first slot without an item.
					if (!emptied)
					{
						for (uint16_t i = 0; i < numBlanks; ++i)
						{
							PushBack(nullptr);
						}
					}

					PushBack(FillItem(packet, sharedPacket));
				}
				else if (IsSeqLowerThan(seq, oldestItem->sequenceNumber))
				{
					if (IsTooOldTimestamp(ts, newestItem->timestamp))
					{
						return false;
					}

					if (IsTimestampHigherThan(ts, oldestItem->timestamp))
					{
						QV_WARN_TAG(
						  rtp,
						  "packet has lower seq but higher timestamp than oldest packet in the buffer, "
						  "discarding it [ssrc:%u, seq:%hu, timestamp:%u]",
						  packet->GetSsrc(),
						  seq,
						  ts);

						return false;
					}

					// The cast undoes integer promotion: oldest 1 minus seq 65534 is -65533 as int
					// but 3 in 16 bits, so 2 blanks stand for 65535 and 0.
					const uint16_t numBlanks = static_cast<uint16_t>(oldestItem->sequenceNumber - seq) - 1u;

					// Newer packets are not evicted to make room for an older one.
					if (this->count + 1u + numBlanks > this->maxItems)
					{
						QV_WARN_TAG(
						  rtp,
						  "discarding received old packet to not exceed max buffer size [ssrc:%u, seq:%hu, "
						  "timestamp:%u]",
						  packet->GetSsrc(),
						  seq,
						  ts);

						return false;
					}

					// The blanks go in first, so that the item pushed after them ends up in the
					// first slot.
					for (uint16_t i = 0; i < numBlanks; ++i)
					{
						PushFront(nullptr);
					}

					PushFront(FillItem(packet, sharedPacket));
				}
				else
				{
					const uint16_t index = seq - oldestItem->sequenceNumber;

					// Duplicate.
					if (Slot(index))
					{
						return false;
					}

					// Finds the nearest stored packet on the older side, skipping blanks. One
					// comparison is enough because stored timestamps never decrease. Index 0
					// cannot get here, as the first slot is occupied and counts as a duplicate.
					for (std::size_t i = index; i > 0u; --i)
					{
						auto* olderItem = Slot(i - 1u);

						if (!olderItem)
						{
							continue;
						}

						if (IsTimestampLowerThan(ts, olderItem->timestamp))
						{
							QV_WARN_TAG(
							  rtp,
							  "packet timestamp is lower than timestamp of immediate older packet in the buffer, "
							  "discarding it [ssrc:%u, seq:%hu, timestamp:%u]",
							  packet->GetSsrc(),
							  seq,
							  ts);

							return false;
						}

						break;
					}

					// The same check towards the newer side; the search ends at the last slot at
					// the latest, since that one holds an item.
					for (std::size_t i = index + 1u; i < this->count; ++i)
					{
						auto* newerItem = Slot(i);

						if (!newerItem)
						{
							continue;
						}

						if (IsTimestampLowerThan(newerItem->timestamp, ts))
						{
							QV_WARN_TAG(
							  rtp,
							  "packet timestamp is higher than timestamp of immediate newer packet in the "
							  "buffer, discarding it [ssrc:%u, seq:%hu, timestamp:%u]",
							  packet->GetSsrc(),
							  seq,
							  ts);

							return false;
						}

						break;
					}

					// The slot was already counted as a blank, so count stays the same.
					Slot(index) = FillItem(packet, sharedPacket);
				}
			}

			QV_ASSERT(
			  this->count <= this->maxItems,
			  "buffer contains %zu items (more than %hu max items)",
			  this->count,
			  this->maxItems);

			return true;
		}

		void RetransmissionBuffer::Clear()
		{
			for (std::size_t i = 0; i < this->count; ++i)
			{
				auto*& item = Slot(i);

				if (item)
				{
					DeleteItem(item);
					item = nullptr;
				}
			}

			this->head  = 0u;
			this->count = 0u;
		}

		void RetransmissionBuffer::Dump(int indentation) const
		{
			QV_DUMP("%*s<RetransmissionBuffer>", indentation * 2, "");
			QV_DUMP(
			  "%*s  buffer [size:%zu, maxSize:%hu]", indentation * 2, "", this->count, this->maxItems);

			if (this->count > 0u)
			{
				const auto* oldestItem = GetOldest();
				const auto* newestItem = GetNewest();

				QV_DUMP(
				  "%*s  oldest item [seq:%hu, timestamp:%u]",
				  indentation * 2,
				  "",
				  oldestItem->sequenceNumber,
				  oldestItem->timestamp);
				QV_DUMP(
				  "%*s  newest item [seq:%hu, timestamp:%u]",
				  indentation * 2,
				  "",
				  newestItem->sequenceNumber,
				  newestItem->timestamp);
				QV_DUMP(
				  "%*s  buffer window: %ums",
				  indentation * 2,
				  "",
				  static_cast<uint32_t>(
				    static_cast<uint64_t>(newestItem->timestamp - oldestItem->timestamp) * 1000u /
				    this->clockRate));
			}

			QV_DUMP("%*s</RetransmissionBuffer>", indentation * 2, "");
		}

		RetransmissionBuffer::Item* RetransmissionBuffer::GetOldest() const
		{
			return this->count == 0u ? nullptr : Slot(0u);
		}

		RetransmissionBuffer::Item* RetransmissionBuffer::GetNewest() const
		{
			return this->count == 0u ? nullptr : Slot(this->count - 1u);
		}

		// Removes the first slot and the blanks behind it, so count can fall by more than one:
		// item, blank, blank, item goes from 4 slots to 1.
		void RetransmissionBuffer::RemoveOldest()
		{
			if (this->count == 0u)
			{
				return;
			}

			auto* item = Slot(0u);

			if (item)
			{
				DeleteItem(item);
			}

			PopFront();

			// The first slot must hold an item again.
			while (this->count > 0u && !Slot(0u))
			{
				PopFront();
			}
		}

		void RetransmissionBuffer::RemoveOldest(uint16_t numItems)
		{
			QV_ASSERT(
			  numItems <= this->count,
			  "attempting to remove more items than current buffer size [numItems:%hu, bufferSize:%zu]",
			  numItems,
			  this->count);

			// numItems counts slots, blanks included. The loop may end below this size, because
			// each call also drops the blanks that follow the removed item.
			const std::size_t intendedSize = this->count - numItems;

			while (this->count > intendedSize)
			{
				RemoveOldest();
			}
		}

		bool RetransmissionBuffer::ClearTooOldByTimestamp(uint32_t newestTimestamp)
		{
			bool removed{ false };

			// Stopping at the first item that is recent enough is sufficient, since those behind
			// it have equal or later timestamps.
			while (this->count > 0u)
			{
				const auto* oldestItem = GetOldest();

				if (!IsTooOldTimestamp(oldestItem->timestamp, newestTimestamp))
				{
					break;
				}

				RemoveOldest();

				removed = true;
			}

			return removed;
		}

		bool RetransmissionBuffer::IsTooOldTimestamp(uint32_t timestamp, uint32_t newestTimestamp) const
		{
			// A timestamp ahead of the reference has no age; the unsigned subtraction below would
			// turn it into a huge one.
			if (!IsTimestampLowerOrEqualThan(timestamp, newestTimestamp))
			{
				return false;
			}

			// At 90000 Hz, 135000 ticks give 1500 ms. The product needs 64 bits, as in 32 it would
			// overflow after about 47 seconds at that rate.
			const uint64_t diffMs =
			  static_cast<uint64_t>(newestTimestamp - timestamp) * 1000u / this->clockRate;

			// An item exactly at the limit is still kept.
			return diffMs > this->maxRetransmissionDelayMs;
		}

		RetransmissionBuffer::Item* RetransmissionBuffer::FillItem(
		  RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket)
		{
			Item* item;

			if (!this->freeItems.empty())
			{
				item = this->freeItems.back();
				this->freeItems.pop_back();
			}
			else
			{
				item = new Item();
			}

			// A reused item still has its former header values and resend state, so each field is
			// set again.
			item->sharedPacket   = sharedPacket;
			item->encoder        = packet->GetPayloadEncoder();
			item->ssrc           = packet->GetSsrc();
			item->sequenceNumber = packet->GetSequenceNumber();
			item->timestamp      = packet->GetTimestamp();
			item->marker         = packet->HasMarker();
			item->resentAtMs     = 0u;
			item->sentTimes      = 0u;

			return item;
		}

		// Recycles the item but leaves its slot alone; the caller must null or pop that slot, or
		// it would point to an item that is up for reuse.
		void RetransmissionBuffer::DeleteItem(Item* item)
		{
			// Drops this item's share of the stored packet without making a slot.
			item->sharedPacket = RTC::RTP::SharedPacket();
			item->encoder.reset();

			this->freeItems.push_back(item);
		}

		void RetransmissionBuffer::PushBack(Item* item)
		{
			QV_ASSERT(this->count < this->slots.size(), "no room for a slot");

			Slot(this->count) = item;
			++this->count;
		}

		void RetransmissionBuffer::PushFront(Item* item)
		{
			QV_ASSERT(this->count < this->slots.size(), "no room for a slot");

			// Adding size - 1 steps back by one without going below zero: in a ring of 5, head 0
			// becomes 4.
			this->head              = (this->head + this->slots.size() - 1u) % this->slots.size();
			this->slots[this->head] = item;
			++this->count;
		}

		// Does not recycle the item, so RemoveOldest does that first. The buffer must not be
		// empty, or count would wrap around.
		void RetransmissionBuffer::PopFront()
		{
			this->slots[this->head] = nullptr;
			this->head              = (this->head + 1u) % this->slots.size();
			--this->count;
		}
	} // namespace RTP
} // namespace RTC
