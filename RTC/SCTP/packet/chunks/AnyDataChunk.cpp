// Prints the four flag bits shared by DATA and I-DATA, one per line from bit 3 (I) down to bit 0
// (E), for derived classes to call.
#define QV_CLASS "RTC::SCTP::AnyDataChunk"

#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void AnyDataChunk::DumpFlags(int indentation) const
		{
			QV_DUMP("%*s  flag I: %hhu", indentation * 2, "", static_cast<uint8_t>(GetI()));
			QV_DUMP("%*s  flag U: %hhu", indentation * 2, "", static_cast<uint8_t>(GetU()));
			QV_DUMP("%*s  flag B: %hhu", indentation * 2, "", static_cast<uint8_t>(GetB()));
			QV_DUMP("%*s  flag E: %hhu", indentation * 2, "", static_cast<uint8_t>(GetE()));
		}
	} // namespace SCTP
} // namespace RTC
