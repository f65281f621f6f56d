// Checks the padding of an RPSI item while constructing it, derives from it how many bytes of bit
// string remain, and prints the item.
#define QV_CLASS "RTC::RTCP::FeedbackPsRpsi"

#include "RTC/RTCP/FeedbackPsRpsi.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		FeedbackPsRpsiItem::FeedbackPsRpsiItem(const uint8_t* data_) : FeedbackFixedSizeItem(data_)
		{
			const uint8_t paddingBits = GetPaddingBits();

			if (paddingBits % 8u != 0u)
			{
				QV_WARN_TAG(rtcp, "invalid Rpsi packet with fractional padding bytes value");

				this->isCorrect = false;
			}

			// At most 55 bits: the first byte of the string may be all padding.
			if (paddingBits > 55u)
			{
				QV_WARN_TAG(rtcp, "invalid Rpsi packet with too many padding bytes");

				this->isCorrect = false;
			}

			// An incorrect item keeps length 0. The range check has to come first: 56 padding bits
			// would make 6 - 7 wrap round to a huge size.
			if (this->isCorrect)
			{
				// 16 padding bits leave 6 - 2 = 4 bytes; 48 leave an empty string.
				this->length = MaxBitStringSize - paddingBits / 8u;
			}
		}

		void FeedbackPsRpsiItem::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackPsRpsiItem>", indentation * 2, "");
			QV_DUMP("%*s  padding bits %hhu", indentation * 2, "", GetPaddingBits());
			QV_DUMP("%*s  payload type: %hhu", indentation * 2, "", GetPayloadType());
			QV_DUMP("%*s  length: %zu", indentation * 2, "", GetLength());
			QV_DUMP("%*s</FeedbackPsRpsiItem>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
