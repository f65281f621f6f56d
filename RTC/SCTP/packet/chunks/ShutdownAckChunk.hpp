/*
 * Describes a SHUTDOWN ACK chunk, which consists of type, flags and length alone. It therefore
 * declares no field accessors, and its ParseStrict accepts no length other than these 4 bytes.
 */
#ifndef QUORVENAL_RTC_SCTP_SHUTDOWN_ACK_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_SHUTDOWN_ACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// SHUTDOWN ACK (RFC 9260 section 3.3.9).
		class ShutdownAckChunk final : public ItemClass<ShutdownAckChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::SHUTDOWN_ACK };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			static ShutdownAckChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
