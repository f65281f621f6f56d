// Dumps a parameter that has no class of its own, leaving its content to the common dump between
// two tags.
#define QV_CLASS "RTC::SCTP::UnknownParameter"

#include "RTC/SCTP/packet/parameters/UnknownParameter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnknownParameter::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::UnknownParameter>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP("%*s</SCTP::UnknownParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
