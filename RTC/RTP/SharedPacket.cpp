#define QV_CLASS "RTC::RTP::SharedPacket"

#include "RTC/RTP/SharedPacket.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"
#include "RTC/SCTP/common/PoolAllocator.hpp"
#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include <new>

namespace RTC
{
	namespace RTP
	{
		namespace
		{
			// A stored copy's buffer follows a small header that says where it came from, and the
			// headroom. Buffers of up to PooledBufferLength bytes (every packet of a usual MTU with
			// its spare bytes) are blocks of the per-thread pool, so that storing a packet stops
			// calling the heap once warm.
			constexpr size_t PooledBufferLength{ 1600u };
			constexpr size_t BufferHeaderLength{ 16u };
			constexpr size_t BufferOffset{ BufferHeaderLength + SharedPacket::BufferHeadroom };

			struct BufferHeader
			{
				bool pooled;
			};

			struct alignas(16) PooledBlock
			{
				uint8_t bytes[BufferOffset + PooledBufferLength];
			};

			uint8_t* AllocateBuffer(size_t len)
			{
				const bool pooled = len <= PooledBufferLength;
				void* block       = pooled ? static_cast<void*>(RTC::SCTP::PoolAllocator<PooledBlock>().allocate(1u))
				                           : ::operator new(BufferOffset + len);

				new (block) BufferHeader{ pooled };

				return static_cast<uint8_t*>(block) + BufferOffset;
			}

			void FreeBuffer(uint8_t* buffer)
			{
				uint8_t* block = buffer - BufferOffset;

				if (reinterpret_cast<BufferHeader*>(block)->pooled)
				{
					RTC::SCTP::PoolAllocator<PooledBlock>().deallocate(reinterpret_cast<PooledBlock*>(block), 1u);
				}
				else
				{
					::operator delete(block);
				}
			}

			// Frees a stored copy's buffer when the copy lets go of it. One per thread.
			RTC::Serializable::BufferReleasedListener* GetBufferReleasedListener()
			{
				thread_local RTC::Serializable::BufferReleasedListener listener{
					[](const RTC::Serializable* /*serializable*/, uint8_t* buffer) { FreeBuffer(buffer); }
				};

				return &listener;
			}

			std::unique_ptr<Packet> CloneOnOwnBuffer(const Packet* packet)
			{
				const size_t bufferLength = Utils::Byte::PadTo4Bytes(packet->GetLength() + SharedPacket::BufferExtraLength);
				uint8_t* buffer           = AllocateBuffer(bufferLength);
				Packet* clone{ nullptr };

				try
				{
					clone = packet->Clone(buffer, packet->GetLength() + SharedPacket::BufferExtraLength);
				}
				catch (...)
				{
					FreeBuffer(buffer);

					throw;
				}

				clone->SetBufferReleasedListener(GetBufferReleasedListener());

				return std::unique_ptr<Packet>(clone);
			}
		} // namespace

		SharedPacket::SharedPacket(const Packet* packet)
		{
			if (packet)
			{
				Assign(packet);
			}
		}

		SharedPacket::SharedPacket(const SharedPacket& other)
		{
			other.Slot();

			this->slot = other.slot;
		}

		SharedPacket& SharedPacket::operator=(const SharedPacket& other)
		{
			if (this != &other)
			{
				other.Slot();

				this->slot = other.slot;
			}

			return *this;
		}

		void SharedPacket::Assign(const Packet* packet)
		{
			if (!packet)
			{
				if (this->slot)
				{
					this->slot->reset();
				}

				return;
			}

			Slot() = CloneOnOwnBuffer(packet);
		}

		void SharedPacket::AssertSamePacket(const Packet* otherPacket) const
		{
			const Packet* packet = GetPacket();

			if (packet && !otherPacket)
			{
				QV_ABORT("there is a packet in sharedPacket but given otherPacket doesn't have value");
			}
			else if (!packet && otherPacket)
			{
				QV_ABORT("there is no packet in sharedPacket but given otherPacket has value");
			}
			else if (!packet)
			{
				return;
			}

			QV_ASSERT(
			  packet->GetSsrc() == otherPacket->GetSsrc(),
			  "SSRC %u in packet in sharedPacket != SSRC %u in otherPacket",
			  packet->GetSsrc(),
			  otherPacket->GetSsrc());

			QV_ASSERT(
			  packet->GetSequenceNumber() == otherPacket->GetSequenceNumber(),
			  "seq %hu in packet in sharedPacket != seq %hu in otherPacket",
			  packet->GetSequenceNumber(),
			  otherPacket->GetSequenceNumber());

			// Printed in 16 bits.
			QV_ASSERT(
			  packet->GetTimestamp() == otherPacket->GetTimestamp(),
			  "timestamp %hu in packet in sharedPacket != timestamp %hu in otherPacket",
			  static_cast<uint16_t>(packet->GetTimestamp()),
			  static_cast<uint16_t>(otherPacket->GetTimestamp()));

			QV_ASSERT(
			  packet->GetLength() == otherPacket->GetLength(),
			  "length %zu of packet in sharedPacket != length %zu of otherPacket",
			  packet->GetLength(),
			  otherPacket->GetLength());
		}

		std::unique_ptr<Packet>& SharedPacket::Slot() const
		{
			if (!this->slot)
			{
				// The slot and its shared count take one block of the small-block pool.
				this->slot = std::allocate_shared<std::unique_ptr<Packet>>(
				  RTC::SCTP::SmallBlockAllocator<std::unique_ptr<Packet>>{});
			}

			return *this->slot;
		}
	} // namespace RTP
} // namespace RTC
