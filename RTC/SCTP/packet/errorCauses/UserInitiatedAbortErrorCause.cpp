// Prints a user-initiated abort cause and renders its reason as a single string. Both functions
// ask HasUpperLayerAbortReason() before they read the reason, so a cause without one prints "no"
// in the dump and gives an empty string.
#define QV_CLASS "RTC::SCTP::UserInitiatedAbortErrorCause"

#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UserInitiatedAbortErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::UserInitiatedAbortErrorCause>", indentation * 2, "");
			DumpCommon(indentation);

			if (HasUpperLayerAbortReason())
			{
				const auto reason = GetUpperLayerAbortReason();

				QV_DUMP("%*s  has upper layer abort reason: yes", indentation * 2, "");
				// The precision argument bounds the print, because the reason is a view with no
				// terminator; for "bye" it is 3.
				QV_DUMP(
				  "%*s  upper layer abort reason: \"%.*s\"",
				  indentation * 2,
				  "",
				  static_cast<int>(reason.size()),
				  reason.data());
			}
			else
			{
				QV_DUMP("%*s  has upper layer abort reason: no", indentation * 2, "");
			}

			QV_DUMP("%*s</SCTP::UserInitiatedAbortErrorCause>", indentation * 2, "");
		}

		std::string UserInitiatedAbortErrorCause::ValueToString() const
		{
			if (!HasUpperLayerAbortReason())
			{
				return {};
			}

			return "reason::\"" + std::string(GetUpperLayerAbortReason()) + "\"";
		}
	} // namespace SCTP
} // namespace RTC
