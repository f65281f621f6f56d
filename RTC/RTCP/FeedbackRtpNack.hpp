/*
 * Represents one generic NACK entry, which asks for a packet and up to 16 packets after it. An
 * item is either read from received bytes or built from two values, and both kinds keep the wire
 * format that the getters decode. The packet alias at the end groups such items into a full
 * feedback message.
 */
#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_RTP_NACK_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_RTP_NACK_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackItemsPacket.hpp"
#include "core/Utils/Byte.hpp"
#include <bit>

namespace RTC
{
	namespace RTCP
	{
		// Generic NACK, RFC 4585 section 6.2.1:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |            PID                |             BLP               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// Bit i of BLP (least significant = 0) set: packet PID + i + 1 is lost as well.
		class FeedbackRtpNackItem : public FeedbackFixedSizeItem<FeedbackRtpNackItem, 4u>
		{
		public:
			struct Header
			{
				uint8_t packetId[2];
				uint8_t lostPacketBitmask[2];
			};

		public:
			static constexpr FeedbackRtp::MessageType messageType{ FeedbackRtp::MessageType::NACK };
			static constexpr bool StopOnIncorrect{ false };

		public:
			explicit FeedbackRtpNackItem(const uint8_t* data_) : FeedbackFixedSizeItem(data_)
			{
			}
			// Writes both values big-endian at the offsets from which the getters read them.
			FeedbackRtpNackItem(uint16_t packetId, uint16_t lostPacketBitmask)
			{
				Utils::Byte::Set2Bytes(GetRaw(), 0, packetId);
				Utils::Byte::Set2Bytes(GetRaw(), 2, lostPacketBitmask);
			}

		public:
			uint16_t GetPacketId() const
			{
				return Utils::Byte::Get2Bytes(this->data, 0);
			}

			uint16_t GetLostPacketBitmask() const
			{
				return Utils::Byte::Get2Bytes(this->data, 2);
			}

			// PID itself plus every packet that BLP marks.
			size_t CountRequestedPackets() const
			{
				// Ranges from 1 to 17. PID 100 with mask 0x0005 asks for 100, 101 and 103, so the
				// count is 3.
				return 1u + static_cast<size_t>(std::popcount(GetLostPacketBitmask()));
			}

		public:
			void Dump(int indentation = 0) const override;
		};

		using FeedbackRtpNackPacket = FeedbackRtpItemsPacket<FeedbackRtpNackItem>;
	} // namespace RTCP
} // namespace RTC

#endif
