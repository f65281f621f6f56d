#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_ITEM_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_ITEM_HPP

#include "RTC/SCTP/common/SmallBlockPool.hpp"
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		// One feedback control information (FCI) entry of a feedback packet.
		class FeedbackItem : public RTC::SCTP::SmallBlockObject
		{
		public:
			FeedbackItem()                               = default;
			FeedbackItem(const FeedbackItem&)            = delete;
			FeedbackItem& operator=(const FeedbackItem&) = delete;
			virtual ~FeedbackItem()
			{
				delete[] this->raw;
			}

		public:
			virtual void Dump(int indentation = 0) const = 0;
			// Writes the item at `buffer` (GetSize() bytes) and returns the bytes written.
			virtual size_t Serialize(uint8_t* buffer) = 0;
			// Serialises the item into storage of its own, which its wire bytes then point to.
			virtual void Serialize()
			{
				auto* buffer = new uint8_t[GetSize()];

				Serialize(buffer);

				delete[] this->raw;
				this->raw  = buffer;
				this->data = buffer;
			}
			virtual size_t GetSize() const = 0;

			bool IsCorrect() const
			{
				return this->isCorrect;
			}

		protected:
			// Storage made by Serialize() (owned); null until then.
			uint8_t* raw{ nullptr };
			bool isCorrect{ true };
			// The item's wire bytes: into the datagram (parsed), into the item's own bytes (built)
			// or into `raw` (after Serialize()).
			const uint8_t* data{ nullptr };
		};

		// An item of a fixed size N whose wire bytes are copied as they are (CRTP: `Item` is the
		// item class, constructible from its wire bytes).
		template<typename Item, size_t N>
		class FeedbackFixedSizeItem : public FeedbackItem
		{
		public:
			static constexpr size_t MinSize{ N };

		public:
			// `data` points at the item in a packet, `len` bytes of which remain.
			static Item* Parse(const uint8_t* data, size_t len)
			{
				return len >= N ? new Item(data) : nullptr;
			}

		protected:
			// A parsed item.
			explicit FeedbackFixedSizeItem(const uint8_t* data_)
			{
				this->data = data_;
			}
			// A built item: N zero bytes of its own (inside the object, no allocation of their own),
			// to be filled through GetRaw().
			FeedbackFixedSizeItem()
			{
				this->data = this->storage;
			}

		public:
			using FeedbackItem::Serialize;
			size_t Serialize(uint8_t* buffer) override
			{
				std::memmove(buffer, this->data, N);

				return N;
			}
			size_t GetSize() const override
			{
				return N;
			}

		protected:
			uint8_t* GetRaw()
			{
				return this->storage;
			}

		private:
			uint8_t storage[N]{};
		};
	} // namespace RTCP
} // namespace RTC

#endif
