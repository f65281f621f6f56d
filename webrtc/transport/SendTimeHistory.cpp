#include "webrtc/transport/SendTimeHistory.hpp"
#include <algorithm>
#include <utility>

namespace webrtc
{
	SendTimeHistory::SendTimeHistory(int64_t ageLimitMs_)
	    : ageLimitMs(ageLimitMs_), slots(InitialCapacity)
	{
	}

	void SendTimeHistory::AddAndRemoveOld(const SendHistoryEntry& entry)
	{
		RemoveOld(entry.created_ms);

		const int64_t unwrapped = this->unwrapper.Unwrap(entry.seq);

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
				DropBelow(unwrapped - static_cast<int64_t>(MaxCapacity) + 1);
			}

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

		Slot& slot = SlotOf(unwrapped);

		slot.entry               = entry;
		slot.entry.unwrapped_seq = unwrapped;
		slot.used                = true;
		++this->count;

		// An entry recorded with a send time counts in flight at once.
		AddInFlight(slot.entry);
	}

	void SendTimeHistory::RemoveOld(int64_t nowMs)
	{
		while (this->count > 0u)
		{
			Slot& slot = SlotOf(this->lowest);

			if (nowMs - slot.entry.created_ms <= this->ageLimitMs)
			{
				break;
			}

			Erase(slot);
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

		const bool hadSendTime = slot->entry.sent_ms != -1;

		slot->entry.sent_ms = sentMs;

		if (hadSendTime)
		{
			return SentResult::AlreadySent;
		}

		AddInFlight(slot->entry);

		return SentResult::Recorded;
	}

	std::optional<SendHistoryEntry> SendTimeHistory::GetPacket(uint16_t seq) const
	{
		const Slot* slot = Find(PeekUnwrap(seq));

		if (!slot)
		{
			return std::nullopt;
		}

		return slot->entry;
	}

	bool SendTimeHistory::GetFeedback(SendHistoryEntry& entry, bool remove)
	{
		return GetFeedbackUnwrapped(PeekUnwrap(entry.seq), entry, remove);
	}

	bool
	SendTimeHistory::GetFeedbackUnwrapped(int64_t unwrappedSeq, SendHistoryEntry& entry, bool remove)
	{
		if (!this->newestRecorded || unwrappedSeq > *this->newestRecorded)
		{
			return false;
		}

		UpdateAckedSeqNum(unwrappedSeq);

		Slot* slot = Find(unwrappedSeq);

		if (!slot)
		{
			return false;
		}

		const int64_t arrivalMs = entry.arrival_ms;

		entry            = slot->entry;
		entry.arrival_ms = arrivalMs;

		if (remove)
		{
			// Acknowledged above: its bytes left the in-flight amount already.
			Erase(*slot);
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

	std::optional<int64_t> SendTimeHistory::GetFirstUnackedSendTime() const
	{
		if (!this->lastAcked)
		{
			return std::nullopt;
		}

		const Slot* slot = Find(*this->lastAcked);

		if (!slot || slot->entry.sent_ms == -1)
		{
			return std::nullopt;
		}

		return slot->entry.sent_ms;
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

		const Slot& slot = SlotOf(unwrappedSeq);

		if (!slot.used || slot.entry.unwrapped_seq != unwrappedSeq)
		{
			return nullptr;
		}

		return &slot;
	}

	bool SendTimeHistory::CountsInFlight(const SendHistoryEntry& entry) const
	{
		return entry.sent_ms != -1 && entry.size > DataAmount::Zero() &&
		       (!this->lastAcked || entry.unwrapped_seq > *this->lastAcked);
	}

	void SendTimeHistory::AddInFlight(const SendHistoryEntry& entry)
	{
		if (CountsInFlight(entry))
		{
			this->inFlightBytes += entry.size.bytes();
		}
	}

	void SendTimeHistory::RemoveInFlight(const SendHistoryEntry& entry)
	{
		if (CountsInFlight(entry))
		{
			this->inFlightBytes -= entry.size.bytes();
		}
	}

	void SendTimeHistory::Erase(Slot& slot)
	{
		RemoveInFlight(slot.entry);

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

		if (unwrappedSeq - this->lowest >= static_cast<int64_t>(this->slots.size()))
		{
			// Every slot may hold one: one pass over the ring.
			for (auto& slot : this->slots)
			{
				++this->lookups;

				if (slot.used && slot.entry.unwrapped_seq < unwrappedSeq)
				{
					Erase(slot);
				}
			}
		}
		else
		{
			for (int64_t seq = this->lowest; seq<unwrappedSeq&& this->count> 0u; ++seq)
			{
				if (Slot* slot = Find(seq))
				{
					Erase(*slot);
				}
			}
		}

		this->lowest = unwrappedSeq;

		TrimFront();
	}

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

		for (auto& slot : this->slots)
		{
			if (slot.used)
			{
				grown[static_cast<size_t>(slot.entry.unwrapped_seq) & (capacity - 1u)] = std::move(slot);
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
			const int64_t from =
			  this->lastAcked ? std::max(*this->lastAcked + 1, this->lowest) : this->lowest;
			const int64_t to = std::min(ackedSeq, this->highest);

			for (int64_t seq = from; seq <= to; ++seq)
			{
				if (const Slot* slot = Find(seq))
				{
					RemoveInFlight(slot->entry);
				}
			}
		}

		this->lastAcked = ackedSeq;
	}
} // namespace webrtc
