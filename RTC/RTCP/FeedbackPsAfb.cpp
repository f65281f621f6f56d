#define QV_CLASS "RTC::RTCP::FeedbackPsAfb"

#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		FeedbackPsAfbPacket* FeedbackPsAfbPacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < MinSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);
			const size_t packetLen   = commonHeader->GetContentSize(len);

			// The FCI extends to the end of the packet (its padding excluded): it must be there.
			if (packetLen == 0u)
			{
				QV_WARN_TAG(rtcp, "packet announced length exceeds the available buffer length, discarded");

				return nullptr;
			}

			if (packetLen < MinSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			if (packetLen > MinSize + 3u && std::memcmp(data + MinSize, FeedbackPsRembPacket::UniqueIdentifier, 4u) == 0)
			{
				return FeedbackPsRembPacket::Parse(data, packetLen);
			}

			return new FeedbackPsAfbPacket(commonHeader, packetLen);
		}

		/* Instance methods. */

		void FeedbackPsAfbPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsAfbPacket>", indentation * 2, "");
			FeedbackPsPacket::Dump(indentation + 1);
			QV_DUMP("%*s</FeedbackPsAfbPacket>", indentation * 2, "");
		}

		size_t FeedbackPsAfbPacket::Serialize(uint8_t* buffer)
		{
			const size_t offset = FeedbackPsPacket::Serialize(buffer);

			if (this->size > 0u)
			{
				std::memmove(buffer + offset, this->data, this->size);
			}

			// FCI that was followed by RTCP padding ends on any byte: fill up to a 32-bit word.
			const size_t total = GetSize();

			std::memset(buffer + offset + this->size, 0, total - offset - this->size);

			return total;
		}
	} // namespace RTCP
} // namespace RTC
