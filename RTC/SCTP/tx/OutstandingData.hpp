#ifndef QUORVENAL_RTC_SCTP_OUTSTANDING_DATA_HPP
#define QUORVENAL_RTC_SCTP_OUTSTANDING_DATA_HPP

#include "RTC/SCTP/common/PoolAllocator.hpp"
#include "RTC/SCTP/common/RingQueue.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/public/DataPathTypes.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// The sender's table of every DATA or I-DATA chunk given a TSN and not yet passed by the
		// peer's cumulative TSN ack: acks and miss indications from SACKs (RFC 9260 sections
		// 6.2.1 and 7.2.4), the chunks waiting for (fast) retransmission, the abandoning of
		// partially reliable messages and the FORWARD-TSN that skips them (RFC 3758, RFC 8260),
		// and the in-flight counts that congestion control relies on. TSNs are unwrapped.
		class OutstandingData
		{
		 public:
			enum class State : uint8_t
			{
				IN_FLIGHT           = 0,
				NACKED              = 1,
				TO_BE_RETRANSMITTED = 2,
				ACKED               = 3,
				ABANDONED           = 4
			};

			struct AckInfo
			{
				// Padded chunk sizes newly acked.
				size_t bytesAcked{ 0u };
				bool hasPacketLoss{ false };
				int64_t highestTsnAcked{ 0 };
				// Messages now fully acked, and abandoned ones now passed by the cumulative ack.
				std::vector<uint64_t> ackedLifecycleIds;
				std::vector<uint64_t> abandonedLifecycleIds;
			};

			// (stream identifier, outgoing message identifier) -> whether unsent fragments of the
			// message were dropped from the send queue.
			using DiscardCallback = std::function<bool(uint16_t, uint32_t)>;

			class Item
			{
			 public:
				enum class Lifecycle : uint8_t
				{
					ACTIVE              = 0,
					TO_BE_RETRANSMITTED = 1,
					ABANDONED           = 2
				};

				enum class AckState : uint8_t
				{
					UNACKED = 0,
					ACKED   = 1,
					NACKED  = 2
				};

			 public:
				Item(
				  uint32_t outgoingMessageId_,
				  UserData&& data_,
				  uint64_t timeSentMs_,
				  uint16_t maxRetransmissions_,
				  uint64_t expiresAtMs_,
				  std::optional<uint64_t> lifecycleId_)
				    : outgoingMessageId(outgoingMessageId_), data(std::move(data_)),
				      timeSentMs(timeSentMs_), maxRetransmissions(maxRetransmissions_),
				      expiresAtMs(expiresAtMs_), lifecycleId(lifecycleId_)
				{
				}

			 public:
				State GetState() const;

				bool IsInFlight() const
				{
					return this->ackState != AckState::ACKED && this->lifecycle == Lifecycle::ACTIVE;
				}

				bool IsAcked() const
				{
					return this->ackState == AckState::ACKED;
				}

				bool IsAbandoned() const
				{
					return this->lifecycle == Lifecycle::ABANDONED;
				}

				bool IsToBeRetransmitted() const
				{
					return this->lifecycle == Lifecycle::TO_BE_RETRANSMITTED;
				}

				const UserData& GetData() const
				{
					return this->data;
				}

				uint32_t GetOutgoingMessageId() const
				{
					return this->outgoingMessageId;
				}

				uint16_t GetNumberOfRetransmissions() const
				{
					return this->numRetransmissions;
				}

				uint8_t GetNackCount() const
				{
					return this->nackCount;
				}

				std::optional<uint64_t> GetLifecycleId() const
				{
					return this->lifecycleId;
				}

			 private:
				friend class OutstandingData;

				uint32_t outgoingMessageId;
				UserData data;
				uint64_t timeSentMs;
				uint16_t maxRetransmissions;
				uint64_t expiresAtMs;
				std::optional<uint64_t> lifecycleId;
				Lifecycle lifecycle{ Lifecycle::ACTIVE };
				AckState ackState{ AckState::UNACKED };
				uint8_t nackCount{ 0u };
				uint16_t numRetransmissions{ 0u };
			};

		 private:
			using TsnSet = std::set<int64_t, std::less<>, PoolAllocator<int64_t>>;

			static constexpr uint8_t NumberOfNacksForRetransmission{ 3u };

		 public:
			OutstandingData(
			  size_t dataChunkHeaderSize, int64_t lastCumulativeTsnAck, DiscardCallback discardCallback);
			~OutstandingData();

			OutstandingData(const OutstandingData&)            = delete;
			OutstandingData& operator=(const OutstandingData&) = delete;

		 public:
			// The TSN given to the chunk, or nothing when it was born expired (then abandoned at
			// once and not to be sent).
			std::optional<int64_t> Insert(
			  uint32_t outgoingMessageId,
			  UserData&& data,
			  uint64_t timeSentMs,
			  uint16_t maxRetransmissions,
			  uint64_t expiresAtMs,
			  std::optional<uint64_t> lifecycleId);
			// The caller has checked the SACK against the outstanding range.
			AckInfo HandleSack(
			  int64_t cumulativeTsnAck,
			  std::span<const SackChunk::GapAckBlock> gapAckBlocks,
			  bool inFastRecovery);
			// T3-rtx expiry: every chunk not acked is due for retransmission (or abandoned).
			void NackAllUnacked();
			// Append to `tsns` the chunks taken for retransmission within `maxBytes`.
			void GetChunksToBeFastRetransmitted(size_t maxBytes, std::vector<int64_t>& tsns);
			void GetChunksToBeRetransmitted(size_t maxBytes, std::vector<int64_t>& tsns);
			void ExpireOutstandingChunks(uint64_t nowMs);
			bool ShouldSendForwardTsn() const;
			// The chunk never holds more skipped streams than the packet has room for.
			void BuildForwardTsn(Packet& packet) const;
			void BuildIForwardTsn(Packet& packet) const;
			std::optional<uint64_t> MeasureRtt(uint64_t nowMs, int64_t tsn) const;
			void AddResetBreakpoint();

			int64_t GetNextTsn() const
			{
				return this->lastCumulativeTsnAck + static_cast<int64_t>(this->items.size()) + 1;
			}

			int64_t GetHighestOutstandingTsn() const
			{
				return this->lastCumulativeTsnAck + static_cast<int64_t>(this->items.size());
			}

			int64_t GetLastCumulativeTsnAck() const
			{
				return this->lastCumulativeTsnAck;
			}

			size_t GetUnackedPayloadBytes() const
			{
				return this->unackedPayloadBytes;
			}

			size_t GetUnackedPacketBytes() const
			{
				return this->unackedPacketBytes;
			}

			size_t GetUnackedItems() const
			{
				return this->unackedItems;
			}

			bool IsEmpty() const
			{
				return this->items.empty();
			}

			bool HasDataToBeRetransmitted() const
			{
				return !this->toBeFastRetransmitted.empty() || !this->toBeRetransmitted.empty();
			}

			bool HasDataToBeFastRetransmitted() const
			{
				return !this->toBeFastRetransmitted.empty();
			}

			// `tsn` must be outstanding: above the cumulative ack and below the next TSN.
			const Item& GetItem(int64_t tsn) const;

			size_t GetPaddedChunkSize(const UserData& data) const
			{
				return Utils::Byte::PadTo4Bytes(this->dataChunkHeaderSize + data.GetPayloadLength());
			}

		 private:
			Item& GetMutableItem(int64_t tsn);
			void RemoveAcked(int64_t cumulativeTsnAck, AckInfo& ackInfo);
			void AckChunk(int64_t tsn, Item& item, AckInfo& ackInfo);
			bool NackItem(int64_t tsn, Item& item, bool retransmitNow, bool fastRetransmit);
			void AbandonAllFor(int64_t tsn);
			void MarkAbandoned(int64_t tsn, Item& item);
			void AddToInFlight(const Item& item);
			void RemoveFromInFlight(const Item& item);
			void ExtractChunksThatCanFit(TsnSet& set, size_t maxBytes, std::vector<int64_t>& tsns);
			// How far a FORWARD-TSN may move the cumulative TSN (abandoned items not past a reset
			// breakpoint).
			int64_t GetForwardTsnLimit() const;
			void AssertIsConsistent() const;

		 private:
			size_t dataChunkHeaderSize;
			int64_t lastCumulativeTsnAck;
			// The first one is at lastCumulativeTsnAck + 1.
			RingQueue<Item> items;
			size_t unackedPayloadBytes{ 0u };
			size_t unackedPacketBytes{ 0u };
			size_t unackedItems{ 0u };
			TsnSet toBeFastRetransmitted;
			TsnSet toBeRetransmitted;
			std::set<int64_t> streamResetBreakpoints;
			DiscardCallback discardCallback;
		};
	} // namespace SCTP
} // namespace RTC

#endif
