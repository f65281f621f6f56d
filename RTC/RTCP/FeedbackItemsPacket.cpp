// The items packets log under the label of their kind: "RTC::RTCP::FeedbackPs" or
// "RTC::RTCP::FeedbackRtp".
#define QV_CLASS (T::LogLabel)

#include "RTC/RTCP/FeedbackItemsPacket.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsLei.hpp"
#include "RTC/RTCP/FeedbackPsRpsi.hpp"
#include "RTC/RTCP/FeedbackPsSli.hpp"
#include "RTC/RTCP/FeedbackPsTst.hpp"
#include "RTC/RTCP/FeedbackPsVbcm.hpp"
#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/FeedbackRtpTllei.hpp"
#include "RTC/RTCP/FeedbackRtpTmmb.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		template<typename T, typename Item>
		FeedbackItemsPacket<T, Item>* FeedbackItemsPacket<T, Item>::Parse(const uint8_t* data, size_t len)
		{
			if (len < FeedbackPacket<T>::MinSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			// The packet keeps pointing into `data`, so the datagram must outlive it.
			auto* packet = new FeedbackItemsPacket<T, Item>(reinterpret_cast<const Packet::CommonHeader*>(data));
			size_t offset = FeedbackPacket<T>::MinSize;

			// Testing `offset < len` first keeps the unsigned subtraction from wrapping. With
			// 8-byte FIR items and a `len` of 30, items are read at 12 and 20; the 2 bytes left at
			// 28 are too few for another and are ignored.
			while (offset < len && len - offset >= Item::MinSize)
			{
				Item* item = Item::Parse(data + offset, len - offset);

				// An item that does not fit the packet (it logged why) drops the packet.
				if (!item)
				{
					// The destructor also frees the items added so far.
					delete packet;

					return nullptr;
				}

				// An incorrect item (it logged why) is dropped; for some kinds it ends the list.
				if (!item->IsCorrect())
				{
					// The size is needed to step over the item, so it is read before the item is
					// deleted.
					const size_t itemSize = item->GetSize();

					delete item;

					if (Item::StopOnIncorrect)
					{
						// Items accepted earlier are kept, and the packet is still returned.
						break;
					}

					// The loop advances by what the item reports, so GetSize() must not be zero
					// for an item that Parse() returns.
					offset += itemSize;

					continue;
				}

				// The packet now owns the item; the pointer stays valid for reading its size.
				packet->AddItem(item);
				offset += item->GetSize();
			}

			// The list may be empty, as when `len` is exactly MinSize or each item was incorrect.
			return packet;
		}

		/* Instance methods. */

		template<typename T, typename Item>
		void FeedbackItemsPacket<T, Item>::Dump(int indentation) const
		{
			// The name comes from the item class, not from the number in the parsed header.
			const char* name = FeedbackPacket<T>::MessageType2String(Item::messageType);

			QV_DUMP("%*s<%s>", indentation * 2, "", name);
			FeedbackPacket<T>::Dump(indentation + 1);

			for (const auto* item : this->items)
			{
				item->Dump(indentation + 1);
			}

			QV_DUMP("%*s</%s>", indentation * 2, "", name);
		}

		template<typename T, typename Item>
		size_t FeedbackItemsPacket<T, Item>::Serialize(uint8_t* buffer)
		{
			// `buffer` must have room for GetSize() bytes: the headers, then the items in list
			// order, each starting where the previous one ended.
			size_t offset = FeedbackPacket<T>::Serialize(buffer);

			for (auto* item : this->items)
			{
				offset += item->Serialize(buffer + offset);
			}

			return offset;
		}

		// The member definitions are visible only in this source file, so a new item kind needs a
		// line here to link, and a case in the Parse() of its feedback kind to be reached.
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsSliItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsRpsiItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsFirItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsTstItem<Tstr>>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsTstItem<Tstn>>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsVbcmItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsLeiItem>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpNackItem>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTmmbItem<FeedbackRtpTmmbr>>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTmmbItem<FeedbackRtpTmmbn>>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTlleiItem>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpEcnItem>;
	} // namespace RTCP
} // namespace RTC
