/*
 * Replaces the global allocation functions so that each operator new adds one to a process-wide
 * counter, then takes its memory from the C heap. Plain and over-aligned requests use separate
 * helpers, yet both return memory that std::free accepts, so every operator delete is the same
 * call.
 */
#include "bench/AllocationCounter.hpp"
#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
	std::atomic<uint64_t> allocations{ 0 };

	void* Allocate(std::size_t size)
	{
		// Counted before malloc, so a request ending in bad_alloc counts too; relaxed order
		// suffices because the counter guards no other data.
		allocations.fetch_add(1, std::memory_order_relaxed);

		if (size == 0)
		{
			// malloc(0) may return null, which the check below would take for exhaustion.
			size = 1;
		}

		void* ptr = std::malloc(size);

		if (!ptr)
		{
			throw std::bad_alloc();
		}

		return ptr;
	}

	void* AllocateAligned(std::size_t size, std::align_val_t alignment)
	{
		allocations.fetch_add(1, std::memory_order_relaxed);

		const auto align = static_cast<std::size_t>(alignment);
		// aligned_alloc wants a size that is a multiple of the alignment.
		const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
		// Size 40 with alignment 32 gives 71 / 32 * 32 = 64.
		void* ptr                 = std::aligned_alloc(align, rounded);

		if (!ptr)
		{
			throw std::bad_alloc();
		}

		return ptr;
	}
} // namespace

namespace AllocationCounter
{
	uint64_t Get()
	{
		return allocations.load(std::memory_order_relaxed);
	}
} // namespace AllocationCounter

void* operator new(std::size_t size)
{
	return Allocate(size);
}

void* operator new[](std::size_t size)
{
	return Allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
	return AllocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
	return AllocateAligned(size, alignment);
}

void operator delete(void* ptr) noexcept
{
	std::free(ptr);
}

void operator delete[](void* ptr) noexcept
{
	std::free(ptr);
}

void operator delete(void* ptr, std::size_t) noexcept
{
	std::free(ptr);
}

void operator delete[](void* ptr, std::size_t) noexcept
{
	std::free(ptr);
}

void operator delete(void* ptr, std::align_val_t) noexcept
{
	std::free(ptr);
}

void operator delete[](void* ptr, std::align_val_t) noexcept
{
	std::free(ptr);
}

// std::free needs neither size nor alignment.
void operator delete(void* ptr, std::size_t, std::align_val_t) noexcept
{
	std::free(ptr);
}

void operator delete[](void* ptr, std::size_t, std::align_val_t) noexcept
{
	std::free(ptr);
}
