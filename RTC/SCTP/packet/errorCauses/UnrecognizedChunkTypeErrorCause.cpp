// Prints an error cause that carries a chunk the receiver did not recognize: the common fields,
// then the chunk's length and whether there is one, without parsing the chunk.
#define QV_CLASS "RTC::SCTP::UnrecognizedChunkTypeErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnrecognizedChunkTypeErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::UnrecognizedChunkTypeErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  unrecognized chunk length: %hu (has unrecognized chunk: %s)",
			  indentation * 2,
			  "",
			  GetUnrecognizedChunkLength(),
			  HasUnrecognizedChunk() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::UnrecognizedChunkTypeErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
