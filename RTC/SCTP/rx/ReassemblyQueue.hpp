#ifndef QUORVENAL_RTC_SCTP_REASSEMBLY_QUEUE_HPP
#define QUORVENAL_RTC_SCTP_REASSEMBLY_QUEUE_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/common/RingQueue.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/public/DataPathTypes.hpp"
#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// The received fragments that passed the data tracker, the reassembly streams that put
		// them together, the complete messages waiting to be taken, and the count of every byte
		// held against the receiver window. Also applies FORWARD-TSN and carries out incoming
		// stream resets, deferring what belongs after a reset not yet due (RFC 6525 section
		// 5.2.2).
		//
		// The held bytes never pass twice the capacity: a fragment that would take them past it
		// is refused (IsFull() for its size), and so is a deferral past the cap on deferred
		// actions, which the association treats as resource exhaustion.
		class ReassemblyQueue
		{
		 public:
			// Fragments and FORWARD-TSNs held back by one deferred reset.
			static constexpr size_t MaxDeferredActions{ 1024u };

		 private:
			struct DeferredAction
			{
				uint32_t tsn;
				// A DATA fragment when set, else a FORWARD-TSN.
				std::optional<UserData> data;
				std::vector<AnyForwardTsnChunk::SkippedStream> skippedStreams;
				size_t bytes;
			};

			struct DeferredReset
			{
				int64_t senderLastAssignedTsn;
				std::set<uint16_t> streamIds;
				std::vector<DeferredAction> actions;
			};

		 public:
			// The record of a received DATA or I-DATA chunk. A fragment that is a whole message
			// gets a payload of its exact size (it becomes the message's); any other fragment's
			// bytes go into a pooled vector, given back when its message is assembled.
			static UserData MakeUserData(const AnyDataChunk& chunk);

		 public:
			ReassemblyQueue(size_t maxLengthBytes, bool messageInterleaving);

			ReassemblyQueue(const ReassemblyQueue&)            = delete;
			ReassemblyQueue& operator=(const ReassemblyQueue&) = delete;

		 public:
			// False (nothing taken) when the fragment would take the held bytes past twice the
			// capacity or could not be deferred; callers check IsFull() first.
			bool AddData(uint32_t tsn, UserData&& data);
			// False when it had to be deferred and could not be: resource exhaustion.
			bool HandleForwardTsn(
			  uint32_t newCumulativeTsn,
			  std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams);
			void StartDeferredReset(uint32_t senderLastAssignedTsn, std::span<const uint16_t> streamIds);
			void FinishDeferredReset(std::span<const uint16_t> streamIds);
			std::optional<RTC::SCTP::Message> PopMessage();

			bool HasMessages() const
			{
				return !this->reassembledMessages.empty();
			}

			size_t GetQueuedBytes() const
			{
				return this->queuedBytes;
			}

			size_t GetMaxLengthBytes() const
			{
				return this->maxLengthBytes;
			}

			size_t GetWatermark() const
			{
				return this->watermark;
			}

			// Full: at capacity, or unable to take a fragment of `incomingPayloadLength` bytes
			// without passing twice the capacity, or with the deferred actions at their cap.
			bool IsFull(size_t incomingPayloadLength = 0u) const
			{
				return this->queuedBytes >= this->maxLengthBytes ||
				       this->queuedBytes + incomingPayloadLength > 2 * this->maxLengthBytes ||
				       (this->deferredReset.has_value() &&
				        this->deferredReset->actions.size() >= MaxDeferredActions);
			}

			bool IsAboveWatermark() const
			{
				return this->queuedBytes >= this->watermark;
			}

			// What the receiver window has left, never below 0.
			uint32_t GetAdvertisedReceiverWindowCredit() const
			{
				return this->queuedBytes < this->watermark
				         ? static_cast<uint32_t>(this->watermark - this->queuedBytes)
				         : 0u;
			}

			bool IsDeferringReset() const
			{
				return this->deferredReset.has_value();
			}

		 private:
			void OnAssembledMessage(RTC::SCTP::Message message);
			void ApplyChange(int64_t change);
			void AssertIsConsistent() const;

		 private:
			size_t maxLengthBytes;
			size_t watermark;
			Types::UnwrappedTsn tsnUnwrapper;
			RingQueue<RTC::SCTP::Message> reassembledMessages;
			std::optional<DeferredReset> deferredReset;
			size_t queuedBytes{ 0u };
			std::unique_ptr<ReassemblyStreamsInterface> streams;
		};
	} // namespace SCTP
} // namespace RTC

#endif
