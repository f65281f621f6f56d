/*
 * Describes a RE-CONFIG chunk, which has no fixed fields beyond type, flags and length. What it
 * asks for or answers is carried in parameters, so CanHaveParameters returns true.
 */
#ifndef QUORVENAL_RTC_SCTP_RE_CONFIG_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_RE_CONFIG_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// RE-CONFIG (RFC 6525 section 3.1): parameters only.
		class ReConfigChunk final : public ItemClass<ReConfigChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::RE_CONFIG };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool CanHaveParameters() const override
			{
				return true;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
