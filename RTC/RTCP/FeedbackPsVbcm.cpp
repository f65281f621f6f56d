#define QV_CLASS "RTC::RTCP::FeedbackPsVbcm"

#include "RTC/RTCP/FeedbackPsVbcm.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		FeedbackPsVbcmItem* FeedbackPsVbcmItem::Parse(const uint8_t* data, size_t len)
		{
			if (len < MinSize)
			{
				return nullptr;
			}

			const size_t length = Utils::Byte::Get2Bytes(data, 6);

			// The octet string and its padding must lie inside the packet, or serialising (or
			// reading) the item would go past the received bytes.
			if (Utils::Byte::PadTo4Bytes(MinSize + length) > len)
			{
				QV_WARN_TAG(
				  rtcp,
				  "VBCM item length exceeds the packet, discarded [length:%zu, available:%zu]",
				  length,
				  len - MinSize);

				return nullptr;
			}

			return new FeedbackPsVbcmItem(data);
		}

		/* Instance methods. */

		void FeedbackPsVbcmItem::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsVbcmItem>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			QV_DUMP("%*s  sequence number: %hhu", indentation * 2, "", GetSequenceNumber());
			QV_DUMP("%*s  payload type: %hhu", indentation * 2, "", GetPayloadType());
			QV_DUMP("%*s  length: %hu", indentation * 2, "", GetLength());
			QV_DUMP("%*s</FeedbackPsVbcmItem>", indentation * 2, "");
		}

		size_t FeedbackPsVbcmItem::Serialize(uint8_t* buffer)
		{
			const size_t used = MinSize + GetLength();
			const size_t size = GetSize();

			std::memmove(buffer, this->data, used);
			std::memset(buffer + used, 0, size - used);

			return size;
		}
	} // namespace RTCP
} // namespace RTC
