#ifndef QUORVENAL_RTC_SCTP_RETRANSMISSION_QUEUE_HPP
#define QUORVENAL_RTC_SCTP_RETRANSMISSION_QUEUE_HPP

#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/public/AssociationListenerInterface.hpp"
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "RTC/SCTP/tx/OutstandingData.hpp"
#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include "core/handles/BackoffTimerHandleInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// The sending side of the data path: how much may be sent now (congestion window, the
		// peer's receiver window, room in the packet), retransmissions before new fragments, SACK
		// processing with congestion control and fast recovery (RFC 9260 sections 7.2 and 6.2.1),
		// the T3-rtx expiry and when a FORWARD-TSN is due.
		class RetransmissionQueue
		{
		 public:
			class Listener
			{
			 public:
				virtual ~Listener() = default;

			 public:
				virtual void OnRetransmissionQueueNewRttMs(uint64_t rttMs)     = 0;
				virtual void OnRetransmissionQueueClearRetransmissionCounter() = 0;
			};

			// A chunk to write into the packet being built. `data` points into the outstanding
			// table and stays valid until the queue is next called.
			struct ChunkToSend
			{
				uint32_t tsn;
				const UserData* data;
			};

		 public:
			RetransmissionQueue(
			  Listener* listener,
			  AssociationListenerInterface& associationListener,
			  uint32_t localInitialTsn,
			  size_t peerInitialAdvertisedReceiverWindowCredit,
			  SendQueueInterface& sendQueue,
			  BackoffTimerHandleInterface* t3RtxTimer,
			  const SctpOptions& options,
			  bool partialReliability,
			  bool messageInterleaving);

			RetransmissionQueue(const RetransmissionQueue&)            = delete;
			RetransmissionQueue& operator=(const RetransmissionQueue&) = delete;

		 public:
			// False when the SACK is old or inconsistent and was ignored.
			bool HandleReceivedSackChunk(uint64_t nowMs, const SackChunk& sackChunk);
			void HandleT3RtxTimerExpiry();
			// Only while HasDataToBeFastRetransmitted(); `maxLength` a multiple of 4.
			const std::vector<ChunkToSend>& GetChunksForFastRetransmit(size_t maxLength);
			// `maxLength` a multiple of 4.
			const std::vector<ChunkToSend>& GetChunksToSend(uint64_t nowMs, size_t maxLength);
			bool ShouldSendForwardTsn(uint64_t nowMs);

			void BuildForwardTsn(Packet& packet) const
			{
				this->outstandingData.BuildForwardTsn(packet);
			}

			void BuildIForwardTsn(Packet& packet) const
			{
				this->outstandingData.BuildIForwardTsn(packet);
			}

			size_t GetCwnd() const
			{
				return this->cwnd;
			}

			size_t GetRwnd() const
			{
				return this->rwnd;
			}

			size_t GetSsthresh() const
			{
				return this->ssthresh;
			}

			bool IsInFastRecovery() const
			{
				return this->fastRecovery;
			}

			uint32_t GetNextTsn() const
			{
				return static_cast<uint32_t>(this->outstandingData.GetNextTsn());
			}

			int64_t GetUnwrappedNextTsn() const
			{
				return this->outstandingData.GetNextTsn();
			}

			int64_t GetUnwrappedHighestOutstandingTsn() const
			{
				return this->outstandingData.GetHighestOutstandingTsn();
			}

			int64_t GetUnwrappedLastCumulativeTsnAck() const
			{
				return this->outstandingData.GetLastCumulativeTsnAck();
			}

			size_t GetUnackedItems() const
			{
				return this->outstandingData.GetUnackedItems();
			}

			size_t GetUnackedPacketBytes() const
			{
				return this->outstandingData.GetUnackedPacketBytes();
			}

			bool HasDataToBeFastRetransmitted() const
			{
				return this->outstandingData.HasDataToBeFastRetransmitted();
			}

			bool HasDataToBeRetransmitted() const
			{
				return this->outstandingData.HasDataToBeRetransmitted();
			}

			// Nothing is outstanding any more.
			bool IsEmpty() const
			{
				return this->outstandingData.IsEmpty();
			}

			uint64_t GetRtxPacketsCount() const
			{
				return this->rtxPacketsCount;
			}

			uint64_t GetRtxBytesCount() const
			{
				return this->rtxBytesCount;
			}

			const OutstandingData& GetOutstandingData() const
			{
				return this->outstandingData;
			}

			// Outgoing stream reset, over the send queue.
			void PauseStreamForReset(uint16_t streamId)
			{
				this->sendQueue.PauseStreamForReset(streamId);
			}

			bool HasStreamsReadyToBeReset() const
			{
				return this->sendQueue.HasStreamsReadyToBeReset();
			}

			std::vector<uint16_t> StartStreamReset(size_t maxCount)
			{
				this->outstandingData.AddResetBreakpoint();

				return this->sendQueue.GetStreamsReadyToBeReset(maxCount);
			}

			void CommitResetStreams()
			{
				this->sendQueue.CommitResetStreams();
			}

			void RollbackResetStreams()
			{
				this->sendQueue.RollbackResetStreams();
			}

		 private:
			void ResolveChunks();
			size_t CountSelectedPaddedSizes() const;

		 private:
			Listener* listener;
			AssociationListenerInterface& associationListener;
			SctpOptions options;
			bool partialReliability;
			size_t dataChunkHeaderSize;
			BackoffTimerHandleInterface* t3RtxTimer;
			SendQueueInterface& sendQueue;
			size_t cwnd;
			size_t rwnd;
			size_t ssthresh;
			size_t partialBytesAcked{ 0u };
			bool fastRecovery{ false };
			int64_t fastRecoveryExitTsn{ 0 };
			uint64_t rtxPacketsCount{ 0u };
			uint64_t rtxBytesCount{ 0u };
			Types::UnwrappedTsn cumulativeTsnUnwrapper;
			OutstandingData outstandingData;
			// Reused between calls, so that filling a packet allocates nothing once warm.
			std::vector<int64_t> selectedTsns;
			std::vector<ChunkToSend> chunksToSend;
		};
	} // namespace SCTP
} // namespace RTC

#endif
