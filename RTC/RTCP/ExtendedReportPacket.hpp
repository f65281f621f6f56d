#ifndef QUORVENAL_RTC_RTCP_EXTENDED_REPORT_PACKET_HPP
#define QUORVENAL_RTC_RTCP_EXTENDED_REPORT_PACKET_HPP

#include "RTC/RTCP/ExtendedReportBlock.hpp"
#include "RTC/RTCP/Packet.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// XR packet (RFC 3611 section 2):
		//
		//  0                   1                   2                   3
		//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |V=2|P|reserved |   PT=XR=207   |             length            |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// |                              SSRC                             |
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		// :                         report blocks                         :
		// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
		class ExtendedReportPacket : public Packet
		{
		public:
			using Iterator = std::vector<ExtendedReportBlock*>::const_iterator;

		public:
			// Fails only when shorter than 8 bytes; otherwise keeps the blocks read before an
			// unknown or truncated one.
			static ExtendedReportPacket* Parse(const uint8_t* data, size_t len);

		public:
			ExtendedReportPacket() : Packet(Type::XR)
			{
			}
			explicit ExtendedReportPacket(const CommonHeader* commonHeader) : Packet(commonHeader)
			{
			}
			~ExtendedReportPacket() override;

		public:
			uint32_t GetSsrc() const
			{
				return this->ssrc;
			}
			void SetSsrc(uint32_t ssrc_)
			{
				this->ssrc = ssrc_;
			}
			// Takes ownership.
			void AddReport(ExtendedReportBlock* report)
			{
				this->reports.push_back(report);
			}
			// Removes the block (found by identity) without deleting it; true when found.
			bool RemoveReport(const ExtendedReportBlock* report);
			Iterator Begin() const
			{
				return this->reports.begin();
			}
			Iterator End() const
			{
				return this->reports.end();
			}
			const std::vector<ExtendedReportBlock*>& GetReports() const
			{
				return this->reports;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override;

		private:
			uint32_t ssrc{ 0u };
			std::vector<ExtendedReportBlock*> reports;
		};
	} // namespace RTCP
} // namespace RTC

#endif
