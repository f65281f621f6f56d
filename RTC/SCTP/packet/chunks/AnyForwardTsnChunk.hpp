#ifndef QUORVENAL_RTC_SCTP_ANY_FORWARD_TSN_CHUNK_HPP
#define QUORVENAL_RTC_SCTP_ANY_FORWARD_TSN_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ItemClass.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Common part of FORWARD-TSN (RFC 3758 section 3.2) and I-FORWARD-TSN (RFC 8260
		// section 2.3): a new cumulative TSN, then one entry per skipped stream.
		class AnyForwardTsnChunk : public Chunk
		{
		 public:
			struct SkippedStream
			{
				// FORWARD-TSN entry.
				SkippedStream(uint16_t streamId_, uint16_t ssn_) : streamId(streamId_), ssn(ssn_)
				{
				}

				// I-FORWARD-TSN entry.
				SkippedStream(bool unordered_, uint16_t streamId_, uint32_t mid_)
				    : streamId(streamId_), mid(mid_), unordered(unordered_)
				{
				}

				bool operator==(const SkippedStream& other) const = default;

				uint16_t streamId{ 0u };
				uint16_t ssn{ 0u };
				uint32_t mid{ 0u };
				bool unordered{ false };
			};

		 public:
			using Chunk::Chunk;

		 public:
			uint32_t GetNewCumulativeTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}

			void SetNewCumulativeTsn(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
			}

			virtual uint16_t GetNumberOfSkippedStreams() const                = 0;
			virtual std::vector<SkippedStream> GetSkippedStreams() const      = 0;
			virtual void AddSkippedStream(const SkippedStream& skippedStream) = 0;

		 protected:
			void DumpNewCumulativeTsn(int indentation) const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
