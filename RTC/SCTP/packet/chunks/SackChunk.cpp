// Parses, reads and builds SACK chunks, whose variable part holds gap ack blocks first and
// duplicate TSNs after them, 4 bytes each. Two header counts, at offsets 12 and 14, mark where one
// list ends and the other begins, so each method that adds an entry must also raise its count.
// ParseStrict demands that the counts match the length exactly, and the getters still clamp them
// to the stored value.
#define QV_CLASS "RTC::SCTP::SackChunk"

#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		SackChunk*
		SackChunk::ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField < SackChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "SackChunk length field must be equal or greater than %zu",
				  SackChunk::HeaderLength);

				return nullptr;
			}

			// Compare the counts with the number of 4-byte entries that the length holds: their
			// sum times 4 does not fit in 16 bits.
			const size_t entriesLength = lengthField - SackChunk::HeaderLength;
			// A length of 28 leaves 12 bytes, so the counts must add up to 3, such as 2 blocks and
			// 1 duplicate.
			const size_t entries =
			  size_t{ Utils::Byte::Get2Bytes(buf, 12) } + size_t{ Utils::Byte::Get2Bytes(buf, 14) };

			if (entriesLength % 4u != 0u || entries != entriesLength / 4u)
			{
				QV_WARN_TAG(
				  sctp, "wrong values in Number of Gap Ack Blocks and/or Number of Duplicate TSNs fields");

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		std::vector<SackChunk::GapAckBlock> SackChunk::GetGapAckBlocks() const
		{
			// Never past the value, whatever the counts say.
			const size_t count =
			  std::min<size_t>(GetNumberOfGapAckBlocks(), GetVariableLengthValueLength() / 4u);
			const uint8_t* entries = GetVariableLengthValuePointer();
			std::vector<GapAckBlock> blocks;

			blocks.reserve(count);

			for (size_t i = 0; i < count; ++i)
			{
				blocks.push_back({ Utils::Byte::Get2Bytes(entries, i * 4u),
				                   Utils::Byte::Get2Bytes(entries, i * 4u + 2u) });
			}

			return blocks;
		}

		std::vector<SackChunk::GapAckBlock> SackChunk::GetValidatedGapAckBlocks() const
		{
			auto blocks = GetGapAckBlocks();
			uint32_t previousEnd{ 0u };
			bool inOrder{ true };

			for (const auto& block : blocks)
			{
				// Passes blocks such as 2-3, 5-6 unchanged. A block that is reversed, or that
				// overlaps, touches or precedes the one before it, ends the scan. So does a first
				// block starting at 1, which merely takes the longer path below.
				if (block.start > block.end || uint32_t{ block.start } <= previousEnd + 1u)
				{
					inOrder = false;

					break;
				}

				previousEnd = block.end;
			}

			if (inOrder)
			{
				return blocks;
			}

			// Drops reversed blocks such as 9-4; one with equal start and end covers a single TSN
			// and stays.
			std::erase_if(blocks, [](const GapAckBlock& block) { return block.start > block.end; });

			// Also keeps front() below from being called on an empty vector.
			if (blocks.size() < 2u)
			{
				return blocks;
			}

			std::sort(
			  blocks.begin(),
			  blocks.end(),
			  [](const GapAckBlock& a, const GapAckBlock& b) { return a.start < b.start; });

			std::vector<GapAckBlock> merged{ blocks.front() };

			for (size_t i = 1; i < blocks.size(); ++i)
			{
				// Fetched anew on each pass, as push_back may move the elements and leave an older
				// reference dangling.
				auto& kept = merged.back();

				// Touching blocks merge as well: 2-3 and 4-6 become 2-6. In 32 bits, an end of
				// 65535 plus 1 does not wrap to 0.
				if (uint32_t{ blocks[i].start } > uint32_t{ kept.end } + 1u)
				{
					merged.push_back(blocks[i]);
				}
				else
				{
					// The maximum matters when a block lies inside the kept one: 2-10 followed by
					// 3-4 must still end at 10.
					kept.end = std::max(kept.end, blocks[i].end);
				}
			}

			return merged;
		}

		std::vector<uint32_t> SackChunk::GetDuplicateTsns() const
		{
			const size_t entries = GetVariableLengthValueLength() / 4u;
			const size_t blocks  = std::min<size_t>(GetNumberOfGapAckBlocks(), entries);
			// Blocks have first claim on the entries. Since blocks is clamped to entries, the
			// subtraction cannot go below zero.
			const size_t count   = std::min<size_t>(GetNumberOfDuplicateTsns(), entries - blocks);
			const uint8_t* first = GetVariableLengthValuePointer() + blocks * 4u;
			std::vector<uint32_t> tsns;

			tsns.reserve(count);

			for (size_t i = 0; i < count; ++i)
			{
				tsns.push_back(Utils::Byte::Get4Bytes(first, i * 4u));
			}

			return tsns;
		}

		void SackChunk::AddGapAckBlock(uint16_t start, uint16_t end)
		{
			// The new block goes behind the existing ones and before the duplicates. With 2 blocks
			// and 1 duplicate it lands at offset 8 of the value, and the duplicate moves from 8 to
			// 12.
			const size_t blocksLength     = size_t{ GetNumberOfGapAckBlocks() } * 4u;
			const size_t duplicatesLength = size_t{ GetNumberOfDuplicateTsns() } * 4u;

			SetVariableLengthValueLength(GetVariableLengthValueLength() + 4u);

			uint8_t* block = GetVariableLengthValuePointer() + blocksLength;

			// Source and destination overlap once there are two or more duplicates, which memcpy
			// does not allow.
			std::memmove(block + 4, block, duplicatesLength);
			Utils::Byte::Set2Bytes(block, 0, start);
			Utils::Byte::Set2Bytes(block, 2, end);
			Utils::Byte::Set2Bytes(
			  GetBuffer(), 12, static_cast<uint16_t>(GetNumberOfGapAckBlocks() + 1u));
		}

		void SackChunk::AddDuplicateTsn(uint32_t tsn)
		{
			uint8_t bytes[4];

			Utils::Byte::Set4Bytes(bytes, 0, tsn);
			// Duplicates are the last list in the value, so a new one needs no shifting.
			AppendToVariableLengthValue(bytes, sizeof(bytes));
			Utils::Byte::Set2Bytes(
			  GetBuffer(), 14, static_cast<uint16_t>(GetNumberOfDuplicateTsns() + 1u));
		}

		void SackChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::SackChunk>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  cumulative tsn ack: %u", indentation * 2, "", GetCumulativeTsnAck());
			QV_DUMP(
			  "%*s  advertised receiver window credit: %u",
			  indentation * 2,
			  "",
			  GetAdvertisedReceiverWindowCredit());
			// Shows the sorted and merged blocks, which can be fewer than those on the wire.
			QV_DUMP("%*s  validated gap ack blocks:", indentation * 2, "");

			for (const auto& block : GetValidatedGapAckBlocks())
			{
				QV_DUMP("%*s  - start: %hu, end:%hu", indentation * 2, "", block.start, block.end);
			}

			QV_DUMP("%*s  duplicate tsns:", indentation * 2, "");

			for (const uint32_t tsn : GetDuplicateTsns())
			{
				QV_DUMP("%*s  - tsn: %u", indentation * 2, "", tsn);
			}

			QV_DUMP("%*s</SCTP::SackChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
