#ifndef QUORVENAL_RTC_RTP_RETRANSMISSION_BUFFER_HPP
#define QUORVENAL_RTC_RTP_RETRANSMISSION_BUFFER_HPP

#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include <cstdint>
#include <memory>
#include <vector>

namespace RTC
{
	namespace RTP
	{
		// The sent packets of one send stream, by sequence number, to answer NACKs: slot i holds
		// the packet whose sequence number is the oldest one's plus i, or nothing. Packets older
		// than the maximum retransmission delay (in RTP time) fall off the old end.
		class RetransmissionBuffer
		{
		 public:
			struct Item
			{
				// Stored packet copy, shared with the other consumers of the same packet.
				RTC::RTP::SharedPacket sharedPacket;
				// Payload-descriptor values this consumer wrote into the packet.
				std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> encoder;
				// Header values as this consumer sent them.
				uint32_t ssrc{ 0u };
				uint16_t sequenceNumber{ 0u };
				uint32_t timestamp{ 0u };
				bool marker{ false };
				// Local time of the last resend, 0 if never resent.
				uint64_t resentAtMs{ 0u };
				// Times the packet was resent.
				uint8_t sentTimes{ 0u };
			};

		 public:
			RetransmissionBuffer(
			  uint16_t maxItems, uint32_t maxRetransmissionDelayMs, uint32_t clockRate);
			~RetransmissionBuffer();

			RetransmissionBuffer(const RetransmissionBuffer&)            = delete;
			RetransmissionBuffer& operator=(const RetransmissionBuffer&) = delete;

		 public:
			Item* Get(uint16_t seq) const;
			bool Insert(RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket);
			void Clear();
			void Dump(int indentation = 0) const;
			// Number of slots (items and blank slots).
			std::size_t GetSize() const
			{
				return this->count;
			}

		 private:
			Item* GetOldest() const;
			Item* GetNewest() const;
			void RemoveOldest();
			void RemoveOldest(uint16_t numItems);
			bool ClearTooOldByTimestamp(uint32_t newestTimestamp);
			bool IsTooOldTimestamp(uint32_t timestamp, uint32_t newestTimestamp) const;
			Item* FillItem(RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket);
			void DeleteItem(Item* item);

			// Double-ended queue of slots on a ring of `maxItems` entries (no allocation once
			// built); a null slot is blank.
			Item*& Slot(std::size_t index) const
			{
				return this->slots[(this->head + index) % this->slots.size()];
			}
			void PushBack(Item* item);
			void PushFront(Item* item);
			void PopFront();

		 private:
			mutable std::vector<Item*> slots;
			std::size_t head{ 0u };
			std::size_t count{ 0u };
			// Deleted items kept for reuse, so that storing does not allocate once warmed up.
			std::vector<Item*> freeItems;
			uint16_t maxItems;
			uint32_t maxRetransmissionDelayMs;
			uint32_t clockRate;
		};
	} // namespace RTP
} // namespace RTC

#endif
