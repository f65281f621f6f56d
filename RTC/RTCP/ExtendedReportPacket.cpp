// Reads and writes RTCP XR packets and owns the report blocks in them. Parse() walks the datagram
// block by block, hands RRT and DLRR blocks to their own parsers and steps over other types. A
// block that cannot be read ends the walk, but the packet is still returned with the blocks
// gathered so far. GetSize() and Serialize() go through the same list, in the order the blocks
// were added.
#define QV_CLASS "RTC::RTCP::XR"

#include "RTC/RTCP/ExtendedReportPacket.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "core/Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace RTCP
	{
		namespace
		{
			// Common header and sender SSRC.
			constexpr size_t FixedSize{ Packet::CommonHeaderSize + 4u };
		} // namespace

		/* Class methods. */

		ExtendedReportPacket* ExtendedReportPacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < FixedSize)
			{
				QV_WARN_TAG(rtcp, "not enough space for a extended report packet, packet discarded");

				return nullptr;
			}

			auto* packet = new ExtendedReportPacket(reinterpret_cast<const CommonHeader*>(data));

			packet->SetSsrc(Utils::Byte::Get4Bytes(data, CommonHeaderSize));

			size_t offset = FixedSize;

			while (offset < len)
			{
				// Fewer than 4 bytes left cannot hold a block header, and reading its length would
				// run past the end.
				if (len - offset < ExtendedReportBlock::CommonHeaderSize)
				{
					QV_WARN_TAG(rtcp, "not enough space for a extended report block, report discarded");

					break;
				}

				ExtendedReportBlock* report{ nullptr };
				const uint8_t blockType = data[offset];

				// The enum has a fixed uint8_t base, so casting an unlisted byte value is well
				// defined and lands in the default case.
				switch (static_cast<ExtendedReportBlock::Type>(blockType))
				{
					case ExtendedReportBlock::Type::RRT:
					{
						report = ReceiverReferenceTime::Parse(data + offset, len - offset);

						break;
					}

					case ExtendedReportBlock::Type::DLRR:
					{
						report = DelaySinceLastRr::Parse(data + offset, len - offset);

						break;
					}

					default:
					{
						// RFC 3611 section 3: skipped by its block length, the blocks after it are
						// still read.
						QV_DEBUG_TAG(rtcp, "unknown RTCP XR block type [blockType:%hhu]", blockType);

						const auto* blockHeader =
						  reinterpret_cast<const ExtendedReportBlock::CommonHeader*>(data + offset);
						// A block length of 2 gives 4 + 2 * 4 = 12 bytes. Length 0 still gives 4,
						// so the walk moves on with every skipped block.
						const size_t blockSize =
						  ExtendedReportBlock::CommonHeaderSize + size_t{ blockHeader->GetLength() } * 4u;

						if (blockSize > len - offset)
						{
							QV_WARN_TAG(rtcp, "not enough space for a extended report block, report discarded");

							return packet;
						}

						offset += blockSize;

						// Goes on with the loop directly, since `report` is null here and the
						// check below would end the walk.
						continue;
					}
				}

				if (!report)
				{
					break;
				}

				packet->AddReport(report);
				// The next block is read from here, so GetSize() of a parsed block has to match
				// the bytes it took up in the datagram.
				offset += report->GetSize();
			}

			return packet;
		}

		/* Instance methods. */

		ExtendedReportPacket::~ExtendedReportPacket()
		{
			// Blocks taken out by RemoveReport() are no longer in the list and belong to whoever
			// removed them.
			for (auto* report : this->reports)
			{
				delete report;
			}
		}

		bool ExtendedReportPacket::RemoveReport(const ExtendedReportBlock* report)
		{
			const auto it = std::find(this->reports.begin(), this->reports.end(), report);

			if (it == this->reports.end())
			{
				return false;
			}

			// Erasing keeps the order of the remaining blocks but invalidates iterators from
			// Begin() and End().
			this->reports.erase(it);

			return true;
		}

		size_t ExtendedReportPacket::GetSize() const
		{
			// An XR packet without blocks still takes 8 bytes: common header and SSRC.
			size_t size = FixedSize;

			for (const auto* report : this->reports)
			{
				size += report->GetSize();
			}

			return size;
		}

		void ExtendedReportPacket::Dump(int indentation) const
		{
			QV_DUMP("%*s<ExtendedReportPacket>", indentation * 2, "");
			QV_DUMP("%*s  ssrc: %u", indentation * 2, "", this->ssrc);

			for (const auto* report : this->reports)
			{
				report->Dump(indentation + 1);
			}

			QV_DUMP("%*s</ExtendedReportPacket>", indentation * 2, "");
		}

		size_t ExtendedReportPacket::Serialize(uint8_t* buffer)
		{
			size_t offset = Packet::Serialize(buffer);

			Utils::Byte::Set4Bytes(buffer, offset, this->ssrc);
			offset += 4u;

			for (auto* report : this->reports)
			{
				// Each block writes itself right after the one before and returns its length, so
				// no gaps arise between blocks.
				offset += report->Serialize(buffer + offset);
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
