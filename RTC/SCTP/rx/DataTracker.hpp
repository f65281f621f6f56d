#ifndef QUORVENAL_RTC_SCTP_DATA_TRACKER_HPP
#define QUORVENAL_RTC_SCTP_DATA_TRACKER_HPP

#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/public/DataPathTypes.hpp"
#include "core/handles/BackoffTimerHandleInterface.hpp"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// The receiving side's record of the TSNs that arrived: the cumulative TSN ack point and
		// the blocks above it, duplicates, FORWARD-TSN, when a SACK is due (RFC 9260 section
		// 6.2, delayed acks) and the SACK itself.
		class DataTracker
		{
		 public:
			// Accepted distance of a TSN from the cumulative ack point.
			static constexpr int64_t MaxAcceptedOutstandingFragments{ 100000 };
			static constexpr size_t MaxDuplicateTsnReported{ 20u };
			static constexpr size_t MaxGapAckBlocksReported{ 20u };
			// Blocks kept above the cumulative ack point. A TSN that would open one more is refused
			// (the peer sends it again), so that a peer sending every other TSN in descending
			// order cannot make each arrival shift an ever longer list.
			static constexpr size_t MaxAdditionalTsnBlocks{ 1024u };

			enum class SackTiming : uint8_t
			{
				IDLE          = 0,
				DELAY_PENDING = 1,
				DELAYED       = 2,
				IMMEDIATE     = 3
			};

			// Ordered, non-overlapping, non-adjacent ranges of received TSNs (inclusive).
			class AdditionalTsnBlocks
			{
			 public:
				struct TsnRange
				{
					int64_t first;
					int64_t last;

					bool operator==(const TsnRange& other) const = default;
				};

			 public:
				// False when the TSN was already in a block.
				bool Add(int64_t tsn);
				// Whether adding the TSN would open a new block.
				bool WouldAddBlock(int64_t tsn) const;
				// Drops every block ending below `tsn`; a block holding it then starts after it.
				void EraseTo(int64_t tsn);
				void PopFront();

				bool Empty() const
				{
					return this->blocks.empty();
				}

				size_t Size() const
				{
					return this->blocks.size();
				}

				const TsnRange& Front() const
				{
					return this->blocks.front();
				}

				const std::vector<TsnRange>& GetBlocks() const
				{
					return this->blocks;
				}

			 private:
				std::vector<TsnRange> blocks;
			};

		 public:
			DataTracker(BackoffTimerHandleInterface* delayedAckTimer, uint32_t peerInitialTsn);

		 public:
			// Within MaxAcceptedOutstandingFragments of the cumulative ack point, and not opening a
			// block past MaxAdditionalTsnBlocks.
			bool IsTsnValid(uint32_t tsn) const;
			bool WillIncreaseCumAckTsn(uint32_t tsn) const;
			// True when the TSN was new. It must have passed IsTsnValid().
			bool Observe(uint32_t tsn, bool immediateAck);
			void OnPacketEnd();
			// False when the new cumulative TSN was out of date.
			bool HandleForwardTsn(uint32_t newCumulativeTsn);
			bool ShouldSendAck(bool alsoIfDelayed);
			void OnDelayedAckTimerExpired();
			void RequestImmediateSack();
			void BuildSack(Packet& packet, uint32_t advertisedReceiverWindowCredit);

			uint32_t GetLastCumulativeAckedTsn() const
			{
				return static_cast<uint32_t>(this->lastCumulativeAckedTsn);
			}

			int64_t GetUnwrappedLastCumulativeAckedTsn() const
			{
				return this->lastCumulativeAckedTsn;
			}

			// The peer's TSNs as this tracker unwraps them, without moving its state.
			int64_t PeekUnwrap(uint32_t tsn) const
			{
				return this->tsnUnwrapper.PeekUnwrap(tsn);
			}

			SackTiming GetSackTiming() const
			{
				return this->ackState;
			}

			const AdditionalTsnBlocks& GetAdditionalTsnBlocks() const
			{
				return this->additionalTsnBlocks;
			}

		 private:
			void SetAckState(SackTiming newState);
			void UpdateAckState(bool immediateAck);
			void AddDuplicateTsn(uint32_t tsn);

		 private:
			BackoffTimerHandleInterface* delayedAckTimer;
			bool seenPacket{ false };
			SackTiming ackState{ SackTiming::IDLE };
			Types::UnwrappedTsn tsnUnwrapper;
			int64_t lastCumulativeAckedTsn;
			AdditionalTsnBlocks additionalTsnBlocks;
			// Ascending, at most MaxDuplicateTsnReported.
			std::vector<uint32_t> duplicateTsns;
		};
	} // namespace SCTP
} // namespace RTC

#endif
