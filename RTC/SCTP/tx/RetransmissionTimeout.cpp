// Smooths round-trip samples into a mean and a deviation and derives the retransmission timeout
// from both, clamped to the configured bounds. Until a first sample is accepted, srtt and rto both
// hold the configured initial value.
#define QV_CLASS "RTC::SCTP::RetransmissionTimeout"

#include "RTC/SCTP/tx/RetransmissionTimeout.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <cmath>

namespace RTC
{
	namespace SCTP
	{
		// The configured variance is scaled by an eighth and truncated: 220 gives a floor of 27,
		// which adds at least 108 ms to the timeout before clamping.
		RetransmissionTimeout::RetransmissionTimeout(const SctpOptions& options)
		    : minRtoMs(options.minRtoMs), maxRtoMs(options.maxRtoMs), maxRttMs(options.maxRttMs),
		      minRttVarianceMs(
		        static_cast<uint64_t>(static_cast<double>(options.minRttVarianceMs) * 0.125)),
		      srtt(static_cast<double>(options.initialRtoMs)),
		      rto(static_cast<double>(options.initialRtoMs))
		{
		}

		void RetransmissionTimeout::AddRttSampleMs(uint64_t rttMs)
		{
			// A dropped sample leaves everything as it was, including the wait for a first
			// measurement.
			if (rttMs == 0u || rttMs > this->maxRttMs)
			{
				return;
			}

			const auto rtt = static_cast<double>(rttMs);

			if (this->firstMeasurement)
			{
				this->srtt             = rtt;
				this->rttvar           = rtt / 2;
				this->firstMeasurement = false;
			}
			else
			{
				// The deviation must be updated first, as it needs the old srtt. With srtt 100,
				// rttvar 50 and a sample of 140, rttvar becomes 47.5 and srtt 105, giving a
				// timeout of 295 if no bound applies.
				this->rttvar = (0.75 * this->rttvar) + (0.25 * std::abs(this->srtt - rtt));
				this->srtt   = (0.875 * this->srtt) + (0.125 * rtt);
			}

			this->rttvar = std::max(this->rttvar, static_cast<double>(this->minRttVarianceMs));

			double rto_ = this->srtt + (4 * this->rttvar);

			if (rto_ > static_cast<double>(this->maxRtoMs))
			{
				rto_ = static_cast<double>(this->maxRtoMs);
			}
			else if (rto_ < static_cast<double>(this->minRtoMs))
			{
				rto_ = static_cast<double>(this->minRtoMs);
			}

			this->rto = std::round(rto_);
		}

		void RetransmissionTimeout::Dump(int indentation) const
		{
			using ULL    = unsigned long long;
			const int in = indentation * 2;

			QV_DUMP("%*s<SCTP::RetransmissionTimeout>", in, "");
			QV_DUMP("%*s  min rto (ms): %llu", in, "", static_cast<ULL>(this->minRtoMs));
			QV_DUMP("%*s  max rto (ms): %llu", in, "", static_cast<ULL>(this->maxRtoMs));
			QV_DUMP("%*s  max rtt (ms): %llu", in, "", static_cast<ULL>(this->maxRttMs));
			QV_DUMP("%*s  min rtt variance (ms): %llu", in, "", static_cast<ULL>(this->minRttVarianceMs));
			QV_DUMP("%*s  rto (ms): %llu", in, "", static_cast<ULL>(GetRtoMs()));
			QV_DUMP("%*s  srtt (ms): %llu", in, "", static_cast<ULL>(GetSrttMs()));
			QV_DUMP("%*s</SCTP::RetransmissionTimeout>", in, "");
		}
	} // namespace SCTP
} // namespace RTC
