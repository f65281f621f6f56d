/*
 * Defines INIT on top of AnyInitChunk, so that it differs from INIT-ACK in its type, length check
 * and dump name.
 */
#ifndef QUORVENAL_RTC_SCTP_INIT_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_INIT_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// INIT (RFC 9260 section 3.3.2).
		class InitChunk final : public ItemClass<InitChunk, AnyInitChunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::INIT };
			// The same fixed fields as in INIT-ACK: 4 + 4 + 4 + 2 + 2 + 4 bytes. Parameters, if
			// present, start at offset 20.
			static constexpr size_t HeaderLength{ 20u };

		 public:
			static InitChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override
			{
				DumpWithName("InitChunk", indentation);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
