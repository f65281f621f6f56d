// Reads, prints and writes an RRT block of fixed size, 4 header bytes and 8 of NTP time, where a
// parsed block keeps pointing into the caller's buffer.
#define QV_CLASS "RTC::RTCP::XrReceiverReferenceTime"

#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		ReceiverReferenceTime* ReceiverReferenceTime::Parse(const uint8_t* data, size_t len)
		{
			// Checked before construction because the constructor points body 4 bytes into the
			// data and the getters read 8 bytes from there.
			if (len < CommonHeaderSize + BodySize)
			{
				QV_WARN_TAG(rtcp, "not enough space for a extended RRT block, block discarded");

				return nullptr;
			}

			return new ReceiverReferenceTime(data);
		}

		/* Instance methods. */

		void ReceiverReferenceTime::Dump(int indentation) const
		{
			QV_DUMP("%*s<ReceiverReferenceTime>", indentation * 2, "");
			QV_DUMP("%*s  block type: %hhu", indentation * 2, "", static_cast<uint8_t>(this->type));
			QV_DUMP("%*s  reserved: 0", indentation * 2, "");
			QV_DUMP("%*s  length: 2", indentation * 2, "");
			QV_DUMP("%*s  ntp sec: %u", indentation * 2, "", GetNtpSec());
			QV_DUMP("%*s  ntp frac: %u", indentation * 2, "", GetNtpFrac());
			QV_DUMP("%*s</ReceiverReferenceTime>", indentation * 2, "");
		}

		size_t ReceiverReferenceTime::Serialize(uint8_t* buffer)
		{
			// The length counts the body in 32-bit words: 8 / 4 = 2, which Dump() prints as a
			// constant.
			const size_t offset = SerializeHeader(buffer, Type::RRT, static_cast<uint16_t>(BodySize / 4u));

			// memmove, since a parsed body may overlap the buffer being written.
			std::memmove(buffer + offset, this->body, BodySize);

			return offset + BodySize;
		}
	} // namespace RTCP
} // namespace RTC
