// Prints an error cause that holds a block of address TLVs: the common fields, then the length of
// the block and whether there is one, without decoding the addresses.
#define QV_CLASS "RTC::SCTP::RestartOfAnAssociationWithNewAddressesErrorCause"

#include "RTC/SCTP/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void RestartOfAnAssociationWithNewAddressesErrorCause::Dump(int indentation) const
		{
			QV_DUMP("%*s<SCTP::RestartOfAnAssociationWithNewAddressesErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			QV_DUMP(
			  "%*s  new address tlvs length: %hu (has new address tlvs: %s)",
			  indentation * 2,
			  "",
			  GetNewAddressTlvsLength(),
			  HasNewAddressTlvs() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::RestartOfAnAssociationWithNewAddressesErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
