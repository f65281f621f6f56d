#ifndef QUORVENAL_RTC_SCTP_SMALL_BLOCK_POOL_HPP
#define QUORVENAL_RTC_SCTP_SMALL_BLOCK_POOL_HPP

#include "RTC/SCTP/common/BuildFlags.hpp"
#include <cstddef>

namespace RTC
{
	namespace SCTP
	{
		// Per-thread free lists of small blocks, one per 16-byte size class up to MaxBlockSize:
		// the objects that the data path makes for every packet and chunk (the packet and chunk
		// objects of the wire model) come back from here instead of the heap once warm. Each
		// list keeps at most MaxFreeBlocks blocks; larger blocks always use the heap.
		class SmallBlockPool
		{
		 public:
			static constexpr size_t Granularity{ 16u };
			static constexpr size_t MaxBlockSize{ 512u };
			static constexpr size_t MaxFreeBlocks{ 1024u };

		 public:
			static void* Allocate(size_t size);
			static void Deallocate(void* pointer, size_t size) noexcept;
		};

		// Base of a class whose objects come from the pool: `new` and `delete` of it and of its
		// subclasses (deleted as themselves or through a virtual destructor) take a block of
		// their own size.
		class SmallBlockObject
		{
		 public:
			static void* operator new(size_t size)
			{
				return SmallBlockPool::Allocate(size);
			}

			static void operator delete(void* pointer, size_t size) noexcept
			{
				SmallBlockPool::Deallocate(pointer, size);
			}
		};

		// For the small vectors that the wire model keeps per packet.
		template <typename T> class SmallBlockAllocator
		{
		 public:
			using value_type = T;

		 public:
			SmallBlockAllocator() noexcept = default;

			template <typename U> SmallBlockAllocator(const SmallBlockAllocator<U>& /*other*/) noexcept
			{
			}

		 public:
			T* allocate(size_t n)
			{
				return static_cast<T*>(SmallBlockPool::Allocate(n * sizeof(T)));
			}

			void deallocate(T* pointer, size_t n) noexcept
			{
				SmallBlockPool::Deallocate(pointer, n * sizeof(T));
			}

			template <typename U> bool operator==(const SmallBlockAllocator<U>& /*other*/) const noexcept
			{
				return true;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
