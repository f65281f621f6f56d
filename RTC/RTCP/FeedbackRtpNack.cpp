// Prints a NACK item, with its loss bitmask as a string of binary digits.
#define QV_CLASS "RTC::RTCP::FeedbackRtpNack"

#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		void FeedbackRtpNackItem::Dump(int indentation) const
		{
			const uint16_t bitmask = GetLostPacketBitmask();
			char bits[17];

			for (int i = 0; i < 16; ++i)
			{
				// Most significant bit first, so the rightmost digit stands for PID + 1: mask
				// 0x0005 ends in "101".
				bits[i] = (bitmask & (0x8000 >> i)) ? '1' : '0';
			}
			bits[16] = '\0';

			QV_DUMP("%*s<FeedbackRtpNackItem>", indentation * 2, "");
			QV_DUMP("%*s  pid: %hu", indentation * 2, "", GetPacketId());
			QV_DUMP("%*s  bpl: %s", indentation * 2, "", bits);
			QV_DUMP("%*s</FeedbackRtpNackItem>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
