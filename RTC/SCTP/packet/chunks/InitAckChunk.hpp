/*
 * Defines INIT-ACK on top of AnyInitChunk, the base it shares with INIT, adding its own type,
 * minimum length check and dump name.
 */
#ifndef QUORVENAL_RTC_SCTP_INIT_ACK_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_INIT_ACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// INIT-ACK (RFC 9260 section 3.3.3).
		class InitAckChunk final : public ItemClass<InitAckChunk, AnyInitChunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::INIT_ACK };
			// Type, flags and length 4, initiate tag 4, window credit 4, two stream counts 2 each,
			// initial TSN 4.
			static constexpr size_t HeaderLength{ 20u };

		 public:
			static InitAckChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override
			{
				DumpWithName("InitAckChunk", indentation);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
