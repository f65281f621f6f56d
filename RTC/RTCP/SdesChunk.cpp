// Parses SDES chunks into owned items and writes them back with their null octets. Parsing walks
// the items, then checks the terminator, then the padding; a failure at any of these stages drops
// the whole chunk, including the items already gathered.
#define QV_CLASS "RTC::RTCP::Sdes"

#include "RTC/RTCP/SdesChunk.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		SdesChunk* SdesChunk::Parse(const uint8_t* data, size_t len)
		{
			if (len < 4u)
			{
				QV_WARN_TAG(rtcp, "not enough space for SDES chunk, discarded");

				return nullptr;
			}

			auto* chunk   = new SdesChunk(Utils::Byte::Get4Bytes(data, 0));
			size_t offset = 4u;

			// Items up to the first null octet.
			while (offset < len && data[offset] != 0u)
			{
				auto* item = SdesItem::Parse(data + offset, len - offset);

				if (!item)
				{
					// `offset` stays on the failed item's non-zero type octet, so the terminator
					// check below rejects the chunk.
					break;
				}

				chunk->AddItem(item);
				offset += item->GetSize();
			}

			if (offset >= len || data[offset] != 0u)
			{
				QV_WARN_TAG(rtcp, "invalid SDES chunk (missing mandatory null octet), discarded");

				delete chunk;

				return nullptr;
			}

			// Step over the terminator before measuring the padding. With one item of 5 bytes the
			// terminator is at 9, `offset` becomes 10, and 2 more null octets must follow to reach
			// 12.
			++offset;

			// Then null octets up to the next 32-bit boundary.
			const auto needed = static_cast<uint16_t>(Utils::Byte::PadTo4Bytes(offset) - offset);
			uint16_t found{ 0u };

			while (found < needed && offset + found < len && data[offset + found] == 0u)
			{
				++found;
			}

			if (found != needed)
			{
				QV_WARN_TAG(
				  rtcp,
				  "invalid SDES chunk (missing additional null octets [needed:%hu, found:%hu]), discarded",
				  needed,
				  found);

				delete chunk;

				return nullptr;
			}

			return chunk;
		}

		/* Instance methods. */

		SdesChunk::~SdesChunk()
		{
			for (auto* item : this->items)
			{
				delete item;
			}
		}

		size_t SdesChunk::GetSize() const
		{
			size_t size{ 4u };

			for (const auto* item : this->items)
			{
				size += item->GetSize();
			}

			// At least one null octet.
			return Utils::Byte::PadTo4Bytes(size + 1u);
		}

		void SdesChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SdesChunk>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", this->ssrc);

			for (const auto* item : this->items)
			{
				item->Dump(indentation + 1);
			}

			QV_DUMP("%*s</SdesChunk>", indentation * 2, "");
		}

		size_t SdesChunk::Serialize(uint8_t* buffer) const
		{
			Utils::Byte::Set4Bytes(buffer, 0, this->ssrc);

			size_t offset{ 4u };

			for (const auto* item : this->items)
			{
				offset += item->Serialize(buffer + offset);
			}

			const size_t size = GetSize();

			// Writes terminator and padding together, 1 to 4 octets, as GetSize() rounds up from
			// one past the items. A chunk without items takes 8 bytes, the last four null.
			std::memset(buffer + offset, 0, size - offset);

			return size;
		}
	} // namespace RTCP
} // namespace RTC
