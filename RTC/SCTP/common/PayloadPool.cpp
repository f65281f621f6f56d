/*
 * Recycles byte vectors through a thread-local store: Release() puts a vector in, and Acquire()
 * takes out the one added last and refills it. The byte total counts capacities, not sizes.
 */
#include "RTC/SCTP/common/PayloadPool.hpp"

namespace
{
	struct Store
	{
		std::vector<std::vector<uint8_t>> vectors;
		size_t bytes{ 0u };
	};

	Store& GetStore()
	{
		thread_local Store store;

		return store;
	}
} // namespace

namespace RTC
{
	namespace SCTP
	{
		std::vector<uint8_t> PayloadPool::Acquire(const uint8_t* data, size_t len)
		{
			auto& store = GetStore();

			// Kept vectors have at most MaxPooledCapacity, so a longer payload would have to
			// reallocate one anyway.
			if (store.vectors.empty() || len > MaxPooledCapacity)
			{
				return { data, data + len };
			}

			std::vector<uint8_t> payload = std::move(store.vectors.back());

			store.vectors.pop_back();
			// Subtracted before assign(), which may grow the vector beyond the capacity that
			// Release() counted.
			store.bytes -= payload.capacity();
			payload.assign(data, data + len);

			return payload;
		}

		void PayloadPool::Release(std::vector<uint8_t>&& payload)
		{
			auto& store           = GetStore();
			const size_t capacity = payload.capacity();

			if (
			  capacity < MinPooledCapacity || capacity > MaxPooledCapacity ||
			  store.bytes + capacity > MaxPooledBytes)
			{
				return;
			}

			// Growing the store's own vector allocates only while it is still warming up.
			store.vectors.push_back(std::move(payload));
			// clear() leaves the capacity as it is, so the byte total stays right.
			store.vectors.back().clear();
			store.bytes += capacity;
		}

		void PayloadPool::Clear()
		{
			auto& store = GetStore();

			store.vectors.clear();
			store.vectors.shrink_to_fit();
			store.bytes = 0u;
		}

		size_t PayloadPool::GetPooledCount()
		{
			return GetStore().vectors.size();
		}
	} // namespace SCTP
} // namespace RTC
