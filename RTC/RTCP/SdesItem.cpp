// Reads, builds and writes single SDES items. A parsed item is a view into the datagram, while a
// built one allocates exactly its own size; the accessors serve both through the same pointer.
#define QV_CLASS "RTC::RTCP::Sdes"

#include "RTC/RTCP/SdesItem.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		SdesItem* SdesItem::Parse(const uint8_t* data, size_t len)
		{
			// The order matters: `data[1]` may be read only once two bytes are known to exist. A
			// length octet of 5 then asks for 7 bytes in all.
			if (len < HeaderSize || len < HeaderSize + size_t{ data[1] })
			{
				QV_WARN_TAG(rtcp, "not enough space for SDES item, discarded");

				return nullptr;
			}

			return new SdesItem(data);
		}

		const char* SdesItem::Type2String(Type type)
		{
			switch (type)
			{
				case Type::END:
					return "END";
				case Type::CNAME:
					return "CNAME";
				case Type::NAME:
					return "NAME";
				case Type::EMAIL:
					return "EMAIL";
				case Type::PHONE:
					return "PHONE";
				case Type::LOC:
					return "LOC";
				case Type::TOOL:
					return "TOOL";
				case Type::NOTE:
					return "NOTE";
				case Type::PRIV:
					return "PRIV";
			}

			return "UNKNOWN";
		}

		/* Instance methods. */

		SdesItem::SdesItem(Type type, uint8_t length, const char* value)
		  : raw(new uint8_t[HeaderSize + length])
		{
			// Set in the body because `header` is declared before `raw`: in the initialiser list
			// it would be set before the allocation exists.
			this->header    = this->raw.get();
			this->header[0] = static_cast<uint8_t>(type);
			this->header[1] = length;

			if (length > 0u)
			{
				std::memcpy(this->header + HeaderSize, value, length);
			}
		}

		void SdesItem::Dump(int indentation) const
		{
			QV_DUMP("%*s<SdesItem>", indentation * 2, "");
			QV_DUMP("%*s  type: %s", indentation * 2, "", SdesItem::Type2String(GetType()));
			QV_DUMP("%*s  length: %hhu", indentation * 2, "", GetLength());
			// The precision bounds the read, since no terminator follows the value.
			QV_DUMP("%*s  value: %.*s", indentation * 2, "", static_cast<int>(GetLength()), GetValue());
			QV_DUMP("%*s</SdesItem>", indentation * 2, "");
		}

		size_t SdesItem::Serialize(uint8_t* buffer) const
		{
			const size_t size = GetSize();

			std::memmove(buffer, this->header, size);

			return size;
		}
	} // namespace RTCP
} // namespace RTC
