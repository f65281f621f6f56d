#ifndef QUORVENAL_RTC_SCTP_POOL_ALLOCATOR_HPP
#define QUORVENAL_RTC_SCTP_POOL_ALLOCATOR_HPP

#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include <cstddef>
#include <new>

namespace RTC
{
	namespace SCTP
	{
		// The allocator of the node containers (std::map, std::set) of the data path. Single
		// nodes come from a per-thread free list of their type, so that a container that keeps
		// inserting and erasing stops calling the heap once it has reached its working size. The
		// free list keeps at most MaxFreeNodes nodes of each type; the rest go back to the heap.
		// Under AddressSanitizer nothing is kept (QUORVENAL_SCTP_POOLS).
		template <typename T> class PoolAllocator
		{
		 public:
			using value_type = T;

			static constexpr size_t MaxFreeNodes{ 4096u };

		 public:
			PoolAllocator() noexcept = default;

			template <typename U> PoolAllocator(const PoolAllocator<U>& /*other*/) noexcept
			{
			}

		 public:
			T* allocate(size_t n)
			{
				static_assert(sizeof(T) >= sizeof(void*));
				static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

				auto& list = GetFreeList();

				if (QUORVENAL_SCTP_POOLS && n == 1u && list.head)
				{
					auto* node = list.head;

					list.head = node->next;
					--list.count;

					return reinterpret_cast<T*>(node);
				}

				return static_cast<T*>(::operator new(n * sizeof(T)));
			}

			void deallocate(T* pointer, size_t n) noexcept
			{
				auto& list = GetFreeList();

				if (!QUORVENAL_SCTP_POOLS || n != 1u || list.closed || list.count >= MaxFreeNodes)
				{
					::operator delete(pointer);

					return;
				}

				auto* node = reinterpret_cast<FreeNode*>(pointer);

				node->next = list.head;
				list.head  = node;
				++list.count;
			}

			template <typename U> bool operator==(const PoolAllocator<U>& /*other*/) const noexcept
			{
				return true;
			}

		 private:
			struct FreeNode
			{
				FreeNode* next;
			};

			struct FreeList
			{
				~FreeList()
				{
					while (this->head)
					{
						auto* next = this->head->next;

						::operator delete(this->head);
						this->head = next;
					}

					this->closed = true;
				}

				FreeNode* head{ nullptr };
				size_t count{ 0u };
				// The thread is ending: nothing more is kept.
				bool closed{ false };
			};

			static FreeList& GetFreeList()
			{
				thread_local FreeList list;

				return list;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
