// Turns the report blocks of a received RR or SR into an owned list, and writes such a list back
// as one or more RR wire packets. GetSize() and Serialize() split the list into the same runs of
// 31, so the size computed matches the bytes written.
#define QV_CLASS "RTC::RTCP::ReceiverReport"

#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace RTCP
	{
		namespace
		{
			// Common header and reporter SSRC.
			constexpr size_t FixedSize{ Packet::CommonHeaderSize + 4u };
		} // namespace

		/* Class methods. */

		ReceiverReportPacket* ReceiverReportPacket::Parse(const uint8_t* data, size_t len, size_t offset)
		{
			if (len < FixedSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for receiver report packet, packet discarded");

				return nullptr;
			}

			const auto* commonHeader = reinterpret_cast<const CommonHeader*>(data);
			auto* packet             = new ReceiverReportPacket(commonHeader);

			packet->SetSsrc(Utils::Byte::Get4Bytes(data, CommonHeaderSize));

			if (offset == 0u)
			{
				offset = FixedSize;
			}

			// A truncated block ends the loop, but the earlier ones are kept: with a count of 2
			// and 40 bytes, the block at 8 is read, the 8 bytes left at 32 are too few, and the
			// packet holds one report.
			for (uint8_t count = commonHeader->GetCount(); count > 0u && offset < len; --count)
			{
				auto* report = ReceiverReport::Parse(data + offset, len - offset);

				if (!report)
				{
					break;
				}

				packet->AddReport(report);
				offset += report->GetSize();
			}

			return packet;
		}

		/* Instance methods. */

		ReceiverReportPacket::~ReceiverReportPacket()
		{
			for (auto* report : this->reports)
			{
				delete report;
			}
		}

		bool ReceiverReportPacket::RemoveReport(const ReceiverReport* report)
		{
			const auto it = std::find(this->reports.begin(), this->reports.end(), report);

			if (it == this->reports.end())
			{
				return false;
			}

			// Only the pointer leaves the list: the destructor no longer deletes this report, so
			// the caller has to.
			this->reports.erase(it);

			return true;
		}

		size_t ReceiverReportPacket::GetSize() const
		{
			// Rounds up: 32 blocks give (32 + 30) / 31 = 2 runs, hence 2 * 8 + 32 * 24 = 784
			// bytes.
			const size_t runs =
			  std::max<size_t>(1u, (this->reports.size() + MaxReportsPerPacket - 1u) / MaxReportsPerPacket);

			return FixedSize * runs + ReceiverReport::HeaderSize * this->reports.size();
		}

		void ReceiverReportPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<ReceiverReportPacket>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", this->ssrc);

			for (const auto* report : this->reports)
			{
				report->Dump(indentation + 1);
			}

			QV_DUMP("%*s</ReceiverReportPacket>", indentation * 2, "");
		}

		size_t ReceiverReportPacket::Serialize(uint8_t* buffer)
		{
			// An RR without report blocks (RFC 3550 section 6.1: nothing received yet) is its
			// header and the reporter SSRC.
			if (this->reports.empty())
			{
				const size_t offset = Packet::Serialize(buffer);

				Utils::Byte::Set4Bytes(buffer, offset, this->ssrc);

				return offset + 4u;
			}

			size_t offset{ 0u };

			for (size_t i = 0u; i < this->reports.size(); ++i)
			{
				const size_t inRun = i % MaxReportsPerPacket;

				// Start a new RR wire packet: common header and reporter SSRC.
				if (inRun == 0u)
				{
					offset += Packet::Serialize(buffer + offset);
					Utils::Byte::Set4Bytes(buffer, offset, this->ssrc);
					offset += 4u;
				}

				offset += this->reports[i]->Serialize(buffer + offset);

				// Packet::Serialize() took count and length from the whole list, so each block
				// overwrites them with those of its run so far. The length is 2 + 6 * (inRun + 1)
				// - 1 words: 7 after the first block, 187 after the 31st.
				this->header->SetCount(static_cast<uint8_t>(inRun + 1u));
				this->header->SetLength(static_cast<uint16_t>(6u * inRun + 7u));
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
