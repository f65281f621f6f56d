#ifndef QUORVENAL_RTC_RTCP_SENDER_REPORT_PACKET_HPP
#define QUORVENAL_RTC_RTCP_SENDER_REPORT_PACKET_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// Sender reports only: each one is written as an SR wire packet of its own, without
		// report blocks (those travel in a ReceiverReportPacket).
		class SenderReportPacket : public Packet
		{
		public:
			// A parsed compound makes one per packet: its storage comes from the small-block pool.
			using List     = std::vector<SenderReport*, RTC::SCTP::SmallBlockAllocator<SenderReport*>>;
			using Iterator = List::const_iterator;

		public:
			// Returns a packet (nullptr only without a common header); it holds the sender report when
			// the packet has room for it.
			static SenderReportPacket* Parse(const uint8_t* data, size_t len);

		public:
			SenderReportPacket() : Packet(Type::SR)
			{
			}
			explicit SenderReportPacket(const CommonHeader* commonHeader) : Packet(commonHeader)
			{
			}
			~SenderReportPacket() override;

		public:
			// Takes ownership.
			void AddReport(SenderReport* report)
			{
				this->reports.push_back(report);
			}
			// Removes the report (found by identity) without deleting it; true when found.
			bool RemoveReport(const SenderReport* report);
			Iterator Begin() const
			{
				return this->reports.begin();
			}
			Iterator End() const
			{
				return this->reports.end();
			}
			const List& GetReports() const
			{
				return this->reports;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			uint8_t GetCount() const override
			{
				return static_cast<uint8_t>(this->reports.size());
			}
			size_t GetSize() const override
			{
				return (CommonHeaderSize + SenderReport::HeaderSize) * this->reports.size();
			}

		private:
			List reports;
		};
	} // namespace RTCP
} // namespace RTC

#endif
