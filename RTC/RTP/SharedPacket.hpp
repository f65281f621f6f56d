#ifndef QUORVENAL_RTC_RTP_SHARED_PACKET_HPP
#define QUORVENAL_RTC_RTP_SHARED_PACKET_HPP

#include "RTC/RTP/Packet.hpp"
#include <cstddef>
#include <memory>

namespace RTC
{
	namespace RTP
	{
		// One copy of a forwarded packet, shared by every send stream that keeps it for
		// retransmission. Copies of a holder share its slot: a packet stored through one is seen
		// through all. The stored packet is a clone on a buffer of its own with room to grow.
		class SharedPacket
		{
		public:
			// Spare bytes of a stored copy's buffer (RTX adds 2, a new MID up to 8).
			static constexpr size_t BufferExtraLength{ 100u };
			// Spare bytes in front of a stored copy's buffer, for Packet::RtxEncodeIntoHeadroom().
			static constexpr size_t BufferHeadroom{ 4u };

			static_assert(BufferHeadroom >= Packet::RtxHeadroom);

		public:
			SharedPacket() = default;
			explicit SharedPacket(const Packet* packet);
			SharedPacket(const SharedPacket& other);
			SharedPacket& operator=(const SharedPacket& other);
			SharedPacket(SharedPacket&& other) noexcept            = default;
			SharedPacket& operator=(SharedPacket&& other) noexcept = default;
			~SharedPacket()                                        = default;

		public:
			// Stores a fresh clone of `packet` (null: empties the slot).
			void Assign(const Packet* packet);

			bool HasPacket() const
			{
				return this->slot && *this->slot;
			}

			Packet* GetPacket() const
			{
				return this->slot ? this->slot->get() : nullptr;
			}

			// Aborts when the stored packet and `otherPacket` differ in presence, SSRC, sequence
			// number, timestamp or length.
			void AssertSamePacket(const Packet* otherPacket) const;

		private:
			// Made on the first copy or store, so a holder that nobody keeps costs no allocation.
			std::unique_ptr<Packet>& Slot() const;

		private:
			mutable std::shared_ptr<std::unique_ptr<Packet>> slot;
		};
	} // namespace RTP
} // namespace RTC

#endif
