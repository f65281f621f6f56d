// Holds accepted messages per outgoing stream and hands them out as fragments. AddMessage queues a
// message on its stream; Produce asks the scheduler, which calls back into the stream that is due,
// and that stream cuts the fragment from its first message. A stream is to be active in the
// scheduler exactly while GetBytesOfNextMessage is above zero, so code that changes the items or
// the pause state must keep the two in step. Queued bytes are counted twice, per stream and for
// the whole queue. A stream reset runs as pause, collect the paused streams, then commit or roll
// back.
#define QV_CLASS "RTC::SCTP::RoundRobinSendQueue"

#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "RTC/SCTP/common/BuildFlags.hpp"
#include "RTC/SCTP/common/PayloadPool.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <string>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		/* RoundRobinSendQueue::OutgoingStream. */

		RoundRobinSendQueue::OutgoingStream::OutgoingStream(
		  RoundRobinSendQueue* parent_, uint16_t streamId_, uint16_t priority_, size_t lowThreshold)
		    : parent(parent_), streamId(streamId_),
		      schedulerStream(parent_->scheduler.CreateStream(this, streamId_, priority_)),
		      bufferedAmountThresholdWatcher(
		        lowThreshold,
		        [this]()
		        { this->parent->listener.OnAssociationStreamBufferedAmountLow(this->streamId); })
		{
		}

		// Appends the message and activates the stream if it had nothing to send before. On a
		// paused stream the message just waits, since GetBytesOfNextMessage gives 0 there and
		// MayMakeActive then does nothing; Reset or Resume picks it up later.
		void RoundRobinSendQueue::OutgoingStream::Add(Item&& item)
		{
			// Read before the push, because MayMakeActive asserts that the stream is inactive and
			// must not be called on one that already had bytes to send.
			const bool hadBytesToSend = GetBytesOfNextMessage() > 0u;
			const size_t length       = item.message.GetPayloadLength();

			this->bufferedAmountThresholdWatcher.Increase(length);
			this->parent->totalBufferedAmountThresholdWatcher.Increase(length);
			this->items.push_back(std::move(item));

			if (!hadBytesToSend)
			{
				this->schedulerStream->MayMakeActive();
			}
		}

		// Gives the unsent bytes of the first message, or 0 when the stream may not send. PAUSING
		// still reports bytes, because the half-sent message has to be finished before the reset.
		size_t RoundRobinSendQueue::OutgoingStream::GetBytesOfNextMessage() const
		{
			if (
			  this->pauseState == PauseState::PAUSED || this->pauseState == PauseState::RESETTING ||
			  this->items.empty())
			{
				return 0u;
			}

			return this->items.front().remainingLength;
		}

		// Drops the queued messages except a first one that is half sent. With such a message the
		// stream becomes PAUSING and stays active; without it, PAUSED and out of the scheduler.
		// Calling it again changes nothing.
		void RoundRobinSendQueue::OutgoingStream::Pause()
		{
			if (this->pauseState != PauseState::NOT_PAUSED)
			{
				return;
			}

			const bool hadItems = !this->items.empty();
			std::optional<Item> halfSent;

			// The MID is assigned with the first fragment, so having one marks the message as
			// begun.
			if (hadItems && this->items.front().currentMid.has_value())
			{
				halfSent.emplace(std::move(this->items.front()));
				this->items.pop_front();
			}

			while (!this->items.empty())
			{
				DropFirstItem();
			}

			if (halfSent.has_value())
			{
				this->items.push_back(std::move(halfSent.value()));
				this->pauseState = PauseState::PAUSING;

				return;
			}

			this->pauseState = PauseState::PAUSED;

			if (hadItems && this->schedulerStream->GetNextFinishTime() != 0)
			{
				this->schedulerStream->MakeInactive();
			}
		}

		void RoundRobinSendQueue::OutgoingStream::Reset()
		{
			// Cleared first, because MayMakeActive at the end asks GetBytesOfNextMessage, which
			// gives 0 for a paused or resetting stream, and messages added during the pause would
			// stay stuck.
			this->pauseState       = PauseState::NOT_PAUSED;
			this->nextUnorderedMid = 0u;
			this->nextOrderedMid   = 0u;
			this->nextSsn          = 0u;

			if (!this->items.empty())
			{
				auto& item = this->items.front();

				// The bytes already produced count as queued again. With 1200 of 3000 bytes sent,
				// the counters hold 1800 for this message, and adding the offset brings them back
				// to 3000. Only the first message can be partly sent.
				if (item.remainingOffset > 0u)
				{
					this->bufferedAmountThresholdWatcher.Increase(item.remainingOffset);
					this->parent->totalBufferedAmountThresholdWatcher.Increase(item.remainingOffset);
				}

				item.remainingOffset = 0u;
				// The payload is still whole here: partial fragments are copied out of it, and
				// only a message that fits in one fragment gives its bytes away, leaving the queue
				// at once.
				item.remainingLength = item.message.GetPayloadLength();
				item.currentMid.reset();
				item.currentSsn.reset();
				item.currentFsn = 0u;
			}

			if (this->schedulerStream->GetNextFinishTime() == 0)
			{
				this->schedulerStream->MayMakeActive();
			}
		}

		void RoundRobinSendQueue::OutgoingStream::Resume()
		{
			this->pauseState = PauseState::NOT_PAUSED;

			if (this->schedulerStream->GetNextFinishTime() == 0)
			{
				this->schedulerStream->MayMakeActive();
			}
		}

		size_t RoundRobinSendQueue::OutgoingStream::CountQueuedBytes() const
		{
			size_t bytes{ 0u };

			for (size_t i{ 0u }; i < this->items.size(); ++i)
			{
				bytes += this->items[i].remainingLength;
			}

			return bytes;
		}

		// Needs a non-empty queue. Just the remaining bytes come off the counters, as Produce has
		// already subtracted the fragments that left. The pop comes last because the lifecycle id
		// is read from the item.
		void RoundRobinSendQueue::OutgoingStream::DropFirstItem()
		{
			auto& item = this->items.front();

			this->bufferedAmountThresholdWatcher.Decrease(item.remainingLength);
			this->parent->totalBufferedAmountThresholdWatcher.Decrease(item.remainingLength);

			if (item.lifecycleId.has_value())
			{
				this->parent->listener.OnAssociationLifecycleMessageExpired(
				  item.lifecycleId.value(), false);
				this->parent->listener.OnAssociationLifecycleMessageEnd(item.lifecycleId.value());
			}

			this->items.pop_front();
		}

		// Cuts one fragment from the first message that has not expired, dropping expired ones on
		// the way. If none is left, nullopt makes the scheduler turn to another stream. For 3000
		// bytes and a maxLength of 1200, successive calls yield 1200, 1200 and 600 bytes at
		// offsets 0, 1200 and 2400, with FSN 0, 1 and 2.
		std::optional<SendQueueInterface::DataToSend>
		RoundRobinSendQueue::OutgoingStream::Produce(uint64_t nowMs, size_t maxLength)
		{
			while (!this->items.empty())
			{
				auto& item = this->items.front();

				// A message whose lifetime ran out before its first fragment left is dropped.
				if (
				  !item.currentMid.has_value() && item.expiresAtMs != Types::ExpiresAtMsInfinite &&
				  item.expiresAtMs <= nowMs)
				{
					DropFirstItem();

					continue;
				}

				QV_ASSERT(
				  this->pauseState != PauseState::PAUSED && this->pauseState != PauseState::RESETTING,
				  "pause state must not be PAUSED or RESETTING");
				QV_ASSERT(
				  item.remainingOffset + item.remainingLength == item.message.GetPayloadLength(),
				  "item.remainingOffset + item.remainingLength != item.message.GetPayloadLength()");
				QV_ASSERT(item.remainingLength > 0u, "item.remainingLength <= 0");

				if (!item.currentMid.has_value())
				{
					// Numbering waits until the first fragment is cut, so messages that are
					// dropped unsent use up no MID or SSN and leave no gap in the sequence.
					// Ordered and unordered messages count separately.
					item.currentMid = item.unordered ? this->nextUnorderedMid++ : this->nextOrderedMid++;
				}

				if (!item.unordered && !item.currentSsn.has_value())
				{
					item.currentSsn = this->nextSsn++;
				}

				const size_t length  = std::min(maxLength, item.remainingLength);
				const bool beginning = item.remainingOffset == 0u;
				const bool ending    = length == item.remainingLength;
				std::vector<uint8_t> payload;

				if (beginning && ending)
				{
					// The whole message in one fragment: its bytes move, uncopied.
					payload = std::move(item.message.GetPayload());
				}
				else
				{
					payload =
					  PayloadPool::Acquire(item.message.GetPayload().data() + item.remainingOffset, length);
				}

				const uint32_t fsn = item.currentFsn++;

				this->bufferedAmountThresholdWatcher.Decrease(length);
				this->parent->totalBufferedAmountThresholdWatcher.Decrease(length);

				DataToSend dataToSend(
				  item.outgoingMessageId,
				  UserData(
				    this->streamId,
				    item.currentSsn.value_or(0u),
				    item.currentMid.value(),
				    fsn,
				    item.message.GetPayloadProtocolId(),
				    std::move(payload),
				    beginning,
				    ending,
				    item.unordered),
				  item.maxRetransmissions,
				  item.expiresAtMs,
				  std::nullopt);

				if (ending)
				{
					dataToSend.lifecycleId = item.lifecycleId;
					this->items.pop_front();

					// The message that held up the reset is finished. Messages added during
					// PAUSING stay queued, but GetBytesOfNextMessage now reports 0, so the
					// scheduler lets the stream go.
					if (this->pauseState == PauseState::PAUSING)
					{
						this->pauseState = PauseState::PAUSED;
					}
				}
				else
				{
					item.remainingOffset += length;
					item.remainingLength -= length;
				}

				return dataToSend;
			}

			return std::nullopt;
		}

		bool RoundRobinSendQueue::OutgoingStream::Discard(uint32_t outgoingMessageId)
		{
			if (this->items.empty() || this->items.front().outgoingMessageId != outgoingMessageId)
			{
				return false;
			}

			DropFirstItem();
			// Without this the scheduler, when not interleaving, would stay bound to this stream
			// for a message that is gone, and its check that the current stream is active would
			// fail once the stream is made inactive below.
			this->parent->scheduler.ForgetCurrentMessage();

			if (this->pauseState == PauseState::PAUSING)
			{
				this->pauseState = PauseState::PAUSED;
			}

			if (GetBytesOfNextMessage() == 0u && this->schedulerStream->GetNextFinishTime() != 0)
			{
				this->schedulerStream->MakeInactive();
			}

			return true;
		}

		/* RoundRobinSendQueue. */

		RoundRobinSendQueue::RoundRobinSendQueue(
		  AssociationListenerInterface& listener_,
		  size_t mtu,
		  uint16_t defaultStreamPriority_,
		  size_t defaultStreamBufferedAmountLowThreshold_,
		  size_t totalBufferedAmountLowThreshold)
		    : listener(listener_), defaultStreamPriority(defaultStreamPriority_),
		      defaultStreamBufferedAmountLowThreshold(defaultStreamBufferedAmountLowThreshold_),
		      scheduler(mtu), totalBufferedAmountThresholdWatcher(
		                        totalBufferedAmountLowThreshold,
		                        [this]() { this->listener.OnAssociationTotalBufferedAmountLow(); })
		{
		}

		RoundRobinSendQueue::OutgoingStream&
		RoundRobinSendQueue::GetOrCreateStreamInfo(uint16_t streamId)
		{
			auto it = this->streams.find(streamId);

			if (it != this->streams.end())
			{
				return it->second;
			}

			// Built in place in a map node, whose address stays fixed: the scheduler stream and
			// the watcher's callback both keep a pointer to the OutgoingStream.
			return this->streams
			  .emplace(
			    std::piecewise_construct,
			    std::forward_as_tuple(streamId),
			    std::forward_as_tuple(
			      this,
			      streamId,
			      this->defaultStreamPriority,
			      this->defaultStreamBufferedAmountLowThreshold))
			  .first->second;
		}

		void RoundRobinSendQueue::AddMessage(
		  uint64_t nowMs, RTC::SCTP::Message message, const SendMessageOptions& options)
		{
			QV_ASSERT(message.GetPayloadLength() > 0u, "message payload cannot be empty");

			auto& stream               = GetOrCreateStreamInfo(message.GetStreamId());
			const size_t length        = message.GetPayloadLength();
			// The extra 1 lets a message live through its last millisecond: added at 1000 with a
			// lifetime of 50 it expires at 1051, so Produce can still send it at 1050. With a
			// lifetime of 0 it can go out in the same millisecond.
			const uint64_t expiresAtMs = options.lifetimeMs.has_value()
			                               ? nowMs + options.lifetimeMs.value() + 1u
			                               : Types::ExpiresAtMsInfinite;

			stream.Add(Item{ this->currentMessageId++,
			                 std::move(message),
			                 options.unordered,
			                 options.maxRetransmissions.value_or(Types::MaxRetransmitsNoLimit),
			                 expiresAtMs,
			                 options.lifecycleId,
			                 0u,
			                 length,
			                 std::nullopt,
			                 std::nullopt,
			                 0u });

			AssertIsConsistent();
		}

		std::optional<SendQueueInterface::DataToSend>
		RoundRobinSendQueue::Produce(uint64_t nowMs, size_t maxLength)
		{
			return this->scheduler.Produce(nowMs, maxLength);
		}

		bool RoundRobinSendQueue::DiscardMessage(uint16_t streamId, uint32_t outgoingMessageId)
		{
			auto it = this->streams.find(streamId);

			if (it == this->streams.end())
			{
				return false;
			}

			const bool discarded = it->second.Discard(outgoingMessageId);

			if (discarded)
			{
				AssertIsConsistent();
			}

			return discarded;
		}

		void RoundRobinSendQueue::PauseStreamForReset(uint16_t streamId)
		{
			// Also a stream that never sent: its peer resets its incoming side all the same.
			GetOrCreateStreamInfo(streamId).Pause();

			AssertIsConsistent();
		}

		bool RoundRobinSendQueue::HasStreamsReadyToBeReset() const
		{
			for (const auto& [streamId, stream] : this->streams)
			{
				if (stream.GetPauseState() == OutgoingStream::PauseState::PAUSED)
				{
					return true;
				}
			}

			return false;
		}

		// Moves up to maxCount streams from PAUSED to RESETTING. An earlier reset must have been
		// settled first, by commit, rollback or ResetAllStreams. With streams 1, 3 and 5 paused
		// and a maxCount of 2, it returns 1 and 3, and 5 stays PAUSED.
		std::vector<uint16_t> RoundRobinSendQueue::GetStreamsReadyToBeReset(size_t maxCount)
		{
			std::vector<uint16_t> streamIds;

			for (auto& [streamId, stream] : this->streams)
			{
				QV_ASSERT(
				  stream.GetPauseState() != OutgoingStream::PauseState::RESETTING,
				  "none of the streams can be resetting");

				if (
				  stream.GetPauseState() == OutgoingStream::PauseState::PAUSED &&
				  streamIds.size() < maxCount)
				{
					stream.SetPauseState(OutgoingStream::PauseState::RESETTING);
					streamIds.push_back(streamId);
				}
			}

			return streamIds;
		}

		void RoundRobinSendQueue::CommitResetStreams()
		{
			bool any{ false };

			for (auto& [streamId, stream] : this->streams)
			{
				if (stream.GetPauseState() == OutgoingStream::PauseState::RESETTING)
				{
					any = true;
					stream.Reset();
				}
			}

			QV_ASSERT(any, "at least one stream must be resetting");

			AssertIsConsistent();
		}

		// The streams go back to NOT_PAUSED, not to PAUSED, so another attempt at the reset has to
		// begin with PauseStreamForReset.
		void RoundRobinSendQueue::RollbackResetStreams()
		{
			bool any{ false };

			for (auto& [streamId, stream] : this->streams)
			{
				if (stream.GetPauseState() == OutgoingStream::PauseState::RESETTING)
				{
					any = true;
					stream.Resume();
				}
			}

			QV_ASSERT(any, "at least one stream must be resetting");

			AssertIsConsistent();
		}

		void RoundRobinSendQueue::ResetAllStreams()
		{
			for (auto& [streamId, stream] : this->streams)
			{
				stream.Reset();
			}

			// Half-sent messages now start over as whole ones, so no stream may hold the turn for
			// its remaining fragments.
			this->scheduler.ForgetCurrentMessage();

			AssertIsConsistent();
		}

		size_t RoundRobinSendQueue::GetStreamBufferedAmount(uint16_t streamId) const
		{
			auto it = this->streams.find(streamId);

			return it == this->streams.end() ? 0u : it->second.GetBufferedAmount();
		}

		size_t RoundRobinSendQueue::GetStreamBufferedAmountLowThreshold(uint16_t streamId) const
		{
			auto it = this->streams.find(streamId);

			return it == this->streams.end() ? this->defaultStreamBufferedAmountLowThreshold
			                                 : it->second.GetThresholdWatcher().GetThreshold();
		}

		void RoundRobinSendQueue::SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes)
		{
			GetOrCreateStreamInfo(streamId).GetThresholdWatcher().ChangeLowThreshold(bytes);
		}

		uint16_t RoundRobinSendQueue::GetStreamPriority(uint16_t streamId) const
		{
			auto it = this->streams.find(streamId);

			return it == this->streams.end() ? this->defaultStreamPriority
			                                 : it->second.GetSchedulerStream().GetPriority();
		}

		void RoundRobinSendQueue::SetStreamPriority(uint16_t streamId, uint16_t priority)
		{
			GetOrCreateStreamInfo(streamId).GetSchedulerStream().SetPriority(priority);

			AssertIsConsistent();
		}

		// Compares the running counters and the scheduler's active set with values worked out anew
		// from the items; without the build flag the body is empty. Call it when a change is
		// complete, since halfway through one the two sides differ.
		void RoundRobinSendQueue::AssertIsConsistent() const
		{
#if QUORVENAL_SCTP_CONSISTENCY_CHECKS
			size_t total{ 0u };

			for (const auto& [streamId, stream] : this->streams)
			{
				const size_t bytes = stream.CountQueuedBytes();

				QV_ASSERT(
				  bytes == stream.GetThresholdWatcher().GetValue(),
				  "bytes != this->bufferedAmountThresholdWatcher.GetValue()");

				total += bytes;

				const auto& schedulerStream = stream.GetSchedulerStream();

				if (this->scheduler.IsActive(&schedulerStream))
				{
					QV_ASSERT(
					  schedulerStream.GetNextFinishTime() > 0,
					  "stream %hu is active but has no next-finish-time",
					  streamId);
				}
			}

			QV_ASSERT(
			  total == this->totalBufferedAmountThresholdWatcher.GetValue(),
			  "total buffered amount mismatch [actual=[%zu], expected=[%zu]]",
			  this->totalBufferedAmountThresholdWatcher.GetValue(),
			  total);

			std::vector<uint16_t> active;
			std::vector<uint16_t> expected;

			// Both lists follow the map's order, so they are equal exactly when the active streams
			// are those with something to send.
			for (const auto& [streamId, stream] : this->streams)
			{
				if (this->scheduler.IsActive(&stream.GetSchedulerStream()))
				{
					active.push_back(streamId);
				}

				if (stream.GetBytesOfNextMessage() > 0u)
				{
					expected.push_back(streamId);
				}
			}

			if (active != expected)
			{
				const auto join = [](const std::vector<uint16_t>& ids)
				{
					std::string text;

					for (const auto id : ids)
					{
						text += (text.empty() ? "" : ",") + std::to_string(id);
					}

					return text;
				};

				QV_ASSERT(
				  active == expected,
				  "active streams mismatch [actual=[%s], expected=[%s]]",
				  join(active).c_str(),
				  join(expected).c_str());
			}
#endif
		}
	} // namespace SCTP
} // namespace RTC
