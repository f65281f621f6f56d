// Reads and writes RTCP BYE packets. Parse() copies the SSRCs and the optional reason out of the
// datagram into a new packet that the caller owns. Serialize() writes the same fields after the
// common header and relies on GetSize() for the padded total, so the two must count the same
// fields.
#define QV_CLASS "RTC::RTCP::Bye"

#include "RTC/RTCP/ByePacket.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		ByePacket* ByePacket::Parse(const uint8_t* data, size_t len)
		{
			// Packet::Parse() has checked the common header; a direct caller may not have.
			if (len < CommonHeaderSize)
			{
				return nullptr;
			}

			const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);
			auto* packet             = new ByePacket(commonHeader);
			size_t offset            = CommonHeaderSize;

			// A list shorter than the count is accepted when it ends with the packet.
			for (uint8_t count = commonHeader->GetCount(); count > 0u && offset < len; --count)
			{
				if (len - offset < 4u)
				{
					QV_WARN_TAG(rtcp, "not enough space for SSRC in RTCP Bye message");

					delete packet;

					return nullptr;
				}

				packet->AddSsrc(Utils::Byte::Get4Bytes(data, offset));
				offset += 4u;
			}

			// Optional reason; one that does not fit is ignored.
			if (offset < len)
			{
				const size_t reasonLength = data[offset];

				// The subtraction cannot wrap because offset < len. With len 12 and one SSRC the
				// length byte is at 8, which leaves room for a reason of 3 bytes.
				if (len - offset - 1u >= reasonLength)
				{
					packet->reason.assign(reinterpret_cast<const char*>(data + offset + 1u), reasonLength);
				}
			}

			return packet;
		}

		/* Instance methods. */

		size_t ByePacket::GetSize() const
		{
			size_t size = CommonHeaderSize + 4u * this->ssrcs.size();

			if (!this->reason.empty())
			{
				// One length byte precedes the text; an empty reason takes no bytes at all, not
				// even that one.
				size += 1u + this->reason.size();
			}

			return Utils::Byte::PadTo4Bytes(size);
		}

		void ByePacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<ByePacket>", indentation * 2, "");

			for (const auto ssrc : this->ssrcs)
			{
				QV_DUMP("%*s  ssrc: %u", indentation * 2, "", ssrc);
			}

			if (!this->reason.empty())
			{
				QV_DUMP("%*s  reason: %s", indentation * 2, "", this->reason.c_str());
			}

			QV_DUMP("%*s</ByePacket>", indentation * 2, "");
		}

		size_t ByePacket::Serialize(uint8_t* buffer)
		{
			size_t offset = Packet::Serialize(buffer);

			for (const auto ssrc : this->ssrcs)
			{
				Utils::Byte::Set4Bytes(buffer, offset, ssrc);
				offset += 4u;
			}

			if (!this->reason.empty())
			{
				// The length fits one byte: SetReason() cuts at 255 and Parse() reads it from a
				// single byte.
				buffer[offset] = static_cast<uint8_t>(this->reason.size());
				std::memcpy(buffer + offset + 1u, this->reason.data(), this->reason.size());
				offset += 1u + this->reason.size();
			}

			const size_t size = GetSize();

			// Zeroes the padding. One SSRC and a 4-byte reason end at 13, so 3 bytes are cleared
			// up to 16.
			std::memset(buffer + offset, 0, size - offset);

			return size;
		}
	} // namespace RTCP
} // namespace RTC
