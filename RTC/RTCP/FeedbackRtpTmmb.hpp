#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_RTP_TMMB_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_RTP_TMMB_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Temporary maximum media stream bit rate request (TMMBR).
		class FeedbackRtpTmmbr
		{
		public:
			static constexpr FeedbackRtp::MessageType messageType{ FeedbackRtp::MessageType::TMMBR };
		};

		// Temporary maximum media stream bit rate notification (TMMBN).
		class FeedbackRtpTmmbn
		{
		public:
			static constexpr FeedbackRtp::MessageType messageType{ FeedbackRtp::MessageType::TMMBN };
		};

		// TMMBR and TMMBN, RFC 5104 sections 4.2.1.1 and 4.2.2.1:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                              SSRC                             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | MxTBR Exp |  MxTBR Mantissa                 |Measured Overhead|
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		template<typename T>
		class FeedbackRtpTmmbItem : public FeedbackItem
		{
		public:
			static constexpr FeedbackRtp::MessageType messageType{ T::messageType };
			static constexpr size_t MinSize{ 8u };
			static constexpr bool StopOnIncorrect{ false };

		public:
			static FeedbackRtpTmmbItem<T>* Parse(const uint8_t* data, size_t len)
			{
				return len >= MinSize ? new FeedbackRtpTmmbItem<T>(data) : nullptr;
			}

		public:
			// Decodes the item; one whose bitrate does not fit 64 bits is logged and incorrect.
			explicit FeedbackRtpTmmbItem(const uint8_t* data_);

		public:
			uint32_t GetSsrc() const
			{
				return this->ssrc;
			}

			// Bits per second.
			uint64_t GetBitrate() const
			{
				return this->bitrate;
			}

			// Bytes.
			uint16_t GetOverhead() const
			{
				return this->overhead;
			}

		public:
			void Dump(int indentation = 0) const override;
			using FeedbackItem::Serialize;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return MinSize;
			}

		private:
			uint32_t ssrc{ 0u };
			uint64_t bitrate{ 0u };
			uint16_t overhead{ 0u };
		};

		extern template class FeedbackRtpTmmbItem<FeedbackRtpTmmbr>;
		extern template class FeedbackRtpTmmbItem<FeedbackRtpTmmbn>;
	} // namespace RTCP
} // namespace RTC

#endif
