#ifndef QUORVENAL_RTC_RTCP_FEEDBACK_PS_REMB_HPP
#define QUORVENAL_RTC_RTCP_FEEDBACK_PS_REMB_HPP

#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// Receiver estimated maximum bitrate, draft-alvestrand-rmcat-remb-03 section 2.2:
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |V=2|P| FMT=15  |   PT=206      |             length            |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                  SSRC of packet sender                        |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                  SSRC of media source                         |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |  Unique identifier 'R' 'E' 'M' 'B'                            |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |  Num SSRC     | BR Exp    |  BR Mantissa                      |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |   SSRC feedback                                               |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |  ...                                                          |
		class FeedbackPsRembPacket : public FeedbackPsAfbPacket
		{
		public:
			static constexpr uint8_t UniqueIdentifier[4]{ 'R', 'E', 'M', 'B' };
			// Unique identifier, SSRC count, exponent and mantissa.
			static constexpr size_t FixedFciSize{ 8u };
			// The SSRC count is one byte.
			static constexpr size_t MaxSsrcs{ 255u };

		public:
			static FeedbackPsRembPacket* Parse(const uint8_t* data, size_t len);

		public:
			// A parsed packet of `len` bytes (its padding excluded).
			FeedbackPsRembPacket(const CommonHeader* commonHeader, size_t len)
			  : FeedbackPsAfbPacket(commonHeader, len, Application::REMB)
			{
			}
			FeedbackPsRembPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackPsAfbPacket(senderSsrc, mediaSsrc, Application::REMB)
			{
			}

		public:
			// Bits per second.
			uint64_t GetBitrate() const
			{
				return this->bitrate;
			}

			void SetBitrate(uint64_t bitrate_)
			{
				this->bitrate = bitrate_;
			}

			const std::vector<uint32_t>& GetSsrcs() const
			{
				return this->ssrcs;
			}

			// Keeps at most MaxSsrcs of them.
			void SetSsrcs(const std::vector<uint32_t>& ssrcs_)
			{
				this->ssrcs.assign(
				  ssrcs_.begin(), ssrcs_.size() > MaxSsrcs ? ssrcs_.begin() + MaxSsrcs : ssrcs_.end());
			}

			bool IsCorrect() const
			{
				return this->isCorrect;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return MinSize + FixedFciSize + this->ssrcs.size() * 4u;
			}

		private:
			std::vector<uint32_t> ssrcs;
			uint64_t bitrate{ 0u };
			bool isCorrect{ true };
		};
	} // namespace RTCP
} // namespace RTC

#endif
