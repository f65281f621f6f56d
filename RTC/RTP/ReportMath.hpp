#ifndef QUORVENAL_RTC_RTP_REPORT_MATH_HPP
#define QUORVENAL_RTC_RTP_REPORT_MATH_HPP

#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>

// The NTP and loss arithmetic of RTCP reports (RFC 3550 sections 6.4 and A.3).
namespace RTC
{
	namespace RTP
	{
		namespace ReportMath
		{
			// NTP timestamp (seconds, fraction) in ms.
			inline uint64_t NtpToMs(uint32_t seconds, uint32_t fraction)
			{
				return uint64_t{ seconds } * 1000u +
				       static_cast<uint64_t>(
				         std::llround(static_cast<double>(fraction) * 1000.0 / 4294967296.0));
			}

			// A non-negative float in 32 bits, saturated: float(2^32 - 1) is 2^32, whose conversion
			// would be undefined.
			inline uint32_t SaturatedU32(float value)
			{
				if (!(value > 0.0f))
				{
					return 0u;
				}

				return value >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
			}

			// Middle 32 bits of an NTP timestamp.
			inline uint32_t CompactNtp(uint32_t seconds, uint32_t fraction)
			{
				return (seconds << 16) | (fraction >> 16);
			}

			struct Ntp
			{
				uint32_t seconds;
				uint32_t fractions;
			};

			// NTP timestamp of a wall-clock time in ms since 1900.
			inline Ntp MsToNtp(uint64_t ntpMs)
			{
				return { static_cast<uint32_t>(ntpMs / 1000u),
					       static_cast<uint32_t>(
					         (static_cast<double>(ntpMs % 1000u) / 1000.0) * 4294967296.0) };
			}

			// Middle 32 bits of the NTP timestamp of a wall-clock time in ms since 1900.
			inline uint32_t CompactNtpOfMs(uint64_t ntpMs)
			{
				const Ntp ntp = MsToNtp(ntpMs);

				return CompactNtp(ntp.seconds, ntp.fractions);
			}

			// A delay in ms as 1/65536 s.
			inline uint32_t MsToCompactDelay(uint64_t delayMs)
			{
				const auto ms = static_cast<uint32_t>(delayMs);

				return (((ms % 1000u) << 16) / 1000u) | ((ms / 1000u) << 16);
			}

			// Round-trip time in ms from a report that echoes `last` (the middle 32 bits of our
			// NTP time when we sent) after `delay` (1/65536 s): 0 when not computable.
			inline float RttMs(uint32_t compactNow, uint32_t last, uint32_t delay)
			{
				uint32_t rtt{ 0u };

				if (last != 0u && delay != 0u && last + delay < compactNow)
				{
					rtt = compactNow - delay - last;
				}

				return static_cast<float>(rtt & 0x0000FFFFu) / 65536.0f * 1000.0f +
				       static_cast<float>(rtt >> 16) * 1000.0f;
			}

			// Fraction lost (1/256) of an interval. A result that rounds to 256 (every packet of the
			// interval lost) is reported as 255: in 8 bits it would read as no loss.
			inline uint8_t FractionLost(uint32_t expectedInterval, int64_t lostInterval)
			{
				if (expectedInterval == 0u || lostInterval <= 0)
				{
					return 0u;
				}

				const auto fraction = std::lround(
				  static_cast<double>(lostInterval) * 256.0 / static_cast<double>(expectedInterval));

				return fraction > 255 ? 255u : static_cast<uint8_t>(fraction);
			}

			// Score 0..10 of an interval in which `count` packets were sent or received and `lost`
			// were lost, `repaired` of them recovered by `retransmitted` resends (repaired <= lost
			// <= count, count > 0, repaired <= retransmitted).
			inline uint8_t
			ComputeScore(uint32_t count, uint32_t lost, uint32_t repaired, uint32_t retransmitted)
			{
				// Repairs weigh less the more of them were needed.
				const float repairedRatio = static_cast<float>(repaired) / static_cast<float>(count);
				double repairedWeight     = std::pow(1.0 / (static_cast<double>(repairedRatio) + 1.0), 4);

				if (retransmitted > 0u)
				{
					repairedWeight *= static_cast<double>(repaired) / static_cast<double>(retransmitted);
				}

				const auto effectiveLost = static_cast<uint32_t>(
				  static_cast<double>(lost) - static_cast<double>(repaired) * repairedWeight);
				const float deliveredRatio =
				  static_cast<float>(count - effectiveLost) / static_cast<float>(count);

				return static_cast<uint8_t>(
				  std::lround(std::pow(static_cast<double>(deliveredRatio), 4) * 10.0));
			}

			// a newer than b in 32-bit wrap-around order (RTP timestamps).
			inline bool IsTimestampNewer(uint32_t a, uint32_t b)
			{
				return RTC::SeqManager<uint32_t>::IsSeqHigherThan(a, b);
			}

			// The last Sender Report received: the middle 32 bits of its NTP timestamp and the local
			// time of its arrival.
			struct LastSr
			{
				uint32_t lastSrTimestamp{ 0u };
				uint64_t lastSrReceived{ 0u };
			};

			// Loss of one report interval; updates the priors.
			struct IntervalLoss
			{
				int32_t packetsLost;
				uint32_t expectedInterval;
				uint8_t fractionLost;
			};

			inline IntervalLoss ComputeIntervalLoss(
			  uint32_t expected, uint32_t received, uint32_t& expectedPrior, uint32_t& receivedPrior)
			{
				const uint32_t expectedInterval = expected - expectedPrior;
				const uint32_t receivedInterval = received - receivedPrior;
				const int64_t lostInterval =
				  static_cast<int64_t>(expectedInterval) - static_cast<int64_t>(receivedInterval);

				expectedPrior = expected;
				receivedPrior = received;

				const uint32_t lost = expected > received ? expected - received : 0u;

				return { static_cast<int32_t>(std::min<uint32_t>(lost, INT32_MAX)),
					       expectedInterval,
					       FractionLost(expectedInterval, lostInterval) };
			}

			// The cumulative loss of receiver reports after adding `delta`, kept within the
			// report field's signed 24-bit range (RFC 3550 6.4.1) so that it neither wraps in the
			// field nor overflows here.
			inline int32_t AddReportedLoss(int32_t reportedLost, int64_t delta)
			{
				return static_cast<int32_t>(std::clamp<int64_t>(
				  int64_t{ reportedLost } + delta,
				  RTC::RTCP::ReceiverReport::MinTotalLost,
				  RTC::RTCP::ReceiverReport::MaxTotalLost));
			}

			// LSR and DLSR of a report block (both 0 before any Sender Report).
			inline void FillLastSr(
			  RTC::RTCP::ReceiverReport* report, const std::optional<LastSr>& lastSr, uint64_t nowMs)
			{
				if (!lastSr.has_value())
				{
					report->SetLastSenderReport(0u);
					report->SetDelaySinceLastSenderReport(0u);

					return;
				}

				report->SetLastSenderReport(lastSr->lastSrTimestamp);
				report->SetDelaySinceLastSenderReport(MsToCompactDelay(nowMs - lastSr->lastSrReceived));
			}
		} // namespace ReportMath
	}   // namespace RTP
} // namespace RTC

#endif
