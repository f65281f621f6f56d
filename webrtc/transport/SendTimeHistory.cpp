/*
 * Records sent packets in a growing ring of slots, indexed by unwrapped sequence number, and keeps
 * a running total of the bytes in flight. A packet is added, receives its send time, and leaves
 * through feedback, age or the capacity limit. While entries exist, lowest names a held one, and
 * all held numbers lie within lowest..highest. A packet's bytes count from the moment it has a
 * send time until it is acknowledged or erased.
 */
#include "webrtc/transport/SendTimeHistory.hpp"
#include <algorithm>
#include <limits>
#include <utility>

namespace webrtc
{
	namespace
	{
		uint32_t ToSlotBytes(DataAmount amount)
		{
			return static_cast<uint32_t>(
			  std::clamp<int64_t>(amount.bytes(), 0, std::numeric_limits<uint32_t>::max()));
		}
	} // namespace

	SendTimeHistory::SendTimeHistory(int64_t ageLimitMs_)
	    : ageLimitMs(ageLimitMs_), slots(InitialCapacity)
	{
		static_assert(sizeof(Slot) <= 48u, "a full ring stays within 1.5 MiB");
	}

	void SendTimeHistory::AddAndRemoveOld(const SendHistoryEntry& entry)
	{
		// Runs first so that expired entries neither stretch the window nor force the ring to
		// grow.
		RemoveOld(entry.created_ms);

		const int64_t unwrapped = this->unwrapper.Unwrap(entry.seq);

		// Never decreases, even when entries go away; feedback beyond this number is refused.
		this->newestRecorded = std::max(this->newestRecorded.value_or(unwrapped), unwrapped);

		if (this->count == 0u)
		{
			this->lowest  = unwrapped;
			this->highest = unwrapped;
		}
		else if (Find(unwrapped))
		{
			// The entry recorded first stays.
			return;
		}
		else if (unwrapped > this->highest)
		{
			// Numbers that a feedback could no longer name go, as if they had aged out.
			if (unwrapped - this->lowest >= static_cast<int64_t>(MaxCapacity))
			{
				// Leaves room for exactly MaxCapacity numbers. If that were 8, with lowest 0 and a
				// new number 10, everything below 3 would go, leaving 3..10.
				DropBelow(unwrapped - static_cast<int64_t>(MaxCapacity) + 1);
			}

			// Dropping may have emptied the history. Restarting at the new number keeps the span
			// at 1 and avoids pointless growth.
			if (this->count == 0u)
			{
				this->lowest = unwrapped;
			}

			Reserve(static_cast<size_t>(unwrapped - this->lowest + 1));

			this->highest = unwrapped;
		}
		else if (unwrapped < this->lowest)
		{
			// Too old to be named by a feedback.
			if (this->highest - unwrapped >= static_cast<int64_t>(MaxCapacity))
			{
				return;
			}

			Reserve(static_cast<size_t>(this->highest - unwrapped + 1));

			this->lowest = unwrapped;
		}

		Slot& slot = this->slots[IndexOf(unwrapped)];

		slot.createdMs          = entry.created_ms;
		slot.sentMs             = entry.sent_ms;
		slot.sizeBytes          = ToSlotBytes(entry.size);
		slot.unackedBeforeBytes = ToSlotBytes(entry.unacked_before);
		slot.pacing             = entry.pacing;
		slot.seq                = entry.seq;
		slot.used               = true;
		++this->count;

		// An entry recorded with a send time counts in flight at once.
		AddInFlight(slot, unwrapped);
	}

	void SendTimeHistory::RemoveOld(int64_t nowMs)
	{
		while (this->count > 0u)
		{
			Slot& slot = this->slots[IndexOf(this->lowest)];

			// An entry exactly at the age limit stays. The scan stops at the first young entry,
			// even if older ones sit behind it.
			if (nowMs - slot.createdMs <= this->ageLimitMs)
			{
				break;
			}

			Erase(slot, this->lowest);
			TrimFront();
		}
	}

