#ifndef QUORVENAL_RTC_SCTP_STREAM_SCHEDULER_HPP
#define QUORVENAL_RTC_SCTP_STREAM_SCHEDULER_HPP

#include "RTC/SCTP/common/PoolAllocator.hpp"
#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace RTC
{
	namespace SCTP
	{
		// Chooses the stream that sends the next fragment. Without message interleaving the
		// streams take turns message by message (a message being sent keeps the turn until its
		// last fragment); with it they share the bytes in proportion to their priorities
		// (weighted fair queuing over a virtual time, RFC 8260 section 3.1).
		class StreamScheduler
		{
		 public:
			class StreamProducer
			{
			 public:
				virtual ~StreamProducer() = default;

			 public:
				virtual std::optional<SendQueueInterface::DataToSend>
				Produce(uint64_t nowMs, size_t maxLength)    = 0;
				virtual size_t GetBytesOfNextMessage() const = 0;
			};

			class Stream
			{
			 public:
				Stream(
				  StreamScheduler* parent_,
				  StreamProducer* producer_,
				  uint16_t streamId_,
				  uint16_t priority_);
				~Stream();

				Stream(const Stream&)            = delete;
				Stream& operator=(const Stream&) = delete;

			 public:
				uint16_t GetStreamId() const
				{
					return this->streamId;
				}

				uint16_t GetPriority() const
				{
					return this->priority;
				}

				// The stream keeps its place among the active ones until it is activated again.
				void SetPriority(uint16_t priority_);

				double GetNextFinishTime() const
				{
					return this->nextFinishTime;
				}

				// Becomes active when its producer has something to send.
				void MayMakeActive();
				void MakeInactive();

			 private:
				void MakeActive(size_t bytesToSendNext);

			 private:
				friend class StreamScheduler;

				StreamScheduler* parent;
				StreamProducer* producer;
				uint16_t streamId;
				uint16_t priority;
				double inverseWeight;
				double currentTime{ 0 };
				// 0: inactive.
				double nextFinishTime{ 0 };
			};

		 private:
			struct StreamOrder
			{
				bool operator()(const Stream* lhs, const Stream* rhs) const
				{
					if (lhs->nextFinishTime != rhs->nextFinishTime)
					{
						return lhs->nextFinishTime < rhs->nextFinishTime;
					}

					return lhs->streamId < rhs->streamId;
				}
			};

			using ActiveStreams = std::set<Stream*, StreamOrder, PoolAllocator<Stream*>>;

		 public:
			explicit StreamScheduler(size_t mtu);

		 public:
			std::unique_ptr<Stream>
			CreateStream(StreamProducer* producer, uint16_t streamId, uint16_t priority);
			void EnableMessageInterleaving(bool enabled)
			{
				this->messageInterleavingEnabled = enabled;
			}

			bool IsMessageInterleavingEnabled() const
			{
				return this->messageInterleavingEnabled;
			}

			std::optional<SendQueueInterface::DataToSend> Produce(uint64_t nowMs, size_t maxLength);
			// The message being sent was dropped: the next fragment may come from any stream.
			void ForgetCurrentMessage()
			{
				this->currentlySendingMessage = false;
			}

			bool IsActive(const Stream* stream) const
			{
				return this->activeStreams.contains(const_cast<Stream*>(stream));
			}

		 private:
			size_t maxPayloadBytes;
			double virtualTime{ 0 };
			Stream* currentStream{ nullptr };
			bool messageInterleavingEnabled{ false };
			bool currentlySendingMessage{ false };
			ActiveStreams activeStreams;
		};
	} // namespace SCTP
} // namespace RTC

#endif
