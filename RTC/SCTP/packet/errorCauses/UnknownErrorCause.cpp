// Prints an error cause of unknown code, showing the common fields only and adding no line for its
// value.
#define QV_CLASS "RTC::SCTP::UnknownErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnknownErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnknownErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::UnknownErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s</SCTP::UnknownErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
