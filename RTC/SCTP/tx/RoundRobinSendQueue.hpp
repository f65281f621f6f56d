#ifndef QUORVENAL_RTC_SCTP_ROUND_ROBIN_SEND_QUEUE_HPP
#define QUORVENAL_RTC_SCTP_ROUND_ROBIN_SEND_QUEUE_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/common/RingQueue.hpp"
#include "RTC/SCTP/public/AssociationListenerInterface.hpp"
#include "RTC/SCTP/public/SendMessageOptions.hpp"
#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include "RTC/SCTP/tx/StreamScheduler.hpp"
#include "RTC/SCTP/tx/ThresholdWatcher.hpp"
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// The messages that the association accepted and that are not yet cut into DATA or I-DATA
		// fragments, one outgoing stream per stream identifier, with buffered-amount tracking.
		// The scheduler decides which stream sends next.
		class RoundRobinSendQueue : public SendQueueInterface
		{
		 private:
			struct Item
			{
				uint32_t outgoingMessageId;
				RTC::SCTP::Message message;
				bool unordered;
				uint16_t maxRetransmissions;
				uint64_t expiresAtMs;
				std::optional<uint64_t> lifecycleId;
				// Bytes of the payload not produced yet; offset + length = payload length.
				size_t remainingOffset;
				size_t remainingLength;
				std::optional<uint32_t> currentMid;
				std::optional<uint16_t> currentSsn;
				uint32_t currentFsn{ 0u };
			};

		 public:
			class OutgoingStream : public StreamScheduler::StreamProducer
			{
			 public:
				enum class PauseState : uint8_t
				{
					NOT_PAUSED = 0,
					// A reset is prepared but a message is still half sent.
					PAUSING = 1,
					PAUSED  = 2,
					// Announced in an outgoing reset request.
					RESETTING = 3
				};

			 public:
				OutgoingStream(
				  RoundRobinSendQueue* parent_,
				  uint16_t streamId_,
				  uint16_t priority_,
				  size_t lowThreshold);

			 public:
				void Add(Item&& item);
				bool Discard(uint32_t outgoingMessageId);
				void Pause();
				// Back to NOT_PAUSED with MIDs and SSN from 0; a half-sent message restarts whole.
				void Reset();
				// Back to NOT_PAUSED with the numbers kept.
				void Resume();
				PauseState GetPauseState() const
				{
					return this->pauseState;
				}
				void SetPauseState(PauseState state)
				{
					this->pauseState = state;
				}
				size_t GetBufferedAmount() const
				{
					return this->bufferedAmountThresholdWatcher.GetValue();
				}

				ThresholdWatcher& GetThresholdWatcher()
				{
					return this->bufferedAmountThresholdWatcher;
				}

				const ThresholdWatcher& GetThresholdWatcher() const
				{
					return this->bufferedAmountThresholdWatcher;
				}

				StreamScheduler::Stream& GetSchedulerStream()
				{
					return *this->schedulerStream;
				}

				const StreamScheduler::Stream& GetSchedulerStream() const
				{
					return *this->schedulerStream;
				}

				// Sum of the queued messages' remaining bytes.
				size_t CountQueuedBytes() const;

				/* Pure virtual methods inherited from StreamScheduler::StreamProducer. */
			 public:
				std::optional<SendQueueInterface::DataToSend>
				Produce(uint64_t nowMs, size_t maxLength) override;
				size_t GetBytesOfNextMessage() const override;

			 private:
				// Drops the first item and tells its lifecycle end as expired.
				void DropFirstItem();

			 private:
				RoundRobinSendQueue* parent;
				uint16_t streamId;
				std::unique_ptr<StreamScheduler::Stream> schedulerStream;
				ThresholdWatcher bufferedAmountThresholdWatcher;
				uint32_t nextUnorderedMid{ 0u };
				uint32_t nextOrderedMid{ 0u };
				uint16_t nextSsn{ 0u };
				PauseState pauseState{ PauseState::NOT_PAUSED };
				RingQueue<Item> items;
			};

		 public:
			RoundRobinSendQueue(
			  AssociationListenerInterface& listener,
			  size_t mtu,
			  uint16_t defaultStreamPriority,
			  size_t defaultStreamBufferedAmountLowThreshold,
			  size_t totalBufferedAmountLowThreshold);

			RoundRobinSendQueue(const RoundRobinSendQueue&)            = delete;
			RoundRobinSendQueue& operator=(const RoundRobinSendQueue&) = delete;

		 public:
			// The association has refused empty and oversized messages and checked the limits.
			void
			AddMessage(uint64_t nowMs, RTC::SCTP::Message message, const SendMessageOptions& options);
			uint16_t GetStreamPriority(uint16_t streamId) const;
			void SetStreamPriority(uint16_t streamId, uint16_t priority);

			/* Pure virtual methods inherited from SendQueueInterface. */
		 public:
			void EnableMessageInterleaving(bool enabled) override
			{
				this->scheduler.EnableMessageInterleaving(enabled);
			}
			std::optional<DataToSend> Produce(uint64_t nowMs, size_t maxLength) override;
			bool DiscardMessage(uint16_t streamId, uint32_t outgoingMessageId) override;
			void PauseStreamForReset(uint16_t streamId) override;
			bool HasStreamsReadyToBeReset() const override;
			std::vector<uint16_t> GetStreamsReadyToBeReset(size_t maxCount) override;
			void CommitResetStreams() override;
			void RollbackResetStreams() override;
			void ResetAllStreams() override;
			size_t GetStreamBufferedAmount(uint16_t streamId) const override;
			size_t GetTotalBufferedAmount() const override
			{
				return this->totalBufferedAmountThresholdWatcher.GetValue();
			}
			size_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const override;
			void SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes) override;

		 private:
			OutgoingStream& GetOrCreateStreamInfo(uint16_t streamId);
			void AssertIsConsistent() const;

		 private:
			AssociationListenerInterface& listener;
			uint16_t defaultStreamPriority;
			size_t defaultStreamBufferedAmountLowThreshold;
			StreamScheduler scheduler;
			uint32_t currentMessageId{ 0u };
			ThresholdWatcher totalBufferedAmountThresholdWatcher;
			// Declared last: each stream's scheduler stream leaves the scheduler when destroyed.
			std::map<uint16_t, OutgoingStream> streams;
		};
	} // namespace SCTP
} // namespace RTC

#endif
