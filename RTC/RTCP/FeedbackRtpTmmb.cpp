// Converts temporary maximum bitrate items between the wire's exponent and mantissa and a plain
// 64-bit bitrate. The constructor decodes into fields, and Serialize() encodes from those fields
// again.
#define QV_CLASS "RTC::RTCP::FeedbackRtpTmmb"

#include "RTC/RTCP/FeedbackRtpTmmb.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"

namespace RTC
{
	namespace RTCP
	{
		template<typename T>
		FeedbackRtpTmmbItem<T>::FeedbackRtpTmmbItem(const uint8_t* data_)
		{
			this->data = data_;

			this->ssrc = Utils::Byte::Get4Bytes(data_, 0);

			// 6-bit exponent, 17-bit mantissa, 9-bit overhead.
			const uint32_t word     = Utils::Byte::Get4Bytes(data_, 4);
			const uint8_t exponent  = static_cast<uint8_t>(word >> 26);
			const uint64_t mantissa = (word >> 9) & 0x1FFFF;

			this->overhead = static_cast<uint16_t>(word & 0x1FF);
			this->bitrate  = mantissa << exponent;

			// Shifting back finds bits lost at the top: mantissa 1 with exponent 63 fits, but
			// mantissa 2 gives 0 and fails.
			if ((this->bitrate >> exponent) != mantissa)
			{
				QV_WARN_TAG(
				  rtcp,
				  "invalid TMMB bitrate value : %llu x 2^%hhu",
				  static_cast<unsigned long long>(mantissa),
				  exponent);

				this->isCorrect = false;
			}
		}

		template<typename T>
		void FeedbackRtpTmmbItem<T>::Dump(int indentation) const
		{
			QV_DUMP("%*s<FeedbackRtpTmmbItem>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", this->ssrc);
			QV_DUMP("%*s  bitrate: %llu", indentation * 2, "", static_cast<unsigned long long>(this->bitrate));
			QV_DUMP("%*s  overhead: %hu", indentation * 2, "", this->overhead);
			QV_DUMP("%*s</FeedbackRtpTmmbItem>", indentation * 2, "");
		}

		template<typename T>
		size_t FeedbackRtpTmmbItem<T>::Serialize(uint8_t* buffer)
		{
			// The bitrate rounded down to a 17-bit mantissa.
			uint64_t mantissa = this->bitrate;
			uint32_t exponent = 0u;

			// Halves until 17 bits are enough: 1000000 becomes 125000 with exponent 3. A 64-bit
			// value needs at most 47 steps, which fits the 6-bit exponent.
			while (mantissa > 0x1FFFFu)
			{
				mantissa >>= 1;
				++exponent;
			}

			const uint32_t word = (exponent << 26) | (static_cast<uint32_t>(mantissa) << 9) |
			                      (this->overhead & 0x1FFu);

			Utils::Byte::Set4Bytes(buffer, 0, this->ssrc);
			Utils::Byte::Set4Bytes(buffer, 4, word);

			return MinSize;
		}

		// The member templates are defined in this file only, so both tag types are instantiated
		// here.
		template class FeedbackRtpTmmbItem<FeedbackRtpTmmbr>;
		template class FeedbackRtpTmmbItem<FeedbackRtpTmmbn>;
	} // namespace RTCP
} // namespace RTC
