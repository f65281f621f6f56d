// Turns each Sender Report into a clock offset sample and keeps the median of a short window, so
// that a single delayed report hardly moves the result.
#define QV_CLASS "RTC::RemoteClockOffsetEstimator"

#include "RTC/RTP/RemoteClockOffsetEstimator.hpp"
#include "core/Logger.hpp"
#include <algorithm>
#include <array>

namespace RTC
{
	RemoteClockOffsetEstimator::RemoteClockOffsetEstimator()
	{
		this->samples.reserve(WindowSampleCount);
	}

	void RemoteClockOffsetEstimator::ReceiveSenderReport(
	  uint64_t remoteMs, uint64_t localMs, uint32_t rttMs)
	{
		// A report without NTP timestamp tells nothing.
		if (remoteMs == 0u)
		{
			return;
		}

		// The Sender Reports of one compound packet give one sample.
		if (localMs == this->lastLocalMs)
		{
			return;
		}

		this->lastLocalMs = localMs;

		// Arrival at 10000 with a round trip of 41 and remote time 4000 gives 10000 - 20 - 4000 =
		// 5980.
		const int64_t sample = static_cast<int64_t>(localMs) - static_cast<int64_t>(rttMs >> 1) -
		                       static_cast<int64_t>(remoteMs);

		// Dropping the oldest sample also keeps the copy below within its fixed array.
		if (this->samples.size() >= WindowSampleCount)
		{
			this->samples.erase(this->samples.begin());
		}

		this->samples.push_back(sample);

		if (this->samples.size() >= MinSampleCount)
		{
			// Works on a copy because nth_element reorders, while `samples` must stay in arrival
			// order. An even count takes the upper middle: index 2 of 4.
			std::array<int64_t, WindowSampleCount> window{};
			const auto end    = std::copy(this->samples.begin(), this->samples.end(), window.begin());
			const auto median = window.begin() + (this->samples.size() / 2);

			std::nth_element(window.begin(), median, end);

			this->offsetMs = *median;
		}
	}

	std::optional<uint64_t> RemoteClockOffsetEstimator::RemoteMsToLocalMs(uint64_t remoteMs) const
	{
		if (!this->offsetMs.has_value())
		{
			return std::nullopt;
		}

		// With offset 5980, remote 4500 maps to local 10480.
		const int64_t localMs = *this->offsetMs + static_cast<int64_t>(remoteMs);

		if (localMs < 0)
		{
			QV_WARN_TAG(
			  rtp,
			  "remote time does not map into our clock [remoteMs:%llu]",
			  static_cast<unsigned long long>(remoteMs));

			return std::nullopt;
		}

		return static_cast<uint64_t>(localMs);
	}

	void RemoteClockOffsetEstimator::Reset()
	{
		this->samples.clear();
		this->lastLocalMs = 0u;
		this->offsetMs.reset();
	}
} // namespace RTC
