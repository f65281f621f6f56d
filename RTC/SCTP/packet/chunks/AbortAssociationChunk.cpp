// Prints an ABORT chunk as a tagged block: the common chunk lines, then flag T, then the error
// causes, in the order they have in the chunk.
#define QV_CLASS "RTC::SCTP::AbortAssociationChunk"

#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void AbortAssociationChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::AbortAssociationChunk>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s  flag T: %hhu", indentation * 2, "", static_cast<uint8_t>(GetT()));
			DumpErrorCauses(indentation);
			QV_DUMP("%*s</SCTP::AbortAssociationChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
