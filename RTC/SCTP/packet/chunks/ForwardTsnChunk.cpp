// Parses, reads and extends the skipped-stream list of a FORWARD-TSN chunk, whose entries are 4
// bytes each: stream id, then stream sequence number. ParseStrict accepts whole entries only.
// GetSkippedStreams and AddSkippedStream decode and encode the same layout, so they must change
// together.
#define QV_CLASS "RTC::SCTP::ForwardTsnChunk"

#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ForwardTsnChunk* ForwardTsnChunk::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField < ForwardTsnChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "ForwardTsnChunk length field must be equal or greater than %zu",
				  ForwardTsnChunk::HeaderLength);

				return nullptr;
			}

			// The 8-byte header is itself a multiple of 4, so testing the whole length also tests
			// the entries: 16 leaves two of them, 18 leaves two and a half and is refused.
			if (lengthField % ForwardTsnChunk::SkippedStreamLength != 0u)
			{
				QV_WARN_TAG(sctp, "wrong length (not multiple of 4)");

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		std::vector<AnyForwardTsnChunk::SkippedStream> ForwardTsnChunk::GetSkippedStreams() const
		{
			const uint8_t* entries = GetVariableLengthValuePointer();
			std::vector<SkippedStream> skippedStreams;

			skippedStreams.reserve(GetNumberOfSkippedStreams());

			for (size_t i = 0; i < GetNumberOfSkippedStreams(); ++i)
			{
				// Entry 2, for example, starts 8 bytes into the value.
				const uint8_t* entry = entries + i * ForwardTsnChunk::SkippedStreamLength;

				skippedStreams.emplace_back(
				  Utils::Byte::Get2Bytes(entry, 0), Utils::Byte::Get2Bytes(entry, 2));
			}

			return skippedStreams;
		}

		void ForwardTsnChunk::AddSkippedStream(const SkippedStream& skippedStream)
		{
			uint8_t entry[ForwardTsnChunk::SkippedStreamLength];

			Utils::Byte::Set2Bytes(entry, 0, skippedStream.streamId);
			Utils::Byte::Set2Bytes(entry, 2, skippedStream.ssn);
			// Entries are appended without a search for the same stream, so adding a stream twice
			// stores two entries.
			AppendToVariableLengthValue(entry, sizeof(entry));
		}

		void ForwardTsnChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::ForwardTsnChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpNewCumulativeTsn(indentation);

			for (const auto& skippedStream : GetSkippedStreams())
			{
				QV_DUMP(
				  "%*s  - stream id: %hu, ssn:%hu",
				  indentation * 2,
				  "",
				  skippedStream.streamId,
				  skippedStream.ssn);
			}

			QV_DUMP("%*s</SCTP::ForwardTsnChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
