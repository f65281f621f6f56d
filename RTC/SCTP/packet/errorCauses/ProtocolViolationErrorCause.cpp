// Prints an error cause with optional free text: the dump shows only the length of the text and
// whether there is any, while ValueToString gives the text itself.
#define QV_CLASS "RTC::SCTP::ProtocolViolationErrorCause"

#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void ProtocolViolationErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::ProtocolViolationErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  additional information length: %hu (has additional information: %s)",
			  indentation * 2,
			  "",
			  GetAdditionalInformationLength(),
			  HasAdditionalInformation() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::ProtocolViolationErrorCause>", indentation * 2, "");
		}

		std::string ProtocolViolationErrorCause::ValueToString() const
		{
			// Without text the result is an empty string, not a label with empty quotes.
			if (!HasAdditionalInformation())
			{
				return {};
			}

			return "info::\"" + std::string(GetAdditionalInformation()) + "\"";
		}
	} // namespace SCTP
} // namespace RTC
