// Reads and writes a DLRR block as a list of owned 12-byte sub-blocks. Parse() goes on while both
// the announced length and the bytes at hand allow, so a cut block yields the sub-blocks that fit
// instead of failing. On output the length comes from the list, not from the header that was read.
#define QV_CLASS "RTC::RTCP::XrDelaySinceLastRr"

#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "core/Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* DelaySinceLastRr::SsrcInfo instance methods. */

		void DelaySinceLastRr::SsrcInfo::Dump(int indentation) const
		{
			QV_DUMP("%*s<SsrcInfo>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			QV_DUMP("%*s  lrr: %u", indentation * 2, "", GetLastReceiverReport());
			QV_DUMP("%*s  dlrr: %u", indentation * 2, "", GetDelaySinceLastReceiverReport());
			QV_DUMP("%*s</SsrcInfo>", indentation * 2, "");
		}

		size_t DelaySinceLastRr::SsrcInfo::Serialize(uint8_t* buffer) const
		{
			std::memmove(buffer, this->body, BodySize);

			return BodySize;
		}

		/* Class methods. */

		DelaySinceLastRr* DelaySinceLastRr::Parse(const uint8_t* data, size_t len)
		{
			if (len < CommonHeaderSize)
			{
				return nullptr;
			}

			auto* block = new DelaySinceLastRr(data);
			// Kept in 16 bits: a block length of 16384 words or more wraps.
			auto announced = static_cast<uint16_t>(block->header->GetLength() * 4u);
			size_t offset  = CommonHeaderSize;

			// Example: length 6 announces 24 bytes. With len 20 the first sub-block takes bytes 4
			// to 15, then only 4 bytes are left and the second is dropped. An announced remainder
			// under 12 bytes ends the loop unread.
			while (announced >= SsrcInfo::BodySize)
			{
				// The subtraction cannot wrap: offset starts at 4, len is at least 4, and offset
				// grows only after this check.
				if (len - offset < SsrcInfo::BodySize)
				{
					QV_WARN_TAG(rtcp, "not enough space for a extended DSLR sub-block, sub-block discarded");

					break;
				}

				block->AddSsrcInfo(new SsrcInfo(data + offset));
				offset += SsrcInfo::BodySize;
				announced = static_cast<uint16_t>(announced - SsrcInfo::BodySize);

				// Leaves without the warning when the data ends right after a sub-block, even if
				// more were announced.
				if (offset == len)
				{
					break;
				}
			}

			return block;
		}

		/* Instance methods. */

		DelaySinceLastRr::~DelaySinceLastRr()
		{
			for (auto* ssrcInfo : this->ssrcInfos)
			{
				delete ssrcInfo;
			}
		}

		DelaySinceLastRr::SsrcInfo* DelaySinceLastRr::RemoveLastSsrcInfo()
		{
			if (this->ssrcInfos.empty())
			{
				return nullptr;
			}

			auto* ssrcInfo = this->ssrcInfos.back();

			// Once off the list, the sub-block is the caller's to delete.
			this->ssrcInfos.pop_back();

			return ssrcInfo;
		}

		void DelaySinceLastRr::Dump(int indentation) const
		{
			QV_DUMP("%*s<DelaySinceLastRr>", indentation * 2, "");
			QV_DUMP("%*s  block type: %hhu", indentation * 2, "", static_cast<uint8_t>(this->type));
			QV_DUMP("%*s  reserved: 0", indentation * 2, "");
			QV_DUMP(
			  "%*s  length: %hu", indentation * 2, "", static_cast<uint16_t>(3u * this->ssrcInfos.size()));

			for (const auto* ssrcInfo : this->ssrcInfos)
			{
				ssrcInfo->Dump(indentation + 1);
			}

			QV_DUMP("%*s</DelaySinceLastRr>", indentation * 2, "");
		}

		size_t DelaySinceLastRr::Serialize(uint8_t* buffer)
		{
			// Each sub-block is 3 words, so two give a length of 6; the header word is not
			// counted.
			size_t offset = SerializeHeader(
			  buffer, Type::DLRR, static_cast<uint16_t>(3u * this->ssrcInfos.size()));

			for (const auto* ssrcInfo : this->ssrcInfos)
			{
				offset += ssrcInfo->Serialize(buffer + offset);
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
