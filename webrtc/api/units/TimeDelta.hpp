#ifndef QUORVENAL_WEBRTC_API_UNITS_TIME_DELTA_HPP
#define QUORVENAL_WEBRTC_API_UNITS_TIME_DELTA_HPP

#include "webrtc/api/units/UnitBase.hpp"

namespace webrtc
{
	// A duration in microseconds.
	class TimeDelta final : public UnitBase<TimeDelta>
	{
	public:
		constexpr TimeDelta() : UnitBase<TimeDelta>(0)
		{
		}

		static constexpr TimeDelta Micros(int64_t us)
		{
			return TimeDelta(us);
		}

		static constexpr TimeDelta Millis(int64_t ms)
		{
			return TimeDelta(ms * 1000);
		}

		static constexpr TimeDelta Seconds(int64_t s)
		{
			return TimeDelta(s * 1000000);
		}

		// Infinities kept, other values truncated toward zero.
		static constexpr TimeDelta MicrosFromDouble(double us)
		{
			return FromDouble(us);
		}

		constexpr int64_t us() const
		{
			return Value();
		}

		// Rounded half away from zero.
		constexpr int64_t ms() const
		{
			return Value() >= 0 ? (Value() + 500) / 1000 : (Value() - 500) / 1000;
		}

	private:
		friend class UnitBase<TimeDelta>;

		constexpr explicit TimeDelta(int64_t us) : UnitBase<TimeDelta>(us)
		{
		}
	};
} // namespace webrtc

#endif
