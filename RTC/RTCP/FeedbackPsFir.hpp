/*
 * Represents one FIR entry as eight wire bytes, which the getters decode on each call. A parsed
 * item reads them in the datagram, while a built one fills its own storage.
 */
#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_FIR_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_FIR_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Full intra request, RFC 5104 section 4.3.1.1:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                              SSRC                             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// | Seq nr.       |    Reserved                                   |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class FeedbackPsFirItem : public FeedbackFixedSizeItem<FeedbackPsFirItem, 8u>
		{
		public:
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::FIR };
			// Nothing in this class clears `isCorrect`, so its items are kept whenever eight bytes
			// are available.
			static constexpr bool StopOnIncorrect{ false };

		public:
			explicit FeedbackPsFirItem(const uint8_t* data_) : FeedbackFixedSizeItem(data_)
			{
			}
			// The base's default constructor has already pointed `data` at zeroed storage, so the
			// getters work at once and the three reserved bytes are sent as zero.
			FeedbackPsFirItem(uint32_t ssrc, uint8_t sequenceNumber)
			{
				Utils::Byte::Set4Bytes(GetRaw(), 0, ssrc);
				Utils::Byte::Set1Byte(GetRaw(), 4, sequenceNumber);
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

		public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace RTCP
} // namespace RTC

#endif
