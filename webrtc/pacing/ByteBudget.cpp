#include "webrtc/pacing/ByteBudget.hpp"
#include <algorithm>
#include <limits>

namespace webrtc
{
	namespace
	{
		// a + b, saturated to the 64-bit range.
		int64_t SaturatingAdd(int64_t a, int64_t b)
		{
			int64_t sum{ 0 };

			if (__builtin_add_overflow(a, b, &sum))
			{
				return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
			}

			return sum;
		}
	} // namespace

	ByteBudget::ByteBudget(int32_t targetRateKbps_, bool buildUpUnderuse_)
	    : buildUpUnderuse(buildUpUnderuse_)
	{
		SetTargetRateKbps(targetRateKbps_);
	}

	void ByteBudget::SetTargetRateKbps(int32_t targetRateKbps_)
	{
		this->targetRateKbps = targetRateKbps_;
		// kbps x ms / 8 = bytes; at most 2^31 x 500 / 8, far within 64 bits.
		this->maxBytes = int64_t{ targetRateKbps_ } * WindowMs / 8;
		// A negative rate would give a negative maximum: keep the range well-formed.
		const int64_t bound  = std::max<int64_t>(this->maxBytes, 0);
		this->bytesRemaining = std::clamp(this->bytesRemaining, -bound, bound);
	}

	void ByteBudget::IncreaseBudget(int64_t elapsedMs)
	{
		// Computed in 128 bits: the elapsed time comes from the caller's clock differences.
		__extension__ using Int128 = __int128;

		const Int128 bytes128 = static_cast<Int128>(elapsedMs) * this->targetRateKbps / 8;
		const int64_t bytes   = static_cast<int64_t>(std::clamp<Int128>(
      bytes128, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));

		if (this->bytesRemaining < 0 || this->buildUpUnderuse)
		{
			this->bytesRemaining = std::min(SaturatingAdd(this->bytesRemaining, bytes), this->maxBytes);
		}
		else
		{
			this->bytesRemaining = std::min(bytes, this->maxBytes);
		}
	}

	void ByteBudget::UseBudget(int64_t bytes)
	{
		int64_t remaining{ 0 };

		if (__builtin_sub_overflow(this->bytesRemaining, bytes, &remaining))
		{
			remaining =
			  bytes > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
		}

		this->bytesRemaining = std::max(remaining, -this->maxBytes);
	}

	double ByteBudget::BudgetRatio() const
	{
		if (this->maxBytes == 0)
		{
			return 0.0;
		}

		return static_cast<double>(this->bytesRemaining) / static_cast<double>(this->maxBytes);
	}
} // namespace webrtc
