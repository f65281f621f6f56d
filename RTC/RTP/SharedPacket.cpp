#define QV_CLASS "RTC::RTP::SharedPacket"

#include "RTC/RTP/SharedPacket.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"
#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include <new>

namespace RTC
{
	namespace RTP
	{
		namespace
		{
			// A stored copy's buffer follows a small header that says where it came from, and the
			// headroom. Buffers
			// of up to PooledBufferLength bytes (every packet of a usual MTU with its spare bytes)
			// are kept on a per-thread free list when released, so that storing a packet stops
			// calling the heap once warm; under AddressSanitizer every buffer is a heap block.
			constexpr size_t PooledBufferLength{ 1600u };
			constexpr size_t MaxFreeBuffers{ 256u };
			constexpr size_t BufferHeaderLength{ 16u };
			constexpr size_t BufferOffset{ BufferHeaderLength + SharedPacket::BufferHeadroom };

			struct BufferHeader
			{
				BufferHeader* next;
				bool pooled;
			};

			static_assert(sizeof(BufferHeader) <= BufferHeaderLength);

			struct BufferPool
			{
				~BufferPool()
				{
					while (this->head)
					{
						BufferHeader* next = this->head->next;

						::operator delete(this->head);
						this->head = next;
					}

					this->closed = true;
				}

				BufferHeader* head{ nullptr };
				size_t count{ 0u };
				// The thread is ending: nothing more is kept.
				bool closed{ false };
			};

			BufferPool& GetBufferPool()
			{
				thread_local BufferPool pool;

				return pool;
			}

			uint8_t* AllocateBuffer(size_t len)
			{
				const bool pooled = QUORVENAL_SCTP_POOLS && len <= PooledBufferLength;
				BufferHeader* header{ nullptr };

				if (pooled && GetBufferPool().head)
				{
					auto& pool = GetBufferPool();

					header    = pool.head;
					pool.head = header->next;
					--pool.count;
				}
				else
				{
					header = static_cast<BufferHeader*>(
					  ::operator new(BufferOffset + (pooled ? PooledBufferLength : len)));
				}

				header->next   = nullptr;
				header->pooled = pooled;

				return reinterpret_cast<uint8_t*>(header) + BufferOffset;
			}

			void FreeBuffer(uint8_t* buffer)
			{
				auto* header = reinterpret_cast<BufferHeader*>(buffer - BufferOffset);
				auto& pool   = GetBufferPool();

				if (!header->pooled || pool.closed || pool.count >= MaxFreeBuffers)
				{
					::operator delete(header);

					return;
				}

				header->next = pool.head;
				pool.head    = header;
				++pool.count;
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
