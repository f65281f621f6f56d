// Dumps the parameter that carries another parameter, giving the size of the carried bytes.
#define QV_CLASS "RTC::SCTP::UnrecognizedParameterParameter"

#include "RTC/SCTP/packet/parameters/UnrecognizedParameterParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnrecognizedParameterParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::UnrecognizedParameterParameter>", indentation * 2, "");
			DumpCommon(indentation);
			// Only the length and presence are printed; the carried bytes are neither parsed nor
			// shown.
			QV_DUMP(
			  "%*s  unrecognized parameter length: %hu (has unrecognized parameter: %s)",
			  indentation * 2,
			  "",
			  GetUnrecognizedParameterLength(),
			  HasUnrecognizedParameter() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::UnrecognizedParameterParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
