/*
 * Declares a fixed-size chunk whose single field, a 32-bit TSN, is read and written directly in
 * the item's buffer, so the object keeps no second copy of it.
 */
#ifndef QUORVENAL_RTC_SCTP_SHUTDOWN_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_SHUTDOWN_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// SHUTDOWN (RFC 9260 section 3.3.8).
		class ShutdownChunk final : public ItemClass<ShutdownChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::SHUTDOWN };
			// The 4-byte common chunk header plus the 4-byte TSN, which therefore sits at offset
			// 4.
			static constexpr size_t HeaderLength{ 8u };

		 public:
			static ShutdownChunk*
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
		};
	} // namespace SCTP
} // namespace RTC

#endif
