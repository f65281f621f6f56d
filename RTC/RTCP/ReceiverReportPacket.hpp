#ifndef QUORVENAL_RTC_RTCP_RECEIVER_REPORT_PACKET_HPP
#define QUORVENAL_RTC_RTCP_RECEIVER_REPORT_PACKET_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// The reporter's SSRC and its report blocks. Also carries the report blocks of a received
		// SR. More than 31 blocks are written as several RR wire packets.
		class ReceiverReportPacket : public Packet
		{
		public:
			using Iterator = std::vector<ReceiverReport*>::const_iterator;

			// The 5-bit count field limits a wire packet to 31 report blocks.
			static constexpr size_t MaxReportsPerPacket{ 31u };

		public:
			// Parses the report blocks of an RR (offset 0: they start at byte 8) or of an SR
			// (offset: where they start). Returns nullptr when the packet is shorter than 8 bytes.
			static ReceiverReportPacket* Parse(const uint8_t* data, size_t len, size_t offset = 0u);

		public:
			ReceiverReportPacket() : Packet(Type::RR)
			{
			}
			explicit ReceiverReportPacket(const CommonHeader* commonHeader) : Packet(commonHeader)
			{
			}
			~ReceiverReportPacket() override;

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
			void AddReport(ReceiverReport* report)
			{
				this->reports.push_back(report);
			}
			// Removes the report (found by identity) without deleting it; true when found.
			bool RemoveReport(const ReceiverReport* report);
			Iterator Begin() const
			{
				return this->reports.begin();
			}
			Iterator End() const
			{
				return this->reports.end();
			}
			const std::vector<ReceiverReport*>& GetReports() const
			{
				return this->reports;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			// Also for the report blocks of an SR.
			Type GetType() const override
			{
				return Type::RR;
			}
			uint8_t GetCount() const override
			{
				return static_cast<uint8_t>(this->reports.size());
			}
			// 8 bytes per started run of 31 blocks (8 when there is none), 24 per block.
			size_t GetSize() const override;

		private:
			uint32_t ssrc{ 0u };
			std::vector<ReceiverReport*> reports;
		};
	} // namespace RTCP
} // namespace RTC

#endif
