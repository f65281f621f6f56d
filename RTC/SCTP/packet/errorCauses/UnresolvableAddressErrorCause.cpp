// Prints an error cause that carries an address: the common fields, then the address length and
// whether there is one, without decoding the address itself.
#define QV_CLASS "RTC::SCTP::UnresolvableAddressErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnresolvableAddressErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::UnresolvableAddressErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  unresolvable address length: %hu (has unresolvable address: %s)",
			  indentation * 2,
			  "",
			  GetUnresolvableAddressLength(),
			  HasUnresolvableAddress() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::UnresolvableAddressErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
