#ifndef QUORVENAL_RTC_SCTP_HEARTBEAT_ACK_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_HEARTBEAT_ACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// HEARTBEAT ACK (RFC 9260 section 3.3.6), echoing the request's parameters: parameters only.
		class HeartbeatAckChunk final : public ItemClass<HeartbeatAckChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::HEARTBEAT_ACK };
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
