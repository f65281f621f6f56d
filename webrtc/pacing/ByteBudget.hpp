#ifndef QUORVENAL_WEBRTC_PACING_BYTE_BUDGET_HPP
#define QUORVENAL_WEBRTC_PACING_BYTE_BUDGET_HPP

#include <cstdint>

namespace webrtc
{
	// The bytes that a target rate allows over a 500 ms window. Sending uses them up (down to a
	// deficit of one window), time refills them (up to one window). Without build-up, a refill
	// forgets a positive leftover: under-use in one interval does not allow a burst in the next.
	class ByteBudget
	{
	 public:
		static constexpr int64_t WindowMs{ 500 };

	 public:
		explicit ByteBudget(int32_t targetRateKbps, bool buildUpUnderuse = false);

	 public:
		void SetTargetRateKbps(int32_t targetRateKbps);
		void IncreaseBudget(int64_t elapsedMs);
		void UseBudget(int64_t bytes);
		// Remaining over maximum bytes; 0 when the maximum is 0.
		double BudgetRatio() const;
		int64_t GetBytesRemaining() const
		{
			return this->bytesRemaining;
		}
		int64_t GetMaxBytes() const
		{
			return this->maxBytes;
		}
		int32_t GetTargetRateKbps() const
		{
			return this->targetRateKbps;
		}

	 private:
		int32_t targetRateKbps{ 0 };
		int64_t maxBytes{ 0 };
		int64_t bytesRemaining{ 0 };
		const bool buildUpUnderuse;
	};
} // namespace webrtc

#endif
