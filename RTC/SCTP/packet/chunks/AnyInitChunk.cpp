// Prints the fixed fields and parameters common to INIT and INIT-ACK, with the derived class
// supplying only its name.
#define QV_CLASS "RTC::SCTP::AnyInitChunk"

#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void AnyInitChunk::DumpWithName(const char* className, int indentation) const
		{
			QV_DUMP("%*s<SCTP::%s>", indentation * 2, "", className);
			DumpCommon(indentation);
			QV_DUMP("%*s  initiate tag: %u", indentation * 2, "", GetInitiateTag());
			QV_DUMP(
			  "%*s  advertised receiver window credit: %u",
			  indentation * 2,
			  "",
			  GetAdvertisedReceiverWindowCredit());
			QV_DUMP(
			  "%*s  number of outbound streams: %hu", indentation * 2, "", GetNumberOfOutboundStreams());
			QV_DUMP(
			  "%*s  number of inbound streams: %hu", indentation * 2, "", GetNumberOfInboundStreams());
			QV_DUMP("%*s  initial tsn: %u", indentation * 2, "", GetInitialTsn());
			// Parameters come last because they follow the fixed fields, which end at byte 20,
			// after the initial TSN.
			DumpParameters(indentation);
			QV_DUMP("%*s</SCTP::%s>", indentation * 2, "", className);
		}
	} // namespace SCTP
} // namespace RTC
