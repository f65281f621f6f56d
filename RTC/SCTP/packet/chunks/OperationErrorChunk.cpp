// Prints an OPERATION ERROR chunk as a tagged block, with the common chunk data first and its
// error causes after it.
#define QV_CLASS "RTC::SCTP::OperationErrorChunk"

#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void OperationErrorChunk::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::OperationErrorChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpErrorCauses(indentation);
			QV_DUMP("%*s</SCTP::OperationErrorChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
