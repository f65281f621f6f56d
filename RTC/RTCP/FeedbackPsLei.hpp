/*
 * Represents one PSLEI entry, a single SSRC of four wire bytes, for the generic items packet to
 * parse, print and copy out again.
 */
#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_LEI_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_LEI_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Payload-specific loss early indication, RFC 6642 section 5.2:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                              SSRC                             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class FeedbackPsLeiItem : public FeedbackFixedSizeItem<FeedbackPsLeiItem, 4u>
		{
		public:
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::PSLEI };
			static constexpr bool StopOnIncorrect{ false };

		public:
			// This is the only constructor, so an item always starts from existing wire bytes.
			// They must stay valid while it is used, unless the argumentless Serialize() has moved
			// it to its own copy.
			explicit FeedbackPsLeiItem(const uint8_t* data_) : FeedbackFixedSizeItem(data_)
			{
			}

		public:
			uint32_t GetSsrc() const
			{
				return Utils::Byte::Get4Bytes(this->data, 0);
			}

		public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace RTCP
} // namespace RTC

#endif
