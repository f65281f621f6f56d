// Parses and prints a sender report request, which is no more than the common feedback header and
// the two SSRCs.
#define QV_CLASS "RTC::RTCP::FeedbackRtpSrReq"

#include "RTC/RTCP/FeedbackRtpSrReq.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		FeedbackRtpSrReqPacket* FeedbackRtpSrReqPacket::Parse(const uint8_t* data, size_t len)
		{
			// The header is read through a cast pointer, so its bytes must be there before the
			// packet object is created.
			if (len < MinSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			// The caller owns the packet.
			return new FeedbackRtpSrReqPacket(reinterpret_cast<const CommonHeader*>(data));
		}

		/* Instance methods. */

		void FeedbackRtpSrReqPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackRtpSrReqPacket>", indentation * 2, "");
			FeedbackRtpPacket::Dump(indentation + 1);
			QV_DUMP("%*s</FeedbackRtpSrReqPacket>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
