/*
 * Exposes the whole variable-length value of a COOKIE ECHO chunk as the cookie, so a Length field
 * of 24 means a 20-byte cookie.
 */
#ifndef QUORVENAL_RTC_SCTP_COOKIE_ECHO_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_COOKIE_ECHO_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// COOKIE ECHO (RFC 9260 section 3.3.11): the peer's state cookie, unchanged.
		class CookieEchoChunk final : public ItemClass<CookieEchoChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::COOKIE_ECHO };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool HasCookie() const
			{
				return HasVariableLengthValue();
			}

			// Returns nullptr when there is no cookie.
			const uint8_t* GetCookie() const
			{
				return GetVariableLengthValue();
			}

			uint16_t GetCookieLength() const
			{
				return GetVariableLengthValueLength();
			}

			// A null cookie is accepted only with length 0, and more than 65531 bytes throws.
			void SetCookie(const uint8_t* cookie, uint16_t len)
			{
				SetVariableLengthValue(cookie, len);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