	SendTimeHistory::SentResult SendTimeHistory::OnSentPacket(uint16_t seq, int64_t sentMs)
	{
		const int64_t unwrapped = this->unwrapper.Unwrap(seq);
		Slot* slot              = Find(unwrapped);

		if (!slot)
		{
			return SentResult::NotFound;
		}

		// A sent time of -1 marks a packet recorded but not yet sent. Repeated notices replace the
		// time but must not add the bytes twice.
		const bool hadSendTime = slot->sentMs != -1;

		slot->sentMs = sentMs;

		if (hadSendTime)
		{
			return SentResult::AlreadySent;
		}

		AddInFlight(*slot, unwrapped);

		return SentResult::Recorded;
	}

	std::optional<SendHistoryEntry> SendTimeHistory::GetPacket(uint16_t seq) const
	{
		const int64_t unwrapped = PeekUnwrap(seq);
		const Slot* slot        = Find(unwrapped);

		if (!slot)
		{
			return std::nullopt;
		}

		return EntryOf(*slot, unwrapped);
	}

	bool SendTimeHistory::GetFeedback(SendHistoryEntry& entry, bool remove)
	{
		return GetFeedbackUnwrapped(PeekUnwrap(entry.seq), entry, remove);
	}

	bool
	SendTimeHistory::GetFeedbackUnwrapped(int64_t unwrappedSeq, SendHistoryEntry& entry, bool remove)
	{
		// Checked before acknowledging: if lastAcked moved past the recorded numbers, packets
		// added later below it would never count as in flight.
		if (!this->newestRecorded || unwrappedSeq > *this->newestRecorded)
		{
			return false;
		}

		// Acknowledges even when the entry itself is gone, since this number also covers the
		// packets before it.
		UpdateAckedSeqNum(unwrappedSeq);

		Slot* slot = Find(unwrappedSeq);

		if (!slot)
		{
			return false;
		}

		// The whole entry is overwritten next, so the caller's arrival time is saved and put back.
		const int64_t arrivalMs = entry.arrival_ms;

		entry            = EntryOf(*slot, unwrappedSeq);
		entry.arrival_ms = arrivalMs;

		if (remove)
		{
			// Acknowledged above: its bytes left the in-flight amount already.
			Erase(*slot, unwrappedSeq);
			TrimFront();
		}

		return true;
	}

	void SendTimeHistory::Acknowledge(int64_t unwrappedSeq)
	{
		if (!this->newestRecorded || unwrappedSeq > *this->newestRecorded)
		{
			return;
		}

		UpdateAckedSeqNum(unwrappedSeq);
	}

	// Looks up the packet numbered lastAcked. There is no result before the first acknowledgement,
	// once that entry is removed, or if it was never sent.
	std::optional<int64_t> SendTimeHistory::GetFirstUnackedSendTime() const
	{
		if (!this->lastAcked)
		{
			return std::nullopt;
		}

		const Slot* slot = Find(*this->lastAcked);

		if (!slot || slot->sentMs == -1)
		{
			return std::nullopt;
		}

		return slot->sentMs;
	}

	SendTimeHistory::Slot* SendTimeHistory::Find(int64_t unwrappedSeq)
	{
		return const_cast<Slot*>(std::as_const(*this).Find(unwrappedSeq));
	}

	const SendTimeHistory::Slot* SendTimeHistory::Find(int64_t unwrappedSeq) const
	{
		++this->lookups;

		if (!Held(unwrappedSeq))
		{
			return nullptr;
		}

		// Within lowest..highest each number has a slot of its own.
		const Slot& slot = this->slots[IndexOf(unwrappedSeq)];

		// The slot may be free or may hold another number, so its low 16 bits are compared too.
		if (!slot.used || slot.seq != static_cast<uint16_t>(unwrappedSeq))
		{
			return nullptr;
		}

		return &slot;
	}

	SendHistoryEntry SendTimeHistory::EntryOf(const Slot& slot, int64_t unwrappedSeq) const
	{
		SendHistoryEntry entry;

		entry.created_ms     = slot.createdMs;
		entry.sent_ms        = slot.sentMs;
		entry.seq            = slot.seq;
		entry.unwrapped_seq  = unwrappedSeq;
		entry.size           = DataAmount::Bytes(slot.sizeBytes);
		entry.unacked_before = DataAmount::Bytes(slot.unackedBeforeBytes);
		entry.pacing         = slot.pacing;

		return entry;
	}

