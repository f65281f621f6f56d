#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_RPSI_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_RPSI_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Reference picture selection indication, RFC 4585 section 6.3.3.2:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |      PB       |0| Payload Type|    Native RPSI bit string     |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |   defined per codec          ...                | Padding (0) |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		//
		// This implementation takes items of 8 bytes: a bit string of at most 6 bytes.
		class FeedbackPsRpsiItem : public FeedbackFixedSizeItem<FeedbackPsRpsiItem, 8u>
		{
		public:
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::RPSI };
			static constexpr bool StopOnIncorrect{ true };
			static constexpr size_t MaxBitStringSize{ 6u };

		public:
			// Checks the padding bits (logs and marks the item incorrect when they are invalid).
			explicit FeedbackPsRpsiItem(const uint8_t* data_);

		public:
			uint8_t GetPaddingBits() const
			{
				return Utils::Byte::Get1Byte(this->data, 0);
			}

			uint8_t GetPayloadType() const
			{
				return Utils::Byte::Get1Byte(this->data, 1) & 0x7F;
			}

			const uint8_t* GetBitString() const
			{
				return this->data + 2;
			}

			// Bytes of the bit string.
			size_t GetLength() const
			{
				return this->length;
			}

		public:
			void Dump(int indentation = 0) const override;

		private:
			size_t length{ 0u };
		};
	} // namespace RTCP
} // namespace RTC

#endif
