/*
 * Describes an OPERATION ERROR chunk, whose 4-byte header is followed directly by error causes. It
 * announces them through CanHaveErrorCauses, where the heartbeat and RE-CONFIG chunks use
 * CanHaveParameters instead.
 */
#ifndef QUORVENAL_RTC_SCTP_OPERATION_ERROR_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_OPERATION_ERROR_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// OPERATION ERROR (RFC 9260 section 3.3.10): error causes only.
		class OperationErrorChunk final : public ItemClass<OperationErrorChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::OPERATION_ERROR };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool CanHaveErrorCauses() const override
			{
				return true;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
