/*
 * Decodes a slice loss item from its 32-bit word once, at construction, and keeps the three values
 * as fields. The getters, Dump() and Serialize() then work from those fields and not from the
 * received bytes.
 */
#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_SLI_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_SLI_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Slice loss indication, RFC 4585 section 6.3.2.2:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |            First        |        Number           | PictureID |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class FeedbackPsSliItem : public FeedbackItem
		{
		public:
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::SLI };
			static constexpr size_t MinSize{ 4u };
			static constexpr bool StopOnIncorrect{ true };

		public:
			// Returns nullptr when fewer than 4 bytes remain; otherwise the caller owns the new
			// item.
			static FeedbackPsSliItem* Parse(const uint8_t* data, size_t len)
			{
				return len >= MinSize ? new FeedbackPsSliItem(data) : nullptr;
			}

		public:
			// Reads 4 bytes without a length check, so callers other than Parse() must make sure
			// of them.
			explicit FeedbackPsSliItem(const uint8_t* data_)
			{
				this->data = data_;

				const uint32_t word = Utils::Byte::Get4Bytes(data_, 0);

				// The word 0x00080083 gives first 1, number 2 and picture id 3.
				this->first     = static_cast<uint16_t>(word >> 19);
				this->number    = static_cast<uint16_t>((word >> 6) & 0x1FFF);
				this->pictureId = static_cast<uint8_t>(word & 0x3F);
			}

		public:
			uint16_t GetFirst() const
			{
				return this->first;
			}

			uint16_t GetNumber() const
			{
				return this->number;
			}

			uint8_t GetPictureId() const
			{
				return this->pictureId;
			}

		public:
			void Dump(int indentation = 0) const override;
			using FeedbackItem::Serialize;
			// The using-declaration above keeps the base class overloads visible, which this
			// override would otherwise hide.
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return MinSize;
			}

		private:
			uint16_t first{ 0u };
			uint16_t number{ 0u };
			uint8_t pictureId{ 0u };
		};
	} // namespace RTCP
} // namespace RTC

#endif
