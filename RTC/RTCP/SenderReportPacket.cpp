// Keeps a list of owned sender reports, reading at most one from a wire packet but writing one
// wire packet for each. Without reports Serialize() writes nothing and returns 0, in step with
// GetSize(). A report taken out with RemoveReport() is the caller's to delete.
#define QV_CLASS "RTC::RTCP::SenderReport"

#include "RTC/RTCP/SenderReportPacket.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		SenderReportPacket* SenderReportPacket::Parse(const uint8_t* data, size_t len)
		{
			// Packet::Parse() has checked the common header; a direct caller may not have.
			if (len < CommonHeaderSize)
			{
				return nullptr;
			}

			const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);
			auto* packet             = new SenderReportPacket(commonHeader);
			auto* report = SenderReport::Parse(data + CommonHeaderSize, len - CommonHeaderSize);

			// A short body is no failure: with len 20 only 16 of the 24 bytes are left, so the
			// packet comes back without a report.
			if (report)
			{
				packet->AddReport(report);
			}

			return packet;
		}

		/* Instance methods. */

		SenderReportPacket::~SenderReportPacket()
		{
			for (auto* report : this->reports)
			{
				delete report;
			}
		}

		bool SenderReportPacket::RemoveReport(const SenderReport* report)
		{
			const auto it = std::find(this->reports.begin(), this->reports.end(), report);

			if (it == this->reports.end())
			{
				return false;
			}

			this->reports.erase(it);

			return true;
		}

		void SenderReportPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<SenderReportPacket>", indentation * 2, "");

			for (const auto* report : this->reports)
			{
				report->Dump(indentation + 1);
			}

			QV_DUMP("%*s</SenderReportPacket>", indentation * 2, "");
		}

		size_t SenderReportPacket::Serialize(uint8_t* buffer)
		{
			size_t offset{ 0u };

			// One SR wire packet per sender report: count 0, length 6 (28 bytes).
			for (const auto* report : this->reports)
			{
				Packet::Serialize(buffer + offset);

				// The count field of an SR tells the number of report blocks, not of sender
				// reports, hence 0 even when GetCount() returns 2.
				this->header->SetCount(0u);
				this->header->SetLength(static_cast<uint16_t>(
				  (CommonHeaderSize + SenderReport::HeaderSize) / 4u - 1u));

				offset += CommonHeaderSize;
				offset += report->Serialize(buffer + offset);
			}

			// Two reports give 2 * 28 = 56 bytes.
			return offset;
		}
	} // namespace RTCP
} // namespace RTC
