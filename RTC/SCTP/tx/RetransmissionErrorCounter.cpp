// Counts consecutive transmission errors and reports when the configured limit is passed; without
// a limit the count still grows but is never exhausted.
#define QV_CLASS "RTC::SCTP::RetransmissionErrorCounter"

#include "RTC/SCTP/tx/RetransmissionErrorCounter.hpp"
#include "core/Logger.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		bool RetransmissionErrorCounter::Increment(std::string_view reason)
		{
			++this->counter;

			// The comparison is strict: with a limit of 10, the tenth error still returns true and
			// the eleventh returns false.
			if (!IsExhausted())
			{
				return true;
			}

			// The reason need not be null-terminated, so its length is passed along with the
			// pointer.
			QV_WARN_TAG(
			  sctp,
			  "too many retransmissions [counter:%zu, limit:%s]: %.*s",
			  this->counter,
			  this->limit.has_value() ? std::to_string(this->limit.value()).c_str() : "Infinite",
			  static_cast<int>(reason.size()),
			  reason.data());

			return false;
		}

		void RetransmissionErrorCounter::Dump(int indentation) const
		{
			const int in = indentation * 2;

			QV_DUMP("%*s<SCTP::RetransmissionErrorCounter>", in, "");
			QV_DUMP(
			  "%*s  limit: %s",
			  in,
			  "",
			  this->limit.has_value() ? std::to_string(this->limit.value()).c_str() : "Infinite");
			QV_DUMP("%*s  counter: %zu", in, "", this->counter);
			QV_DUMP("%*s  exhausted: %s", in, "", IsExhausted() ? "yes" : "no");
			QV_DUMP("%*s</SCTP::RetransmissionErrorCounter>", in, "");
		}
	} // namespace SCTP
} // namespace RTC
