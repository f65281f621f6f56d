#ifndef QUORVENAL_WEBRTC_TRANSPORT_SEND_TIME_HISTORY_HPP
#define QUORVENAL_WEBRTC_TRANSPORT_SEND_TIME_HISTORY_HPP

#include "core/Utils/UnwrappedSequenceNumber.hpp"
#include "webrtc/api/transport/NetworkTypes.hpp"
#include "webrtc/api/units/DataAmount.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace webrtc
{
	// One packet recorded for transport-wide feedback. Times in ms, -1 when unknown.
	struct SendHistoryEntry
	{
		int64_t created_ms{ -1 };
		// Arrival at the receiver as a feedback reports it.
		int64_t arrival_ms{ -1 };
		// When it left the socket.
		int64_t sent_ms{ -1 };
		uint16_t seq{ 0u };
		int64_t unwrapped_seq{ 0 };
		// RTP length plus the per-packet overhead given when recording.
		DataAmount size;
		// Untracked data attributed to this packet; 0 in this worker.
		DataAmount unacked_before;
		PacedPacketInfo pacing;
	};

	// The packets sent and not yet reported received, by unwrapped transport-wide sequence
	// number, with the data in flight (sent and not yet acknowledged).
	//
	// The entries live in a ring indexed by the unwrapped number: look-ups are O(1) and, once the
	// ring has grown to the span of live numbers, recording a packet allocates nothing. The ring
	// spans at most half of the 16-bit number space: a feedback cannot name an older number
	// unambiguously, so an entry that falls out of it is dropped as if it had aged out.
	class SendTimeHistory
	{
	 public:
		static constexpr int64_t DefaultAgeLimitMs{ 60000 };
		static constexpr size_t MaxCapacity{ 32768u };
		static constexpr size_t InitialCapacity{ 256u };

		enum class SentResult : uint8_t
		{
			NotFound    = 0,
			Recorded    = 1,
			AlreadySent = 2
		};

	 public:
		explicit SendTimeHistory(int64_t ageLimitMs = DefaultAgeLimitMs);

	 public:
		// Records `entry` (its `seq` unwrapped and stored) unless its number is recorded already.
		void AddAndRemoveOld(const SendHistoryEntry& entry);
		// Drops the entries created more than the age limit before `nowMs`.
		void RemoveOld(int64_t nowMs);
		SentResult OnSentPacket(uint16_t seq, int64_t sentMs);
		// Looks `seq` up without moving the unwrapper.
		std::optional<SendHistoryEntry> GetPacket(uint16_t seq) const;
		// The entry of the number that a feedback reports (`entry.seq`), copied into `entry` with
		// its `arrival_ms` kept. Numbers of the feedback are unwrapped without being stored, and a
		// number beyond the newest recorded one is not looked up and leaves the last acknowledged
		// number alone: a peer cannot acknowledge what was never sent.
		bool GetFeedback(SendHistoryEntry& entry, bool remove);
		// The same for a number already unwrapped (see PeekUnwrap()).
		bool GetFeedbackUnwrapped(int64_t unwrappedSeq, SendHistoryEntry& entry, bool remove);
		// Moves the last acknowledged number to `unwrappedSeq` as a feedback that reports it does,
		// without looking it up; nothing for a number beyond the newest recorded one.
		void Acknowledge(int64_t unwrappedSeq);
		// The send time of the last acknowledged packet while it is still held.
		std::optional<int64_t> GetFirstUnackedSendTime() const;
		DataAmount GetOutstandingData() const
		{
			return DataAmount::Bytes(this->inFlightBytes);
		}
		// What `seq` unwraps to against the numbers recorded, without moving the unwrapper.
		int64_t PeekUnwrap(uint16_t seq) const
		{
			return this->unwrapper.PeekUnwrap(seq);
		}
		// The newest number ever recorded, if any.
		std::optional<int64_t> GetNewestRecorded() const
		{
			return this->newestRecorded;
		}
		// The lowest number held and a bound on the highest (every held number lies between them);
		// meaningless while Size() is 0.
		int64_t GetLowestHeld() const
		{
			return this->lowest;
		}
		int64_t GetHighestHeld() const
		{
			return this->highest;
		}
		std::optional<int64_t> GetLastAcked() const
		{
			return this->lastAcked;
		}
		size_t Size() const
		{
			return this->count;
		}
		size_t Capacity() const
		{
			return this->slots.size();
		}
		// Look-ups and ring slots visited since construction: lets tests and benchmarks bound the
		// work done per feedback.
		uint64_t GetLookups() const
		{
			return this->lookups;
		}

	 private:
		// What an entry needs kept (48 bytes): its number follows from the slot's place in the
		// ring, and the arrival time from the feedback that asks.
		struct Slot
		{
			int64_t createdMs{ -1 };
			int64_t sentMs{ -1 };
			uint32_t sizeBytes{ 0u };
			uint32_t unackedBeforeBytes{ 0u };
			PacedPacketInfo pacing;
			// The 16-bit number, to check the ring's bookkeeping.
			uint16_t seq{ 0u };
			bool used{ false };
		};

	 private:
		bool Held(int64_t unwrappedSeq) const
		{
			return this->count > 0u && unwrappedSeq >= this->lowest && unwrappedSeq <= this->highest;
		}
		size_t IndexOf(int64_t unwrappedSeq) const
		{
			return static_cast<size_t>(unwrappedSeq) & (this->slots.size() - 1u);
		}
		// The number that the slot at `index` holds (the held numbers span less than the ring).
		int64_t NumberAt(size_t index) const
		{
			return this->lowest +
			       static_cast<int64_t>((index - IndexOf(this->lowest)) & (this->slots.size() - 1u));
		}
		// The held entry of that number, or null.
		Slot* Find(int64_t unwrappedSeq);
		const Slot* Find(int64_t unwrappedSeq) const;
		SendHistoryEntry EntryOf(const Slot& slot, int64_t unwrappedSeq) const;
		// Whether an entry's bytes count in flight (and must leave it when it goes).
		bool CountsInFlight(const Slot& slot, int64_t unwrappedSeq) const;
		void AddInFlight(const Slot& slot, int64_t unwrappedSeq);
		void RemoveInFlight(const Slot& slot, int64_t unwrappedSeq);
		// Removes a held entry; its bytes leave the in-flight amount when they count there.
		void Erase(Slot& slot, int64_t unwrappedSeq);
		// Moves the lowest held number past the slots freed at the front.
		void TrimFront();
		// Drops every held entry below `unwrappedSeq`.
		void DropBelow(int64_t unwrappedSeq);
		// Makes the ring big enough for `span` consecutive numbers, within MaxCapacity.
		void Reserve(size_t span);
		void UpdateAckedSeqNum(int64_t ackedSeq);

	 private:
		const int64_t ageLimitMs;
		Utils::UnwrappedSequenceNumber<uint16_t> unwrapper;
		std::vector<Slot> slots;
		size_t count{ 0u };
		// The numbers held lie within lowest..highest (both held while count > 0).
		int64_t lowest{ 0 };
		int64_t highest{ 0 };
		std::optional<int64_t> newestRecorded;
		std::optional<int64_t> lastAcked;
		int64_t inFlightBytes{ 0 };
		mutable uint64_t lookups{ 0u };
	};
} // namespace webrtc

#endif
