#ifndef QUORVENAL_RTC_SCTP_ABORT_ASSOCIATION_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_ABORT_ASSOCIATION_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"

namespace RTC
{
	namespace SCTP
	{
		// ABORT (RFC 9260 section 3.3.7): flag T (the sender had no TCB and reflected the
		// verification tag), then error causes.
		class AbortAssociationChunk final : public ItemClass<AbortAssociationChunk, Chunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::ABORT };
			static constexpr size_t HeaderLength{ 4u };

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			bool CanHaveErrorCauses() const override
			{
				return true;
			}

			bool GetT() const
			{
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
