/*
 * Declares the COOKIE ACK chunk, a bare 4-byte header with no fields or value of its own.
 */
#ifndef QUORVENAL_RTC_SCTP_COOKIE_ACK_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_COOKIE_ACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// COOKIE ACK (RFC 9260 section 3.3.12).
		class CookieAckChunk final : public ItemClass<CookieAckChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::COOKIE_ACK };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			// Hides the ItemClass function of the same name to add an exact length check; returns
			// nullptr when that check fails.
			static CookieAckChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
