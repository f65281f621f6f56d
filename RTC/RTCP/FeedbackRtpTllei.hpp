/*
 * Gives read access to a 4-byte loss early indication item, decoding the packet id and the bitmask
 * from its bytes on each call. There is no constructor from values, so an item starts from
 * existing bytes.
 */
#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_RTP_TLLEI_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_RTP_TLLEI_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Transport-layer loss early indication, RFC 6642 section 5.1 (the layout of a generic
		// NACK item):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |            PID                |             BLP               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class FeedbackRtpTlleiItem : public FeedbackFixedSizeItem<FeedbackRtpTlleiItem, 4u>
		{
		public:
			struct Header
			{
				uint8_t packetId[2];
				uint8_t lostPacketBitmask[2];
			};

		public:
			static constexpr FeedbackRtp::MessageType messageType{ FeedbackRtp::MessageType::TLLEI };
			static constexpr bool StopOnIncorrect{ false };

		public:
			// The getters check no bounds, so the pointer must lead to 4 readable bytes.
			explicit FeedbackRtpTlleiItem(const uint8_t* data_) : FeedbackFixedSizeItem(data_)
			{
			}

		public:
			uint16_t GetPacketId() const
			{
				return Utils::Byte::Get2Bytes(this->data, 0);
			}

			// As in a generic NACK, bit 0 stands for the packet after PID: PID 100 with mask
			// 0x0002 marks 102.
			uint16_t GetLostPacketBitmask() const
			{
				return Utils::Byte::Get2Bytes(this->data, 2);
			}

		public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace RTCP
} // namespace RTC

#endif
