/*
 * Describes a FORWARD-TSN chunk as a fixed header followed by 4-byte skipped-stream entries. The
 * chunk stores no entry count; it is worked out from the length of the variable part each time it
 * is asked for.
 */
#ifndef QUORVENAL_RTC_SCTP_FORWARD_TSN_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_FORWARD_TSN_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// FORWARD-TSN (RFC 3758 section 3.2):
		//
		// |   Type = 192  |  Flags = 0x00 |        Length = Variable      |
		// |                      New Cumulative TSN                       |
		// |         Stream-1              |       Stream Sequence-1       |
		// /                              ...                              /
		class ForwardTsnChunk final : public ItemClass<ForwardTsnChunk, AnyForwardTsnChunk>
		{
		 public:
			static constexpr ChunkType ItemType{ ChunkType::FORWARD_TSN };
			// 4 bytes of type, flags and length plus 4 of new cumulative TSN.
			static constexpr size_t HeaderLength{ 8u };
			static constexpr size_t SkippedStreamLength{ 4u };

		 public:
			static ForwardTsnChunk*
			ParseStrict(const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding);

		 public:
			using ItemClass::ItemClass;

		 public:
			void Dump(int indentation = 0) const override;

			uint16_t GetNumberOfSkippedStreams() const override
			{
				// 12 bytes give 3 entries. The division drops a partial entry, which keeps the
				// loop in GetSkippedStreams inside the value.
				return GetVariableLengthValueLength() / SkippedStreamLength;
			}

			std::vector<SkippedStream> GetSkippedStreams() const override;
			void AddSkippedStream(const SkippedStream& skippedStream) override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
