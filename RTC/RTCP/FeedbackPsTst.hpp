/*
 * Gives the trade-off request and the notification one shared item class, since both have the same
 * 8-byte layout. A tag type passed as the template argument supplies the message type, and the
 * getters decode the fields from the item's bytes on every call.
 */
#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_TST_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_TST_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItem.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Temporal-spatial trade-off request (TSTR).
		class Tstr
		{
		public:
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::TSTR };
		};

		// Temporal-spatial trade-off notification (TSTN).
		class Tstn
		{
		public:
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::TSTN };
		};

		// TSTR and TSTN, RFC 5104 sections 4.3.2.1 and 4.3.3.1:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                              SSRC                             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |  Seq nr.      |  Reserved                           | Index   |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		template<typename T>
		class FeedbackPsTstItem : public FeedbackFixedSizeItem<FeedbackPsTstItem<T>, 8u>
		{
		public:
			static constexpr FeedbackPs::MessageType messageType{ T::messageType };
			static constexpr bool StopOnIncorrect{ false };

		public:
			// The base is spelled out in full because it depends on T, so its short name is not
			// found here.
			explicit FeedbackPsTstItem(const uint8_t* data_)
			  : FeedbackFixedSizeItem<FeedbackPsTstItem<T>, 8u>(data_)
			{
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

			// The low 5 bits of the last byte; the mask drops the reserved bits above them, so
			// 0xE5 gives 5.
			uint8_t GetIndex() const
			{
				return Utils::Byte::Get1Byte(this->data, 7) & 0x1F;
			}

		public:
			void Dump(int indentation = 0) const override;
		};

		// Including files use the instantiations of the .cpp file, where Dump() is defined.
		extern template class FeedbackPsTstItem<Tstr>;
		extern template class FeedbackPsTstItem<Tstn>;
	} // namespace RTCP
} // namespace RTC

#endif
