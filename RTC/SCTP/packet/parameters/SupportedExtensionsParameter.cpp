// Searches and prints the chunk types held by the parameter. Both methods walk the value from
// index 0 up to the count that the header class derives from the value length.
#define QV_CLASS "RTC::SCTP::SupportedExtensionsParameter"

#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/packet/Chunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		bool SupportedExtensionsParameter::IncludesChunkType(uint8_t chunkType) const
		{
			const uint8_t* types = GetVariableLengthValuePointer();

			// With an empty value the count is 0, so the pointer is not read and the answer is
			// false.
			for (uint16_t idx = 0; idx < GetNumberOfChunkTypes(); ++idx)
			{
				if (types[idx] == chunkType)
				{
					return true;
				}
			}

			return false;
		}

		void SupportedExtensionsParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::SupportedExtensionsParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  number of chunk types: %hu", indentation * 2, "", GetNumberOfChunkTypes());

			for (uint16_t idx = 0; idx < GetNumberOfChunkTypes(); ++idx)
			{
				const uint8_t chunkType = GetChunkTypeAt(idx);
				const auto name         = Chunk::GetChunkTypeName(chunkType);

				// The name is printed with its size as precision, so it needs no terminating null.
				QV_DUMP(
				  "%*s  - idx: %hu, chunk type: %hhu (%.*s)",
				  indentation * 2,
				  "",
				  idx,
				  chunkType,
				  static_cast<int>(name.size()),
				  name.data());
			}

			QV_DUMP("%*s</SCTP::SupportedExtensionsParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