	// The one test used for both adding and removing bytes, which keeps the total balanced.
	// Changing sentMs, sizeBytes or lastAcked without settling the total first would break it.
	bool SendTimeHistory::CountsInFlight(const Slot& slot, int64_t unwrappedSeq) const
	{
		return slot.sentMs != -1 && slot.sizeBytes > 0u &&
		       (!this->lastAcked || unwrappedSeq > *this->lastAcked);
	}

	void SendTimeHistory::AddInFlight(const Slot& slot, int64_t unwrappedSeq)
	{
		if (CountsInFlight(slot, unwrappedSeq))
		{
			this->inFlightBytes += slot.sizeBytes;
		}
	}

	void SendTimeHistory::RemoveInFlight(const Slot& slot, int64_t unwrappedSeq)
	{
		if (CountsInFlight(slot, unwrappedSeq))
		{
			this->inFlightBytes -= slot.sizeBytes;
		}
	}

	// Does not move lowest; callers must restore it afterwards, as TrimFront does.
	void SendTimeHistory::Erase(Slot& slot, int64_t unwrappedSeq)
	{
		RemoveInFlight(slot, unwrappedSeq);

		slot.used = false;
		--this->count;
	}

	void SendTimeHistory::TrimFront()
	{
		while (this->count > 0u && !Find(this->lowest))
		{
			++this->lowest;
		}
	}

	void SendTimeHistory::DropBelow(int64_t unwrappedSeq)
	{
		if (this->count == 0u || unwrappedSeq <= this->lowest)
		{
			return;
		}

		// When the gap covers the ring, scanning the slots bounds the work by ring size and not by
		// how far the number jumped.
		if (unwrappedSeq - this->lowest >= static_cast<int64_t>(this->slots.size()))
		{
			// Every slot may hold one: one pass over the ring.
			for (size_t index = 0u; index < this->slots.size(); ++index)
			{
				++this->lookups;

				Slot& slot = this->slots[index];

				if (slot.used)
				{
					const int64_t number = NumberAt(index);

					if (number < unwrappedSeq)
					{
						Erase(slot, number);
					}
				}
			}
		}
		else
		{
			for (int64_t seq = this->lowest; seq<unwrappedSeq&& this->count> 0u; ++seq)
			{
				if (Slot* slot = Find(seq))
				{
					Erase(*slot, seq);
				}
			}
		}

		this->lowest = unwrappedSeq;

		TrimFront();
	}

	// Expects a span of at most MaxCapacity, where doubling stops. The index mask works only for
	// capacities that are powers of two.
	void SendTimeHistory::Reserve(size_t span)
	{
		if (span <= this->slots.size())
		{
			return;
		}

		size_t capacity = this->slots.size();

		while (capacity < span && capacity < MaxCapacity)
		{
			capacity *= 2u;
		}

		std::vector<Slot> grown(capacity);

		for (size_t index = 0u; index < this->slots.size(); ++index)
		{
			if (this->slots[index].used)
			{
				// Positions depend on the capacity, so entries must be placed anew: number 300
				// sits at index 44 in a ring of 256 but at 300 in one of 512.
				grown[static_cast<size_t>(NumberAt(index)) & (capacity - 1u)] = this->slots[index];
			}
		}

		this->slots = std::move(grown);
	}

	void SendTimeHistory::UpdateAckedSeqNum(int64_t ackedSeq)
	{
		if (this->lastAcked && *this->lastAcked >= ackedSeq)
		{
			return;
		}

		// Every entry above the previous last acknowledged number and up to this one is no longer
		// in flight. The walk covers held numbers only, each at most once while the last
		// acknowledged number moves on.
		if (this->count > 0u)
		{
			// Limits the walk to numbers that can be held. With lastAcked 10, window 15..18 and
			// ackedSeq 20, it visits 15 to 18.
			const int64_t from =
			  this->lastAcked ? std::max(*this->lastAcked + 1, this->lowest) : this->lowest;
			const int64_t to = std::min(ackedSeq, this->highest);

			for (int64_t seq = from; seq <= to; ++seq)
			{
				if (const Slot* slot = Find(seq))
				{
					RemoveInFlight(*slot, seq);
				}
			}
		}

		// Set after the walk, because CountsInFlight compares against it. Set earlier, it would
		// make every test fail and leave the acknowledged bytes in the total.
		this->lastAcked = ackedSeq;
	}
} // namespace webrtc
