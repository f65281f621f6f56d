#ifndef QUORVENAL_RTC_SCTP_RETRANSMISSION_ERROR_COUNTER_HPP
#define QUORVENAL_RTC_SCTP_RETRANSMISSION_ERROR_COUNTER_HPP

#include "RTC/SCTP/public/SctpOptions.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// Consecutive transmission errors (timeouts) against Association.Max.Retrans (RFC 9260
		// section 8.1).
		class RetransmissionErrorCounter
		{
		 public:
			explicit RetransmissionErrorCounter(const SctpOptions& options)
			    : limit(options.maxRetransmissions)
			{
			}

		 public:
			// False when the limit is now exceeded.
			bool Increment(std::string_view reason);

			bool IsExhausted() const
			{
				return this->limit.has_value() && this->counter > this->limit.value();
			}

			void Clear()
			{
				this->counter = 0u;
			}

			size_t GetCounter() const
			{
				return this->counter;
			}

			void Dump(int indentation = 0) const;

		 private:
			std::optional<uint16_t> limit;
			size_t counter{ 0u };
		};
	} // namespace SCTP
} // namespace RTC

#endif
