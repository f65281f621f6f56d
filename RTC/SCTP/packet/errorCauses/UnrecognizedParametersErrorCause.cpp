// Prints an error cause that carries unrecognized parameters: the common fields, then the total
// length of the parameters and whether there are any, without listing them one by one.
#define QV_CLASS "RTC::SCTP::UnrecognizedParametersErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnrecognizedParametersErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::UnrecognizedParametersErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  unrecognized parameters length: %hu (has unrecognized parameters: %s)",
			  indentation * 2,
			  "",
			  GetUnrecognizedParametersLength(),
			  HasUnrecognizedParameters() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::UnrecognizedParametersErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
