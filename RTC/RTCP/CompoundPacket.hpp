#ifndef QUORVENAL_RTC_RTCP_COMPOUND_PACKET_HPP
#define QUORVENAL_RTC_RTCP_COMPOUND_PACKET_HPP

#include "RTC/RTCP/ExtendedReportPacket.hpp"
#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "RTC/RTCP/SdesPacket.hpp"
#include "RTC/RTCP/SenderReportPacket.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// The outgoing compound packet of one RTCP timer run: sender reports, report blocks, SDES
		// chunks and XR blocks collected from a transport's consumers and producers, serialised
		// as SR..., RR..., SDES..., XR (RFC 3550 section 6.1: a compound packet starts with a
		// report). The adds keep the content within MaxSize bytes.
		class CompoundPacket
		{
		public:
			// Content limit: what fits one datagram after SRTP and transport overhead.
			static constexpr size_t MaxSize{ 1292u };

		public:
			CompoundPacket() = default;
			CompoundPacket(const CompoundPacket&)            = delete;
			CompoundPacket& operator=(const CompoundPacket&) = delete;
			~CompoundPacket()                                = default;

		public:
			// Takes ownership of every item of the three lists (one consumer's send streams). When
			// the result would exceed MaxSize, removes and deletes what this call added (a DLRR
			// block created here stays, possibly empty) and returns false.
			bool AddSenderReports(
			  const std::vector<SenderReport*>& senderReports,
			  const std::vector<SdesChunk*>& sdesChunks,
			  const std::vector<DelaySinceLastRr::SsrcInfo*>& delaySinceLastRrSsrcInfos);
			// Takes ownership of the reports (one producer's receive streams) and of the optional
			// RRT block. Undone the same way when the result would exceed MaxSize.
			bool AddReceiverReports(
			  const std::vector<ReceiverReport*>& receiverReports,
			  ReceiverReferenceTime* receiverReferenceTimeReport);
			// Bytes that Serialize() writes.
			size_t GetSize() const;
			// Writes the packet at `data` (GetSize() bytes) and remembers it. Aborts when the
			// packet holds neither a sender nor a receiver report.
			void Serialize(uint8_t* data);
			// The buffer of the last Serialize(), nullptr before.
			const uint8_t* GetData() const
			{
				return this->header;
			}
			size_t GetSenderReportCount() const
			{
				return this->senderReportPacket.GetReports().size();
			}
			size_t GetReceiverReportCount() const
			{
				return this->receiverReportPacket.GetReports().size();
			}
			// Whether a receiver reference time block (RFC 3611 section 4.4) was added: every
			// producer of a transport adds its receiver reports, one of them the block.
			bool HasReceiverReferenceTime() const
			{
				for (const auto* report : this->xrPacket.GetReports())
				{
					if (report->GetType() == ExtendedReportBlock::Type::RRT)
					{
						return true;
					}
				}

				return false;
			}

		private:
			bool HasSenderReports() const
			{
				return !this->senderReportPacket.GetReports().empty();
			}
			bool HasReceiverReports() const
			{
				return !this->receiverReportPacket.GetReports().empty();
			}
			bool HasSdesChunks() const
			{
				return !this->sdesPacket.GetChunks().empty();
			}
			bool HasExtendedReports() const
			{
				return !this->xrPacket.GetReports().empty();
			}

		private:
			uint8_t* header{ nullptr };
			SenderReportPacket senderReportPacket;
			// Its own SSRC stays 0.
			ReceiverReportPacket receiverReportPacket;
			SdesPacket sdesPacket;
			// Its own SSRC stays 0.
			ExtendedReportPacket xrPacket;
			// The one DLRR block of xrPacket (owned by it), created on first use.
			DelaySinceLastRr* delaySinceLastRrBlock{ nullptr };
		};
	} // namespace RTCP
} // namespace RTC

#endif
