// Prints a slice loss item and packs its three decoded fields back into one big-endian word.
#define QV_CLASS "RTC::RTCP::FeedbackPsSli"

#include "RTC/RTCP/FeedbackPsSli.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		void FeedbackPsSliItem::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsSliItem>", indentation * 2, "");
			QV_DUMP("%*s  first: %hu", indentation * 2, "", this->first);
			QV_DUMP("%*s  number: %hu", indentation * 2, "", this->number);
			QV_DUMP("%*s  picture id: %hhu", indentation * 2, "", this->pictureId);
			QV_DUMP("%*s</FeedbackPsSliItem>", indentation * 2, "");
		}

		size_t FeedbackPsSliItem::Serialize(uint8_t* buffer)
		{
			// No masks are needed, as the constructor already cut the fields to 13, 13 and 6 bits:
			// first 1, number 2, picture 3 give 0x00080083.
			const uint32_t word =
			  (uint32_t{ this->first } << 19) | (uint32_t{ this->number } << 6) | this->pictureId;

			Utils::Byte::Set4Bytes(buffer, 0, word);

			return MinSize;
		}
	} // namespace RTCP
} // namespace RTC
