#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_VBCM_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_VBCM_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Video back channel message, RFC 5104 section 4.3.4.1:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                              SSRC                             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | Seq nr.       |0| Payload Vbcm|             Length            |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                    VBCM Octet String....      |    Padding    |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class FeedbackPsVbcmItem : public FeedbackItem
		{
		public:
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::VBCM };
			static constexpr size_t MinSize{ 8u };
			static constexpr bool StopOnIncorrect{ false };

		public:
			// `data` points at the item in a packet, `len` bytes of which remain. Returns nullptr
			// (and logs) when the octet string with its padding does not fit in them.
			static FeedbackPsVbcmItem* Parse(const uint8_t* data, size_t len);

		public:
			explicit FeedbackPsVbcmItem(const uint8_t* data_)
			{
				this->data = data_;
			}

		public:
			uint32_t GetSsrc() const
			{
				return Utils::Byte::Get4Bytes(this->data, 0);
			}

			uint8_t GetSequenceNumber() const
			{
				return Utils::Byte::Get1Byte(this->data, 4);
			}

			uint8_t GetPayloadType() const
			{
				return Utils::Byte::Get1Byte(this->data, 5) & 0x7F;
			}

			// Bytes of the octet string.
			uint16_t GetLength() const
			{
				return Utils::Byte::Get2Bytes(this->data, 6);
			}

			const uint8_t* GetValue() const
			{
				return this->data + MinSize;
			}

		public:
			void Dump(int indentation = 0) const override;
			using FeedbackItem::Serialize;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return Utils::Byte::PadTo4Bytes(MinSize + GetLength());
			}
		};
	} // namespace RTCP
} // namespace RTC

#endif
