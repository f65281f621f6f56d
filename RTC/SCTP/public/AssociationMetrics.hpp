/*
 * Groups the figures of one association in a plain struct that can be copied and dumped without
 * touching the association itself.
 */
#ifndef QUORVENAL_RTC_SCTP_ASSOCIATION_METRICS_HPP
#define QUORVENAL_RTC_SCTP_ASSOCIATION_METRICS_HPP

#include "RTC/SCTP/public/SctpTypes.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace SCTP
	{
		// A snapshot of an association's counters and congestion state.
		struct AssociationMetrics
		{
			void Dump(int indentation = 0) const;

			// Zero defaults let a partly filled snapshot be read without touching indeterminate
			// values.
			uint64_t txPacketsCount{ 0u };
			uint64_t txMessagesCount{ 0u };
			uint64_t rxPacketsCount{ 0u };
			uint64_t rxMessagesCount{ 0u };
			uint64_t rtxPacketsCount{ 0u };
			uint64_t rtxBytesCount{ 0u };
			size_t cwndBytes{ 0u };
			uint64_t srttMs{ 0u };
			size_t unackDataCount{ 0u };
			uint32_t peerRwndBytes{ 0u };
			// Stays UNKNOWN until set, which the dump prints as "unknown".
			Types::SctpImplementation peerImplementation{ Types::SctpImplementation::UNKNOWN };
			uint16_t negotiatedMaxOutboundStreams{ 0u };
			uint16_t negotiatedMaxInboundStreams{ 0u };
			bool usesPartialReliability{ false };
			bool usesMessageInterleaving{ false };
			bool usesReConfig{ false };
			bool usesZeroChecksum{ false };
		};
	} // namespace SCTP
} // namespace RTC

#endif
