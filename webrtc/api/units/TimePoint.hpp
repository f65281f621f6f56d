#ifndef QUORVENAL_WEBRTC_API_UNITS_TIME_POINT_HPP
#define QUORVENAL_WEBRTC_API_UNITS_TIME_POINT_HPP

#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/UnitBase.hpp"
#include <string>

namespace webrtc
{
	// An instant on the monotonic clock, in microseconds. The default is +inf (not set).
	class TimePoint final : public UnitBase<TimePoint>
	{
	 public:
		constexpr TimePoint() : UnitBase<TimePoint>(unit_arithmetic::PlusInf)
		{
		}

		static constexpr TimePoint Micros(int64_t us)
		{
			return TimePoint(us);
		}

		// Saturating: a value beyond the range, or an infinity, gives an infinity.
		static constexpr TimePoint Millis(int64_t ms)
		{
			return TimePoint(unit_arithmetic::Multiply(ms, int64_t{ 1000 }));
		}

		static constexpr TimePoint Seconds(int64_t s)
		{
			return TimePoint(unit_arithmetic::Multiply(s, int64_t{ 1000000 }));
		}

		constexpr int64_t us() const
		{
			return Value();
		}

		// Rounded half away from zero; the infinities kept.
		constexpr int64_t ms() const
		{
			return ValueRounded1000();
		}

		constexpr double SecondsAsDouble() const
		{
			return ValueAsDouble() / 1000000.0;
		}

		constexpr TimeDelta operator-(const TimePoint& other) const
		{
			return TimeDelta::Micros(unit_arithmetic::Subtract(Value(), other.Value()));
		}

		constexpr TimePoint operator+(const TimeDelta& delta) const
		{
			return TimePoint(unit_arithmetic::Add(Value(), delta.us()));
		}

		constexpr TimePoint operator-(const TimeDelta& delta) const
		{
			return TimePoint(unit_arithmetic::Subtract(Value(), delta.us()));
		}

		constexpr TimePoint& operator+=(const TimeDelta& delta)
		{
			return *this = *this + delta;
		}

		constexpr TimePoint& operator-=(const TimeDelta& delta)
		{
			return *this = *this - delta;
		}

	 private:
		friend class UnitBase<TimePoint>;

		constexpr explicit TimePoint(int64_t us) : UnitBase<TimePoint>(us)
		{
		}
	};

	constexpr TimePoint operator+(const TimeDelta& delta, const TimePoint& point)
	{
		return point + delta;
	}

	// The text form of the time since the clock's origin, as for TimeDelta.
	std::string ToString(TimePoint value);
} // namespace webrtc

#endif
