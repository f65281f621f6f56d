// Parses, reads and extends the skipped-stream list of an I-FORWARD-TSN chunk. An entry takes 8
// bytes: stream id at 0, a zero byte at 2, the unordered flag in byte 3 and the message id at 4.
// GetSkippedStreams and AddSkippedStream both spell out these offsets, so a change in one needs
// the same change in the other.
#define QV_CLASS "RTC::SCTP::IForwardTsnChunk"

#include "RTC/SCTP/packet/chunks/IForwardTsnChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		IForwardTsnChunk* IForwardTsnChunk::ParseStrict(
		  const uint8_t* buf, size_t bufLen, uint16_t lengthField, uint8_t padding)
		{
			if (lengthField < IForwardTsnChunk::HeaderLength)
			{
				QV_WARN_TAG(
				  sctp,
				  "IForwardTsnChunk length field must be equal or greater than %zu",
				  IForwardTsnChunk::HeaderLength);

				return nullptr;
			}

			// Testing the whole length works because the fixed part is 8 bytes too: 24 leaves two
			// entries, while 20 leaves one and a half and is refused.
			if (lengthField % IForwardTsnChunk::SkippedStreamLength != 0u)
			{
				QV_WARN_TAG(sctp, "wrong length (not multiple of 8)");

				return nullptr;
			}

			return ItemClass::ParseStrict(buf, bufLen, lengthField, padding);
		}

		std::vector<AnyForwardTsnChunk::SkippedStream> IForwardTsnChunk::GetSkippedStreams() const
		{
			const uint8_t* entries = GetVariableLengthValuePointer();
			std::vector<SkippedStream> skippedStreams;

			skippedStreams.reserve(GetNumberOfSkippedStreams());

			for (size_t i = 0; i < GetNumberOfSkippedStreams(); ++i)
			{
				const uint8_t* entry = entries + i * IForwardTsnChunk::SkippedStreamLength;

				// The mask ignores the upper seven bits of byte 3: 0x03 still reads as unordered,
				// 0x02 does not.
				skippedStreams.emplace_back(
				  (Utils::Byte::Get1Byte(entry, 3) & 1u) != 0u,
				  Utils::Byte::Get2Bytes(entry, 0),
				  Utils::Byte::Get4Bytes(entry, 4));
			}

			return skippedStreams;
		}

		void IForwardTsnChunk::AddSkippedStream(const SkippedStream& skippedStream)
		{
			uint8_t entry[IForwardTsnChunk::SkippedStreamLength];

			Utils::Byte::Set2Bytes(entry, 0, skippedStream.streamId);
			// The array starts uninitialized, so this unused byte must be written too, or stray
			// stack contents would end up in the chunk.
			Utils::Byte::Set1Byte(entry, 2, 0u);
			Utils::Byte::Set1Byte(entry, 3, skippedStream.unordered ? 1u : 0u);
			Utils::Byte::Set4Bytes(entry, 4, skippedStream.mid);
			AppendToVariableLengthValue(entry, sizeof(entry));
		}

		void IForwardTsnChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::IForwardTsnChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpNewCumulativeTsn(indentation);

			for (const auto& skippedStream : GetSkippedStreams())
			{
				QV_DUMP(
				  "%*s  - unordered:%s, stream id: %hu, mid:%u",
				  indentation * 2,
				  "",
				  skippedStream.unordered ? "yes" : "no",
				  skippedStream.streamId,
				  skippedStream.mid);
			}

			QV_DUMP("%*s</SCTP::IForwardTsnChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
