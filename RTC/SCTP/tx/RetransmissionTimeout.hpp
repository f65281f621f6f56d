#ifndef QUORVENAL_RTC_SCTP_RETRANSMISSION_TIMEOUT_HPP
#define QUORVENAL_RTC_SCTP_RETRANSMISSION_TIMEOUT_HPP

#include "RTC/SCTP/public/SctpOptions.hpp"
#include <cstdint>

namespace RTC
{
	namespace SCTP
	{
		// The retransmission timeout from RTT samples (RFC 9260 section 6.3.1), with a floor on
		// the RTT variance so that a steady RTT does not make the RTO hug it.
		class RetransmissionTimeout
		{
		 public:
			explicit RetransmissionTimeout(const SctpOptions& options);

		 public:
			void AddRttSampleMs(uint64_t rttMs);

			uint64_t GetRtoMs() const
			{
				return static_cast<uint64_t>(this->rto);
			}

			uint64_t GetSrttMs() const
			{
				return static_cast<uint64_t>(this->srtt);
			}

			void Dump(int indentation = 0) const;

		 private:
			uint64_t minRtoMs;
			uint64_t maxRtoMs;
			uint64_t maxRttMs;
			uint64_t minRttVarianceMs;
			double srtt;
			double rto;
			double rttvar{ 0 };
			bool firstMeasurement{ true };
		};
	} // namespace SCTP
} // namespace RTC

#endif
