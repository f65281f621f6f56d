// Collects reports into four member packets (SR, RR, SDES, XR) and writes the filled ones back to
// back into one buffer. Each add first appends everything, then measures the whole with GetSize(),
// and takes its own items out again if MaxSize is passed. GetSize() and Serialize() skip empty
// members by the same checks, so a buffer of GetSize() bytes fits what is written. Serialize()
// needs at least one sender or receiver report added before it.
#define QV_CLASS "RTC::RTCP::CompoundPacket"

#include "RTC/RTCP/CompoundPacket.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		/* Instance methods. */

		bool CompoundPacket::AddSenderReports(
		  const std::vector<SenderReport*>& senderReports,
		  const std::vector<SdesChunk*>& sdesChunks,
		  const std::vector<DelaySinceLastRr::SsrcInfo*>& delaySinceLastRrSsrcInfos)
		{
			for (auto* report : senderReports)
			{
				this->senderReportPacket.AddReport(report);
			}

			for (auto* chunk : sdesChunks)
			{
				this->sdesPacket.AddChunk(chunk);
			}

			if (!delaySinceLastRrSsrcInfos.empty())
			{
				// Later calls append to the same block, so all consumers share one DLRR block.
				if (!this->delaySinceLastRrBlock)
				{
					this->delaySinceLastRrBlock = new DelaySinceLastRr();
					this->xrPacket.AddReport(this->delaySinceLastRrBlock);
				}

				for (auto* ssrcInfo : delaySinceLastRrSsrcInfos)
				{
					this->delaySinceLastRrBlock->AddSsrcInfo(ssrcInfo);
				}
			}

			// The limit is inclusive: a total of exactly 1292 bytes is kept.
			if (GetSize() <= MaxSize)
			{
				return true;
			}

			// Too big: undo this call.
			for (auto* report : senderReports)
			{
				// Taken out of the packet before the delete, so that no dangling pointer stays in
				// its list. After a false return the caller's pointers are dead too.
				this->senderReportPacket.RemoveReport(report);
				delete report;
			}

			for (auto* chunk : sdesChunks)
			{
				this->sdesPacket.RemoveChunk(chunk);
				delete chunk;
			}

			for (size_t i = 0u; i < delaySinceLastRrSsrcInfos.size(); ++i)
			{
				// This call's entries were appended last, so removing as many from the end as were
				// added leaves those of earlier calls in place.
				delete this->delaySinceLastRrBlock->RemoveLastSsrcInfo();
			}

			return false;
		}

		bool CompoundPacket::AddReceiverReports(
		  const std::vector<ReceiverReport*>& receiverReports,
		  ReceiverReferenceTime* receiverReferenceTimeReport)
		{
			for (auto* report : receiverReports)
			{
				this->receiverReportPacket.AddReport(report);
			}

			if (receiverReferenceTimeReport)
			{
				this->xrPacket.AddReport(receiverReferenceTimeReport);
			}

			if (GetSize() <= MaxSize)
			{
				return true;
			}

			// Too big: undo this call.
			for (auto* report : receiverReports)
			{
				this->receiverReportPacket.RemoveReport(report);
				delete report;
			}

			if (receiverReferenceTimeReport)
			{
				// RemoveReport() only unlinks the block. Without it the destructor of xrPacket
				// would delete the block a second time.
				this->xrPacket.RemoveReport(receiverReferenceTimeReport);
				delete receiverReferenceTimeReport;
			}

			return false;
		}

		size_t CompoundPacket::GetSize() const
		{
			size_t size{ 0u };

			// An empty member must not be counted, since its fixed part alone has a size: 8 bytes
			// for XR.
			if (HasSenderReports())
			{
				size += this->senderReportPacket.GetSize();
			}

			if (HasReceiverReports())
			{
				size += this->receiverReportPacket.GetSize();
			}

			if (HasSdesChunks())
			{
				size += this->sdesPacket.GetSize();
			}

			if (HasExtendedReports())
			{
				size += this->xrPacket.GetSize();
			}

			return size;
		}

		void CompoundPacket::Serialize(uint8_t* data)
		{
			// Only the pointer is kept, so the buffer must outlive any use of GetData().
			this->header = data;

			// RFC 3550: a compound packet begins with an SR or an RR.
			QV_ASSERT(
			  this->senderReportPacket.GetCount() > 0u || this->receiverReportPacket.GetCount() > 0u,
			  "no Sender or Receiver report present");

			size_t offset{ 0u };

			if (HasSenderReports())
			{
				offset += this->senderReportPacket.Serialize(this->header + offset);
			}

			if (HasReceiverReports())
			{
				offset += this->receiverReportPacket.Serialize(this->header + offset);
			}

			if (HasSdesChunks())
			{
				offset += this->sdesPacket.Serialize(this->header + offset);
			}

			if (HasExtendedReports())
			{
				// The last member, so its size is not needed for a further offset.
				this->xrPacket.Serialize(this->header + offset);
			}
		}
	} // namespace RTCP
} // namespace RTC
