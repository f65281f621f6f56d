/*
 * Declares a chunk without a value, whose only information of its own is one flag bit, read and
 * written through the flag helpers.
 */
#ifndef QUORVENAL_RTC_SCTP_SHUTDOWN_COMPLETE_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_SHUTDOWN_COMPLETE_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// SHUTDOWN COMPLETE (RFC 9260 section 3.3.13): flag T as in ABORT.
		class ShutdownCompleteChunk final : public ItemClass<ShutdownCompleteChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::SHUTDOWN_COMPLETE };
			// Just the common chunk header; ParseStrict refuses a length field with any other
			// value.
			static constexpr size_t HeaderLength{ 4u };

		 public:
			static ShutdownCompleteChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool GetT() const
			{
				// The bit index must stay the same as in SetT.
				return GetFlagBit(0);
			}

			void SetT(bool value)
			{
				SetFlagBit(0, value);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
