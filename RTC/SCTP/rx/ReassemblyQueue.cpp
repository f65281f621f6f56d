// Buffers received user data until the caller takes it, and counts its bytes. AddData and
// HandleForwardTsn pass chunks to the reassembly streams, whose messages come back through
// OnAssembledMessage and wait for PopMessage. Between StartDeferredReset and FinishDeferredReset,
// chunks that belong after the reset are kept as actions instead and replayed once the stream
// counters are reset. queuedBytes covers held fragments, deferred actions and unread messages, and
// must be within twice maxLengthBytes whenever a chunk has been handled.
#define QV_CLASS "RTC::SCTP::ReassemblyQueue"

#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "RTC/SCTP/common/PayloadPool.hpp"
#include "RTC/SCTP/rx/InterleavedReassemblyStreams.hpp"
#include "RTC/SCTP/rx/TraditionalReassemblyStreams.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		// A whole message gets an ordinary vector, because a lone fragment's buffer moves into the
		// delivered message and would not return to the pool. Other fragments are copied out on
		// delivery and their buffers released, so theirs are taken from the pool.
		UserData ReassemblyQueue::MakeUserData(const AnyDataChunk& chunk)
		{
			const uint8_t* payload = chunk.GetVariableLengthValuePointer();
			const size_t length    = chunk.GetUserDataPayloadLength();
			const bool whole       = chunk.GetB() && chunk.GetE();

			return { chunk.GetStreamId(),
				       chunk.GetStreamSequenceNumber(),
				       chunk.GetMessageId(),
				       chunk.GetFragmentSequenceNumber(),
				       chunk.GetPayloadProtocolId(),
				       whole ? std::vector<uint8_t>(payload, payload + length)
				             : PayloadPool::Acquire(payload, length),
				       chunk.GetB(),
				       chunk.GetE(),
				       chunk.GetU() };
		}

		// The watermark is about nine tenths of the limit: 1000 bytes give roughly 900.
		ReassemblyQueue::ReassemblyQueue(size_t maxLengthBytes_, bool messageInterleaving)
		    : maxLengthBytes(maxLengthBytes_),
		      watermark(static_cast<size_t>(static_cast<float>(maxLengthBytes_) * 0.9f))
		{
			// The callback captures this, so the queue must stay at one address for as long as the
			// streams may deliver.
			auto onAssembledMessage =
			  [this](std::span<const int64_t> /*tsns*/, RTC::SCTP::Message message)
			{ OnAssembledMessage(std::move(message)); };

			if (messageInterleaving)
			{
				this->streams =
				  std::make_unique<InterleavedReassemblyStreams>(std::move(onAssembledMessage));
			}
			else
			{
				this->streams =
				  std::make_unique<TraditionalReassemblyStreams>(std::move(onAssembledMessage));
			}
		}

		// Runs inside the streams' call, before ApplyChange takes off the fragment bytes that
		// left, so a message is briefly counted twice. With 100 bytes held, a last fragment of 50
		// raises the count from 100 to 250 here, and the change of -100 then brings it to 150.
		void ReassemblyQueue::OnAssembledMessage(RTC::SCTP::Message message)
		{
			this->queuedBytes += message.GetPayloadLength();
			this->reassembledMessages.push_back(std::move(message));
		}

		void ReassemblyQueue::ApplyChange(int64_t change)
		{
			// Signed arithmetic lets a change larger than the count show up as a negative value
			// instead of wrapping round.
			const auto queued = static_cast<int64_t>(this->queuedBytes) + change;

			QV_ASSERT(queued >= 0, "queued bytes cannot be negative");

			this->queuedBytes = static_cast<size_t>(queued);
		}

		bool ReassemblyQueue::AddData(uint32_t tsn, UserData&& data)
		{
			const int64_t unwrapped = this->tsnUnwrapper.Unwrap(tsn);
			const size_t length     = data.GetPayloadLength();

			// Checked before anything is stored, so a refused fragment leaves the byte count as it
			// was. With maxLengthBytes 1000 and 1900 queued, 100 bytes fit and 101 are refused.
			if (this->queuedBytes + length > 2 * this->maxLengthBytes)
			{
				QV_WARN_TAG(
				  sctp, "refusing fragment that would exceed twice the receive window [tsn:%u]", tsn);

				return false;
			}

			// Sent after the reset, so its message numbers belong to the new count. Passed on now,
			// they would be placed against the counters from before the reset.
			if (
			  this->deferredReset.has_value() && unwrapped > this->deferredReset->senderLastAssignedTsn &&
			  this->deferredReset->streamIds.contains(data.GetStreamId()))
			{
				if (this->deferredReset->actions.size() >= MaxDeferredActions)
				{
					QV_WARN_TAG(sctp, "too many chunks deferred by a stream reset [tsn:%u]", tsn);

					return false;
				}

				this->queuedBytes += length;
				this->deferredReset->actions.push_back({ tsn, std::move(data), {}, length });

				AssertIsConsistent();

				return true;
			}

			ApplyChange(this->streams->AddData(unwrapped, std::move(data)));
			AssertIsConsistent();

			return true;
		}

		bool ReassemblyQueue::HandleForwardTsn(
		  uint32_t newCumulativeTsn, std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams)
		{
			const int64_t unwrapped = this->tsnUnwrapper.Unwrap(newCumulativeTsn);

			if (this->deferredReset.has_value() && unwrapped > this->deferredReset->senderLastAssignedTsn)
			{
				// A deferred skip has no payload but is charged all the same, so that it counts
				// against the limit: three skipped streams cost 4 + 4 * 3 = 16 bytes. The amount
				// is stored with the action, for FinishDeferredReset to give back exactly.
				const size_t bytes = 4u + 4u * skippedStreams.size();

				if (
				  this->deferredReset->actions.size() >= MaxDeferredActions ||
				  this->queuedBytes + bytes > 2 * this->maxLengthBytes)
				{
					QV_WARN_TAG(
					  sctp,
					  "too many chunks deferred by a stream reset [new cumulative tsn:%u]",
					  newCumulativeTsn);

					return false;
				}

				this->queuedBytes += bytes;
				this->deferredReset->actions.push_back({ newCumulativeTsn,
				                                         std::nullopt,
				                                         { skippedStreams.begin(), skippedStreams.end() },
				                                         bytes });

				AssertIsConsistent();

				return true;
			}

			ApplyChange(
			  -static_cast<int64_t>(this->streams->HandleForwardTsn(unwrapped, skippedStreams)));
			AssertIsConsistent();

			return true;
		}

		void ReassemblyQueue::StartDeferredReset(
		  uint32_t senderLastAssignedTsn, std::span<const uint16_t> streamIds)
		{
			// A repeated start keeps the pending reset. Replacing it would lose the actions
			// gathered so far while their bytes stayed in queuedBytes.
			if (this->deferredReset.has_value())
			{
				return;
			}

			// The peer's TSN is not data: it does not move the unwrapper.
			this->deferredReset.emplace(
			  DeferredReset{ this->tsnUnwrapper.PeekUnwrap(senderLastAssignedTsn),
			                 { streamIds.begin(), streamIds.end() },
			                 {} });
		}

		void ReassemblyQueue::FinishDeferredReset(std::span<const uint16_t> streamIds)
		{
			// The counters go back first, so that the replayed chunks are placed by the new
			// numbering.
			this->streams->ResetStreamCounters(streamIds);

			if (this->deferredReset.has_value())
			{
				// Moved out because reset() destroys the list. Were deferredReset still set during
				// the replay, the calls below would defer the same chunks again.
				auto actions = std::move(this->deferredReset->actions);

				this->deferredReset.reset();

				// Processed now, against the reset counters. Nothing is deferred any more, and each
				// action's bytes are given back before it runs, so none can be refused.
				for (auto& action : actions)
				{
					this->queuedBytes -= action.bytes;

					if (action.data.has_value())
					{
						AddData(action.tsn, std::move(action.data.value()));
					}
					else
					{
						HandleForwardTsn(action.tsn, action.skippedStreams);
					}
				}
			}

			AssertIsConsistent();
		}

		std::optional<RTC::SCTP::Message> ReassemblyQueue::PopMessage()
		{
			if (this->reassembledMessages.empty())
			{
				return std::nullopt;
			}

			RTC::SCTP::Message message = std::move(this->reassembledMessages.front());

			this->reassembledMessages.pop_front();
			// Bytes are given back only when a message is taken, so unread messages keep counting
			// against the limit.
			this->queuedBytes -= message.GetPayloadLength();

			return message;
		}

		void ReassemblyQueue::AssertIsConsistent() const
		{
			QV_ASSERT(
			  this->queuedBytes <= 2 * this->maxLengthBytes,
			  "this->queuedBytes > 2 * this->maxLengthBytes");
		}
	} // namespace SCTP
} // namespace RTC
