#ifndef QUORVENAL_RTC_RTP_REMOTE_CLOCK_OFFSET_ESTIMATOR_HPP
#define QUORVENAL_RTC_RTP_REMOTE_CLOCK_OFFSET_ESTIMATOR_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace RTC
{
	// Offset between a remote sender's NTP clock and the local clock (local ms minus remote ms),
	// learnt from Sender Reports: the median of the last samples, each corrected by half the
	// round-trip time.
	class RemoteClockOffsetEstimator
	{
	 public:
		static constexpr std::size_t MinSampleCount{ 3u };
		static constexpr std::size_t WindowSampleCount{ 7u };

	 public:
		RemoteClockOffsetEstimator();

	 public:
		void ReceiveSenderReport(uint64_t remoteMs, uint64_t localMs, uint32_t rttMs);
		std::optional<int64_t> GetOffsetMs() const
		{
			return this->offsetMs;
		}
		std::optional<uint64_t> RemoteMsToLocalMs(uint64_t remoteMs) const;
		void Reset();

	 private:
		std::vector<int64_t> samples;
		uint64_t lastLocalMs{ 0u };
		std::optional<int64_t> offsetMs;
	};
} // namespace RTC

#endif
