#ifndef QUORVENAL_RTC_SCTP_SACK_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_SACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// SACK (RFC 9260 section 3.3.4):
		//
		// |   Type = 3    |Chunk  Flags   |      Chunk Length             |
		// |                      Cumulative TSN Ack                       |
		// |          Advertised Receiver Window Credit (a_rwnd)           |
		// | Number of Gap Ack Blocks = N  |  Number of Duplicate TSNs = M |
		// |    Gap Ack Block #1 Start     |   Gap Ack Block #1 End        |
		// /                              ...                              /
		// |                       Duplicate TSN 1                         |
		// /                              ...                              /
		class SackChunk final : public ItemClass<SackChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::SACK };
			static constexpr size_t HeaderLength{ 16u };

			// Offsets from the Cumulative TSN Ack.
			struct GapAckBlock
			{
				uint16_t start;
				uint16_t end;

				bool operator==(const GapAckBlock& other) const = default;
			};

		 public:
			static SackChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint32_t GetCumulativeTsnAck() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetCumulativeTsnAck(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
			}

			uint32_t GetAdvertisedReceiverWindowCredit() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 8);
			}

			void SetAdvertisedReceiverWindowCredit(uint32_t credit)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 8, credit);
			}

			// As on the wire.
			std::vector<GapAckBlock> GetGapAckBlocks() const;
			// In order, without empty, overlapping or adjacent blocks.
			std::vector<GapAckBlock> GetValidatedGapAckBlocks() const;
			std::vector<uint32_t> GetDuplicateTsns() const;

			void AddGapAckBlock(uint16_t start, uint16_t end);
			void AddDuplicateTsn(uint32_t tsn);

		 private:
			uint16_t GetNumberOfGapAckBlocks() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 12);
			}

			uint16_t GetNumberOfDuplicateTsns() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 14);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
