#ifndef QUORVENAL_RTC_SCTP_SCTP_OPTIONS_HPP
#define QUORVENAL_RTC_SCTP_SCTP_OPTIONS_HPP

#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>

namespace RTC
{
	namespace SCTP
	{
		// The options of one association. The defaults are the values that transports use; the
		// sizes come from each transport's own options.
		struct SctpOptions
		{
			void Dump(int indentation = 0) const;

			uint16_t sourcePort{ 5000u };
			uint16_t destinationPort{ 5000u };
			uint16_t announcedMaxOutboundStreams{ 65535u };
			uint16_t announcedMaxInboundStreams{ 65535u };
			// Packets are built in mtu bytes rounded down to a multiple of 4.
			size_t mtu{ 1191u };
			size_t maxSendMessageSize{ 0u };
			size_t maxSendBufferSize{ 0u };
			size_t perStreamSendQueueLimit{ 0u };
			size_t maxReceiveMessageSize{ 0u };
			size_t maxReceiverWindowSize{ 0u };
			size_t defaultStreamBufferedAmountLowThreshold{ 0u };
			size_t totalBufferedAmountLowThreshold{ 1800000u };
			uint16_t defaultStreamPriority{ 256u };
			uint64_t maxRttMs{ 60000u };
			uint64_t initialRtoMs{ 500u };
			uint64_t minRtoMs{ 400u };
			uint64_t maxRtoMs{ 60000u };
			uint64_t t1InitTimeoutMs{ 1000u };
			uint64_t t1CookieTimeoutMs{ 1000u };
			uint64_t t2ShutdownTimeoutMs{ 1000u };
			// Empty: no cap.
			std::optional<uint64_t> timerMaxBackoffTimeoutMs;
			uint64_t heartbeatIntervalMs{ 30000u };
			uint64_t delayedAckMaxTimeoutMs{ 200u };
			uint64_t minRttVarianceMs{ 220u };
			size_t initialCwndMtus{ 10u };
			size_t minCwndMtus{ 4u };
			size_t avoidFragmentationCwndMtus{ 6u };
			size_t immediateSackUnderCwndMtus{ 10u };
			size_t maxBurst{ 4u };
			// Empty: unlimited.
			std::optional<uint16_t> maxRetransmissions{ 10u };
			std::optional<uint64_t> maxInitRetransmissions{ 8u };
			bool enablePartialReliability{ true };
			bool enableMessageInterleaving{ true };
			bool heartbeatIntervalIncludeRtt{ true };
			ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod
			  zeroChecksumAlternateErrorDetectionMethod{
				  ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE
			  };
			bool requireAuthenticatedCookie{ false };
		};
	} // namespace SCTP
} // namespace RTC

#endif
