#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_ITEMS_PACKET_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_ITEMS_PACKET_HPP

#include "RTC/RTCP/Feedback.hpp"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// A feedback packet whose FCI is a list of items of one kind. `Item` gives the message
		// type (Item::messageType), the bytes needed to parse one (Item::MinSize) and whether an
		// incorrect item, which is never kept, ends the list (Item::StopOnIncorrect).
		template<typename T, typename Item>
		class FeedbackItemsPacket : public FeedbackPacket<T>
		{
		public:
			using Iterator      = typename std::vector<Item*>::iterator;
			using ConstIterator = typename std::vector<Item*>::const_iterator;

		public:
			static FeedbackItemsPacket<T, Item>* Parse(const uint8_t* data, size_t len);

		public:
			explicit FeedbackItemsPacket(const Packet::CommonHeader* commonHeader)
			  : FeedbackPacket<T>(commonHeader)
			{
			}
			FeedbackItemsPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackPacket<T>(Item::messageType, senderSsrc, mediaSsrc)
			{
			}
			~FeedbackItemsPacket() override
			{
				for (auto* item : this->items)
				{
					delete item;
				}
			}

		public:
			// Takes ownership of the item.
			void AddItem(Item* item)
			{
				this->items.push_back(item);
			}

			size_t GetItemCount() const
			{
				return this->items.size();
			}

			Iterator Begin()
			{
				return this->items.begin();
			}

			Iterator End()
			{
				return this->items.end();
			}

			ConstIterator begin() const
			{
				return this->items.begin();
			}

			ConstIterator end() const
			{
				return this->items.end();
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				size_t size = FeedbackPacket<T>::MinSize;

				for (const auto* item : this->items)
				{
					size += item->GetSize();
				}

				return size;
			}

		private:
			std::vector<Item*> items;
		};

		template<typename Item>
		using FeedbackPsItemsPacket = FeedbackItemsPacket<FeedbackPs, Item>;
		template<typename Item>
		using FeedbackRtpItemsPacket = FeedbackItemsPacket<FeedbackRtp, Item>;
	} // namespace RTCP
} // namespace RTC

#endif
