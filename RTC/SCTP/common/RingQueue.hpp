#ifndef QUORVENAL_RTC_SCTP_RING_QUEUE_HPP
#define QUORVENAL_RTC_SCTP_RING_QUEUE_HPP

#include <cstddef>
#include <memory>
#include <utility>

namespace RTC
{
	namespace SCTP
	{
		// A double-ended queue in one ring of storage that only grows (doubling): pushing at the
		// back and popping at the front, as the data path's queues do, never allocates once the
		// queue has reached its working size. Elements are addressed by their position from the
		// front. References stay valid until the element is popped or the ring grows.
		template <typename T> class RingQueue
		{
		 public:
			RingQueue() = default;

			RingQueue(const RingQueue&)            = delete;
			RingQueue& operator=(const RingQueue&) = delete;

			RingQueue(RingQueue&& other) noexcept
			    : storage(std::exchange(other.storage, nullptr)),
			      capacity(std::exchange(other.capacity, 0u)), head(std::exchange(other.head, 0u)),
			      count(std::exchange(other.count, 0u))
			{
			}

			RingQueue& operator=(RingQueue&& other) noexcept
			{
				if (this != &other)
				{
					Release();

					this->storage  = std::exchange(other.storage, nullptr);
					this->capacity = std::exchange(other.capacity, 0u);
					this->head     = std::exchange(other.head, 0u);
					this->count    = std::exchange(other.count, 0u);
				}

				return *this;
			}

			~RingQueue()
			{
				Release();
			}

		 public:
			size_t size() const
			{
				return this->count;
			}

			bool empty() const
			{
				return this->count == 0u;
			}

			T& operator[](size_t index)
			{
				return this->storage[(this->head + index) & (this->capacity - 1u)];
			}

			const T& operator[](size_t index) const
			{
				return this->storage[(this->head + index) & (this->capacity - 1u)];
			}

			T& front()
			{
				return (*this)[0];
			}

			const T& front() const
			{
				return (*this)[0];
			}

			T& back()
			{
				return (*this)[this->count - 1u];
			}

			const T& back() const
			{
				return (*this)[this->count - 1u];
			}

			template <typename... Args> T& emplace_back(Args&&... args)
			{
				if (this->count == this->capacity)
				{
					Grow();
				}

				T* slot = &this->storage[(this->head + this->count) & (this->capacity - 1u)];

				std::construct_at(slot, std::forward<Args>(args)...);
				++this->count;

				return *slot;
			}

			void push_back(T&& value)
			{
				emplace_back(std::move(value));
			}

			void pop_front()
			{
				std::destroy_at(&this->storage[this->head]);

				this->head = (this->head + 1u) & (this->capacity - 1u);
				--this->count;
			}

			void pop_back()
			{
				std::destroy_at(&back());
				--this->count;
			}

			void clear()
			{
				while (!empty())
				{
					pop_front();
				}

				this->head = 0u;
			}

		 private:
			void Grow()
			{
				const size_t newCapacity = this->capacity == 0u ? 8u : this->capacity * 2u;
				std::allocator<T> allocator;
				T* newStorage = allocator.allocate(newCapacity);

				for (size_t i{ 0u }; i < this->count; ++i)
				{
					T& element = (*this)[i];

					std::construct_at(&newStorage[i], std::move(element));
					std::destroy_at(&element);
				}

				if (this->storage)
				{
					allocator.deallocate(this->storage, this->capacity);
				}

				this->storage  = newStorage;
				this->capacity = newCapacity;
				this->head     = 0u;
			}

			void Release()
			{
				clear();

				if (this->storage)
				{
					std::allocator<T>().deallocate(this->storage, this->capacity);
				}

				this->storage  = nullptr;
				this->capacity = 0u;
			}

		 private:
			T* storage{ nullptr };
			// Always 0 or a power of two.
			size_t capacity{ 0u };
			size_t head{ 0u };
			size_t count{ 0u };
		};
	} // namespace SCTP
} // namespace RTC

#endif
