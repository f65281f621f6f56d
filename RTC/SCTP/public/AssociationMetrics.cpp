// Prints a metrics snapshot as indented text between an opening and a closing tag. It reads only
// the fields of the struct, so the output shows the moment the snapshot was filled and not the
// live association.
#define QV_CLASS "RTC::SCTP::AssociationMetrics"

#include "RTC/SCTP/public/AssociationMetrics.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void AssociationMetrics::Dump(int indentation) const
		{
			using ULL           = unsigned long long;
			// Each level is two spaces: indentation 2 pads the tags by 4, and the fields get 2
			// more from the format string.
			const int in        = indentation * 2;
			const auto yesNo    = [](bool value) { return value ? "yes" : "no"; };
			const auto peerName = Types::SctpImplementationToString(this->peerImplementation);

			QV_DUMP("%*s<SCTP::AssociationMetrics>", in, "");
			// The type behind uint64_t differs between platforms, so the cast makes the argument
			// match %llu everywhere.
			QV_DUMP("%*s  tx packets count: %llu", in, "", static_cast<ULL>(this->txPacketsCount));
			QV_DUMP("%*s  tx messages count: %llu", in, "", static_cast<ULL>(this->txMessagesCount));
			QV_DUMP("%*s  rx packets count: %llu", in, "", static_cast<ULL>(this->rxPacketsCount));
			QV_DUMP("%*s  rx messages count: %llu", in, "", static_cast<ULL>(this->rxMessagesCount));
			QV_DUMP("%*s  rtx packets count: %llu", in, "", static_cast<ULL>(this->rtxPacketsCount));
			QV_DUMP("%*s  rtx bytes count: %llu", in, "", static_cast<ULL>(this->rtxBytesCount));
			// A size_t has its own format, %zu, and needs no cast.
			QV_DUMP("%*s  current congestion window (bytes): %zu", in, "", this->cwndBytes);
			QV_DUMP("%*s  smoothed round trip time (ms): %llu", in, "", static_cast<ULL>(this->srttMs));
			QV_DUMP("%*s  unacked data count: %zu", in, "", this->unackDataCount);
			QV_DUMP("%*s  peer's last announced receiver window size: %u", in, "", this->peerRwndBytes);
			// The precision argument of %.*s must be an int, while size() returns a size_t.
			QV_DUMP(
			  "%*s  peer implementation: %.*s",
			  in,
			  "",
			  static_cast<int>(peerName.size()),
			  peerName.data());
			QV_DUMP("%*s  uses partial reliability: %s", in, "", yesNo(this->usesPartialReliability));
			QV_DUMP("%*s  uses message interleaving: %s", in, "", yesNo(this->usesMessageInterleaving));
			QV_DUMP("%*s  uses re-config: %s", in, "", yesNo(this->usesReConfig));
			QV_DUMP("%*s  uses zero checksum: %s", in, "", yesNo(this->usesZeroChecksum));
			QV_DUMP("%*s</SCTP::AssociationMetrics>", in, "");
		}
	} // namespace SCTP
} // namespace RTC
