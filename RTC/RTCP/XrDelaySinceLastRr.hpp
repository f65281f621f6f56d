#ifndef QUORVENAL_RTC_RTCP_XR_DELAY_SINCE_LAST_RR_HPP
#define QUORVENAL_RTC_RTCP_XR_DELAY_SINCE_LAST_RR_HPP

#include "RTC/RTCP/ExtendedReportBlock.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// DLRR report block (RFC 3611 section 4.5):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |     BT=5      |   reserved    |         block length          |
		// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
		// |                 SSRC_1 (SSRC of first receiver)               | sub-
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+ block
		// |                         last RR (LRR)                         |   1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                   delay since last RR (DLRR)                  |
		// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
		// :                               ...                             :
		class DelaySinceLastRr : public ExtendedReportBlock
		{
		public:
			// One sub-block: the receiver's SSRC, the middle 32 bits of the NTP time of its last
			// RRT, and the delay since that RRT arrived (1/65536 s).
			class SsrcInfo
			{
			public:
				static constexpr size_t BodySize{ 12u };

			public:
				// A built sub-block: own storage, all fields zero.
				SsrcInfo() : body(this->rawBody)
				{
				}
				// A parsed sub-block: points at `data`, which must hold 12 bytes and outlive it.
				explicit SsrcInfo(const uint8_t* data) : body(const_cast<uint8_t*>(data))
				{
				}
				SsrcInfo(const SsrcInfo&)            = delete;
				SsrcInfo& operator=(const SsrcInfo&) = delete;
				~SsrcInfo()                          = default;

			public:
				void Dump(int indentation = 0) const;
				size_t Serialize(uint8_t* buffer) const;
				size_t GetSize() const
				{
					return BodySize;
				}

				uint32_t GetSsrc() const
				{
					return Utils::Byte::Get4Bytes(this->body, 0);
				}
				void SetSsrc(uint32_t ssrc)
				{
					Utils::Byte::Set4Bytes(this->body, 0, ssrc);
				}
				uint32_t GetLastReceiverReport() const
				{
					return Utils::Byte::Get4Bytes(this->body, 4);
				}
				void SetLastReceiverReport(uint32_t lrr)
				{
					Utils::Byte::Set4Bytes(this->body, 4, lrr);
				}
				uint32_t GetDelaySinceLastReceiverReport() const
				{
					return Utils::Byte::Get4Bytes(this->body, 8);
				}
				void SetDelaySinceLastReceiverReport(uint32_t dlrr)
				{
					Utils::Byte::Set4Bytes(this->body, 8, dlrr);
				}

			private:
				// Into the datagram (parsed) or at rawBody (built).
				uint8_t* body{ nullptr };
				uint8_t rawBody[BodySize]{};
			};

			using Iterator = std::vector<SsrcInfo*>::const_iterator;

		public:
			// `len`: the bytes left in the packet (at least 4). Reads the sub-blocks that the
			// block length announces and that fit.
			static DelaySinceLastRr* Parse(const uint8_t* data, size_t len);

		public:
			DelaySinceLastRr() : ExtendedReportBlock(Type::DLRR)
			{
			}
			explicit DelaySinceLastRr(const uint8_t* data) : ExtendedReportBlock(Type::DLRR, data)
			{
			}
			~DelaySinceLastRr() override;

		public:
			// Takes ownership.
			void AddSsrcInfo(SsrcInfo* ssrcInfo)
			{
				this->ssrcInfos.push_back(ssrcInfo);
			}
			// Removes the last sub-block without deleting it; nullptr when there is none.
			SsrcInfo* RemoveLastSsrcInfo();
			Iterator Begin() const
			{
				return this->ssrcInfos.begin();
			}
			Iterator End() const
			{
				return this->ssrcInfos.end();
			}
			const std::vector<SsrcInfo*>& GetSsrcInfos() const
			{
				return this->ssrcInfos;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return CommonHeaderSize + SsrcInfo::BodySize * this->ssrcInfos.size();
			}

		private:
			std::vector<SsrcInfo*> ssrcInfos;
		};
	} // namespace RTCP
} // namespace RTC

#endif
