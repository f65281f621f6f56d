#ifndef QUORVENAL_RTC_SCTP_SEND_MESSAGE_OPTIONS_HPP
#define QUORVENAL_RTC_SCTP_SEND_MESSAGE_OPTIONS_HPP

#include <cstdint>
#include <optional>

namespace RTC
{
	namespace SCTP
	{
		// How one message is sent (RFC 3758 partial reliability: a lifetime or a retransmission
		// limit).
		struct SendMessageOptions
		{
			bool unordered{ false };
			std::optional<uint64_t> lifetimeMs;
			std::optional<uint16_t> maxRetransmissions;
			// Reported through the listener's lifecycle callbacks when given.
			std::optional<uint64_t> lifecycleId;
		};
	} // namespace SCTP
} // namespace RTC

#endif
