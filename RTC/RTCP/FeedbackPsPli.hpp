#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_PLI_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_PLI_HPP

#include "RTC/RTCP/Feedback.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Picture loss indication, RFC 4585 section 6.3.1: no FCI.
		class FeedbackPsPliPacket : public FeedbackPsPacket
		{
		public:
			// Bytes after the 12 of the packet are ignored.
			static FeedbackPsPliPacket* Parse(const uint8_t* data, size_t len);

		public:
			explicit FeedbackPsPliPacket(const CommonHeader* commonHeader)
			  : FeedbackPsPacket(commonHeader)
			{
			}
			FeedbackPsPliPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackPsPacket(FeedbackPs::MessageType::PLI, senderSsrc, mediaSsrc)
			{
			}

		public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace RTCP
} // namespace RTC

#endif
