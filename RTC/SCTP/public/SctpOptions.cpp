// Prints the configuration of an association, one option per line, for reading in a log. Two local
// helpers turn optional numbers and flags into text, and the zero checksum method gets its name
// from the parameter class that defines it. Nothing is checked or changed, so values appear just
// as they are stored.
#define QV_CLASS "RTC::SCTP::SctpOptions"

#include "RTC/SCTP/public/SctpOptions.hpp"
#include "core/Logger.hpp"
#include <string>

namespace
{
	// An empty optional means no limit and must not look like a number. A stored 0 is still a
	// value and prints as "0", while an empty one prints as "Infinite".
	template <typename T> std::string OptionalToString(const std::optional<T>& value)
	{
		return value ? std::to_string(*value) : "Infinite";
	}

	// Returns string literals, so the pointer stays valid after the call.
	const char* YesNo(bool value)
	{
		return value ? "yes" : "no";
	}
} // namespace

namespace RTC
{
	namespace SCTP
	{
		void SctpOptions::Dump(int indentation) const
		{
			using ULL       = unsigned long long;
			const int in    = indentation * 2;
			// The name function takes the raw number, as it also has to deal with values outside
			// the enum, so the enum is cast back first.
			const auto name = ZeroChecksumAcceptableParameter::GetAlternateErrorDetectionMethodName(
			  static_cast<uint32_t>(this->zeroChecksumAlternateErrorDetectionMethod));

			QV_DUMP("%*s<SCTP::SctpOptions>", in, "");
			QV_DUMP("%*s  source port: %hu", in, "", this->sourcePort);
			QV_DUMP("%*s  destination port: %hu", in, "", this->destinationPort);
			QV_DUMP(
			  "%*s  announced max outbound streams: %hu", in, "", this->announcedMaxOutboundStreams);
			QV_DUMP("%*s  announced max inbound streams: %hu", in, "", this->announcedMaxInboundStreams);
			// The stored value is printed, not the size that packets are built in: an mtu of 1191
			// shows as 1191, although rounding down to a multiple of 4 gives 1188.
			QV_DUMP("%*s  mtu: %zu", in, "", this->mtu);
			QV_DUMP("%*s  max send message size: %zu", in, "", this->maxSendMessageSize);
			QV_DUMP("%*s  max send buffer size: %zu", in, "", this->maxSendBufferSize);
			QV_DUMP("%*s  per stream send queue limit: %zu", in, "", this->perStreamSendQueueLimit);
			QV_DUMP("%*s  max receive message size: %zu", in, "", this->maxReceiveMessageSize);
			QV_DUMP("%*s  max receiver window size: %zu", in, "", this->maxReceiverWindowSize);
			QV_DUMP(
			  "%*s  total buffered amount low threshold: %zu",
			  in,
			  "",
			  this->totalBufferedAmountLowThreshold);
			QV_DUMP("%*s  default stream priority: %hu", in, "", this->defaultStreamPriority);
			// The cast is needed for each uint64_t option, so that the argument has the exact type
			// %llu asks for.
			QV_DUMP("%*s  max rtt (ms): %llu", in, "", static_cast<ULL>(this->maxRttMs));
			QV_DUMP("%*s  initial rto (ms): %llu", in, "", static_cast<ULL>(this->initialRtoMs));
			QV_DUMP("%*s  min rto (ms): %llu", in, "", static_cast<ULL>(this->minRtoMs));
			QV_DUMP("%*s  max rto (ms): %llu", in, "", static_cast<ULL>(this->maxRtoMs));
			QV_DUMP("%*s  t1-init timeout (ms): %llu", in, "", static_cast<ULL>(this->t1InitTimeoutMs));
			QV_DUMP(
			  "%*s  t1-cookie timeout (ms): %llu", in, "", static_cast<ULL>(this->t1CookieTimeoutMs));
			QV_DUMP(
			  "%*s  t2-shutdown timeout (ms): %llu", in, "", static_cast<ULL>(this->t2ShutdownTimeoutMs));
			// The helper returns a temporary string. Its c_str() pointer may be used only within
			// the same expression, so do not store it in a variable first.
			QV_DUMP(
			  "%*s  timer max backoff timeout (ms): %s",
			  in,
			  "",
			  OptionalToString(this->timerMaxBackoffTimeoutMs).c_str());
			QV_DUMP(
			  "%*s  heartbeat interval (ms): %llu", in, "", static_cast<ULL>(this->heartbeatIntervalMs));
			QV_DUMP(
			  "%*s  delayed ack max timeout (ms): %llu",
			  in,
			  "",
			  static_cast<ULL>(this->delayedAckMaxTimeoutMs));
			QV_DUMP("%*s  min rtt variance (ms): %llu", in, "", static_cast<ULL>(this->minRttVarianceMs));
			// The labels of this and the next three lines give MTUs as the unit, not bytes: the
			// defaults print as 10, 4, 6 and 10.
			QV_DUMP("%*s  initial cwnd mtus: %zu", in, "", this->initialCwndMtus);
			QV_DUMP("%*s  min cwnd mtus: %zu", in, "", this->minCwndMtus);
			QV_DUMP("%*s  avoid fragmentation cwnd mtus: %zu", in, "", this->avoidFragmentationCwndMtus);
			QV_DUMP("%*s  immediate sack under cwnd mtus: %zu", in, "", this->immediateSackUnderCwndMtus);
			QV_DUMP("%*s  max burst: %zu", in, "", this->maxBurst);
			// This optional holds a uint16_t and the next one a uint64_t; the helper is a template
			// so that both work. Their defaults print as 10 and 8.
			QV_DUMP(
			  "%*s  max retransmissions: %s", in, "", OptionalToString(this->maxRetransmissions).c_str());
			QV_DUMP(
			  "%*s  max init retransmissions: %s",
			  in,
			  "",
			  OptionalToString(this->maxInitRetransmissions).c_str());
			QV_DUMP("%*s  enable partial reliability: %s", in, "", YesNo(this->enablePartialReliability));
			QV_DUMP(
			  "%*s  enable message interleaving: %s", in, "", YesNo(this->enableMessageInterleaving));
			QV_DUMP(
			  "%*s  heartbeat interval include rtt: %s",
			  in,
			  "",
			  YesNo(this->heartbeatIntervalIncludeRtt));
			// The name is a string_view, so its length is passed along instead of relying on a
			// terminating null.
			QV_DUMP(
			  "%*s  zero checksum alternate error detection method: %.*s",
			  in,
			  "",
			  static_cast<int>(name.size()),
			  name.data());
			QV_DUMP(
			  "%*s  require authenticated cookie: %s", in, "", YesNo(this->requireAuthenticatedCookie));
			QV_DUMP("%*s</SCTP::SctpOptions>", in, "");
		}
	} // namespace SCTP
} // namespace RTC
