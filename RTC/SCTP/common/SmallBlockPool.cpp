/*
 * Serves small requests from per-thread free lists, one for each 16-byte class, and passes the
 * rest to the heap. The link to the next free block lies in the freed block itself, so the lists
 * need no nodes of their own. Deallocate() finds the list from the size it is given, which must
 * fall in the class that Allocate() used.
 */
#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include <new>

namespace
{
	using RTC::SCTP::SmallBlockPool;

	constexpr size_t Classes{ SmallBlockPool::MaxBlockSize / SmallBlockPool::Granularity };

	struct FreeBlock
	{
		FreeBlock* next;
	};

	struct FreeList
	{
		FreeBlock* head{ nullptr };
		size_t count{ 0u };
	};

	struct Pools
	{
		~Pools()
		{
			for (auto& list : this->lists)
			{
				while (list.head)
				{
					FreeBlock* next = list.head->next;

					::operator delete(list.head);
					list.head = next;
				}
			}

			this->closed = true;
		}

		FreeList lists[Classes];
		bool closed{ false };
	};

	Pools& GetPools()
	{
		thread_local Pools pools;

		return pools;
	}

	// Zero-based class, rounded up: 16 gives 0, 17 gives (17 + 15) / 16 - 1 = 1, and 512 gives 31,
	// the last list. A size of 0 would wrap around, so both callers rule it out first.
	size_t ClassOf(size_t size)
	{
		return (size + SmallBlockPool::Granularity - 1u) / SmallBlockPool::Granularity - 1u;
	}
} // namespace

namespace RTC
{
	namespace SCTP
	{
		void* SmallBlockPool::Allocate(size_t size)
		{
			if (!QUORVENAL_SCTP_POOLS || size == 0u || size > MaxBlockSize)
			{
				return ::operator new(size);
			}

			const size_t index = ClassOf(size);
			auto& list         = GetPools().lists[index];

			if (list.head)
			{
				FreeBlock* block = list.head;

				list.head = block->next;
				--list.count;

				return block;
			}

			// The whole class size, so that any request of the class can take the block later.
			return ::operator new((index + 1u) * Granularity);
		}

		void SmallBlockPool::Deallocate(void* pointer, size_t size) noexcept
		{
			if (!pointer)
			{
				return;
			}

			if (!QUORVENAL_SCTP_POOLS || size == 0u || size > MaxBlockSize)
			{
				::operator delete(pointer);

				return;
			}

			auto& pools = GetPools();
			auto& list  = pools.lists[ClassOf(size)];

			if (pools.closed || list.count >= MaxFreeBlocks)
			{
				::operator delete(pointer);

				return;
			}

			auto* block = static_cast<FreeBlock*>(pointer);

			block->next = list.head;
			list.head   = block;
			++list.count;
		}
	} // namespace SCTP
} // namespace RTC
