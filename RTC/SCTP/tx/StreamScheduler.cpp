// Picks the stream that produces the next fragment. Active streams sit in a set ordered by next
// finish time; Produce takes the first one, asks its producer for a fragment, sets the virtual
// time from what was sent and activates the stream again if it has more. The finish time is the
// set's sort key, so it may change only while the stream is outside the set, which fixes the order
// of steps in MakeActive, MakeInactive and Produce.
#define QV_CLASS "RTC::SCTP::StreamScheduler"

#include "RTC/SCTP/tx/StreamScheduler.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace SCTP
	{
		/* StreamScheduler::Stream. */

		StreamScheduler::Stream::Stream(
		  StreamScheduler* parent_, StreamProducer* producer_, uint16_t streamId_, uint16_t priority_)
		    : parent(parent_), producer(producer_), streamId(streamId_), priority(priority_),
		      inverseWeight(1.0 / std::max(0.000001, static_cast<double>(priority_)))
		{
		}

		StreamScheduler::Stream::~Stream()
		{
			// An inactive stream has finish time 0, which matches no active one, so the erase then
			// finds nothing.
			this->parent->activeStreams.erase(this);

			if (this->parent->currentStream == this)
			{
				this->parent->currentStream = nullptr;
			}
		}

		void StreamScheduler::Stream::SetPriority(uint16_t priority_)
		{
			this->priority      = priority_;
			// Priority 0 counts as 0.000001, which avoids a division by zero and costs 1000000 per
			// byte. The finish time is left alone, as the stream may be in the set.
			this->inverseWeight = 1.0 / std::max(0.000001, static_cast<double>(priority_));
		}

		void StreamScheduler::Stream::MayMakeActive()
		{
			QV_ASSERT(this->nextFinishTime == 0, "next-finish-time must be 0");

			const size_t bytesToSendNext = this->producer->GetBytesOfNextMessage();

			if (bytesToSendNext > 0u)
			{
				MakeActive(bytesToSendNext);
			}
		}

		void StreamScheduler::Stream::MakeActive(size_t bytesToSendNext)
		{
			QV_ASSERT(this->nextFinishTime == 0, "this->nextFinishTime must be 0");
			QV_ASSERT(!this->parent->IsActive(this), "this stream must not be in active streams");
			QV_ASSERT(bytesToSendNext > 0u, "bytesToSendNext must be higher than 0");

			this->currentTime = this->parent->virtualTime;

			if (this->parent->messageInterleavingEnabled)
			{
				// With 1000-byte fragments, priority 100 finishes 10 after the virtual time and
				// priority 200 finishes 5 after it, so the second gets about two turns for each
				// one of the first. A long message counts for one fragment at most.
				const size_t bytes = std::min(this->parent->maxPayloadBytes, bytesToSendNext);

				this->nextFinishTime =
				  this->currentTime + (this->inverseWeight * static_cast<double>(bytes));
			}
			else
			{
				this->nextFinishTime = this->currentTime + 1;
			}

			QV_ASSERT(this->nextFinishTime > 0, "nextFinishTime must be higher than 0");

			this->parent->activeStreams.insert(this);
		}

		void StreamScheduler::Stream::MakeInactive()
		{
			QV_ASSERT(this->nextFinishTime != 0, "this->nextFinishTime must be different than 0");

			this->parent->activeStreams.erase(this);
			this->nextFinishTime = 0;
		}

		/* StreamScheduler. */

		StreamScheduler::StreamScheduler(size_t mtu) : maxPayloadBytes(mtu > 32u ? mtu - 32u : 1u)
		{
		}

		std::unique_ptr<StreamScheduler::Stream>
		StreamScheduler::CreateStream(StreamProducer* producer, uint16_t streamId, uint16_t priority)
		{
			return std::make_unique<Stream>(this, producer, streamId, priority);
		}

		std::optional<SendQueueInterface::DataToSend>
		StreamScheduler::Produce(uint64_t nowMs, size_t maxLength)
		{
			bool rescheduling = this->messageInterleavingEnabled || !this->currentlySendingMessage;

			QV_ASSERT(
			  rescheduling || this->currentStream,
			  "it must be rescheduling or there should be current stream");

			while (rescheduling ? !this->activeStreams.empty() : true)
			{
				if (rescheduling)
				{
					auto it = this->activeStreams.begin();

					this->currentStream = *it;
					this->activeStreams.erase(it);
					this->currentStream->nextFinishTime = 0;
				}
				else
				{
					QV_ASSERT(IsActive(this->currentStream), "current stream should be in active streams");
				}

				Stream* stream = this->currentStream;
				auto data      = stream->producer->Produce(nowMs, maxLength);

				if (!data)
				{
					if (!rescheduling)
					{
						// The stream that holds the half-sent message gave nothing: let the others
						// send rather than ask it again and again.
						stream->MakeInactive();
						this->currentlySendingMessage = false;
						rescheduling                  = true;
					}

					// A rescheduled stream has already left the set, so each such pass shrinks it
					// and the loop ends.
					continue;
				}

				QV_ASSERT(data->data.GetStreamId() == stream->streamId, "no matching stream id");

				if (this->messageInterleavingEnabled)
				{
					stream->currentTime +=
					  static_cast<double>(data->data.GetPayloadLength()) * stream->inverseWeight;
				}
				else
				{
					stream->currentTime += 1;
				}

				this->currentlySendingMessage = !data->data.IsEnd();
				this->virtualTime             = stream->currentTime;

				const size_t bytesToSendNext = stream->producer->GetBytesOfNextMessage();

				// A rescheduled stream was taken out and goes back in with a new finish time if it
				// has more. One that was continuing its message is still in the set with its old
				// finish time, and leaves when nothing remains.
				if (rescheduling && bytesToSendNext > 0u)
				{
					stream->MakeActive(bytesToSendNext);
				}
				else if (!rescheduling && bytesToSendNext == 0u)
				{
					stream->MakeInactive();
				}

				return data;
			}

			return std::nullopt;
		}
	} // namespace SCTP
} // namespace RTC
