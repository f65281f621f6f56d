/*
 * Describes a HEARTBEAT chunk, which has no fixed fields of its own: parameters follow the 4 bytes
 * of type, flags and length directly, and CanHaveParameters answers true to announce them.
 */
#ifndef QUORVENAL_RTC_SCTP_HEARTBEAT_REQUEST_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_HEARTBEAT_REQUEST_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// HEARTBEAT (RFC 9260 section 3.3.5): parameters only.
		class HeartbeatRequestChunk final : public ItemClass<HeartbeatRequestChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::HEARTBEAT_REQUEST };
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
