/*
 * Gives read access to a 20-byte ECN feedback item. Nothing is decoded in advance: each getter
 * reads its big-endian field at a fixed offset when called. The fixed size passed to the base
 * class must match the end of the last field, at byte 20.
 */
#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_RTP_ECN_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_RTP_ECN_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Explicit congestion notification feedback, RFC 6679 section 5.1:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | Extended Highest Sequence Number                              |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | ECT (0) Counter                                               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | ECT (1) Counter                                               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | ECN-CE Counter                | not-ECT Counter               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | Lost Packets Counter          | Duplication Counter           |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class FeedbackRtpEcnItem : public FeedbackFixedSizeItem<FeedbackRtpEcnItem, 20u>
		{
		public:
			static constexpr FeedbackRtp::MessageType messageType{ FeedbackRtp::MessageType::ECN };
			static constexpr bool StopOnIncorrect{ false };

		public:
			// The getters check no bounds, so the pointer must lead to 20 readable bytes.
			explicit FeedbackRtpEcnItem(const uint8_t* data_) : FeedbackFixedSizeItem(data_)
			{
			}

		public:
			// Extended to 32 bits: the low 16 bits are the RTP sequence number and the high 16
			// bits count its wraps.
			uint32_t GetSequenceNumber() const
			{
				return Utils::Byte::Get4Bytes(this->data, 0);
			}

			uint32_t GetEct0Counter() const
			{
				return Utils::Byte::Get4Bytes(this->data, 4);
			}

			uint32_t GetEct1Counter() const
			{
				return Utils::Byte::Get4Bytes(this->data, 8);
			}

			// From here on the counters are 16 bits wide, two to a word, so the offsets go up by 2
			// instead of 4.
			uint16_t GetEcnCeCounter() const
			{
				return Utils::Byte::Get2Bytes(this->data, 12);
			}

			uint16_t GetNotEctCounter() const
			{
				return Utils::Byte::Get2Bytes(this->data, 14);
			}

			uint16_t GetLostPackets() const
			{
				return Utils::Byte::Get2Bytes(this->data, 16);
			}

			uint16_t GetDuplicatedPackets() const
			{
				return Utils::Byte::Get2Bytes(this->data, 18);
			}

		public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace RTCP
} // namespace RTC

#endif
