#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_RTP_SR_REQ_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_RTP_SR_REQ_HPP

#include "RTC/RTCP/Feedback.hpp"

namespace RTC
{
	namespace RTCP
	{
		// RTCP sender report request, RFC 6051 section 3.5: no FCI.
		class FeedbackRtpSrReqPacket : public FeedbackRtpPacket
		{
		public:
			// Bytes after the 12 of the packet are ignored.
			static FeedbackRtpSrReqPacket* Parse(const uint8_t* data, size_t len);

		public:
			explicit FeedbackRtpSrReqPacket(const CommonHeader* commonHeader)
			  : FeedbackRtpPacket(commonHeader)
			{
			}
			FeedbackRtpSrReqPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackRtpPacket(FeedbackRtp::MessageType::SR_REQ, senderSsrc, mediaSsrc)
			{
			}

		public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace RTCP
} // namespace RTC

#endif
