#ifndef QUORVENAL_WEBRTC_API_UNITS_TIME_DELTA_HPP
#define QUORVENAL_WEBRTC_API_UNITS_TIME_DELTA_HPP

#include "webrtc/api/units/UnitBase.hpp"
#include <string>

namespace webrtc
{
	// A duration in microseconds.
	class TimeDelta final : public RelativeUnit<TimeDelta>
	{
	 public:
		constexpr TimeDelta() : RelativeUnit<TimeDelta>(0)
		{
		}

		static constexpr TimeDelta Micros(int64_t us)
		{
			return TimeDelta(us);
		}

		// Saturating: a value beyond the range, or an infinity, gives an infinity.
		static constexpr TimeDelta Millis(int64_t ms)
		{
			return TimeDelta(unit_arithmetic::Multiply(ms, int64_t{ 1000 }));
		}

		static constexpr TimeDelta Seconds(int64_t s)
		{
			return TimeDelta(unit_arithmetic::Multiply(s, int64_t{ 1000000 }));
		}

		// Infinities kept, other values truncated toward zero.
		static constexpr TimeDelta MicrosFromDouble(double us)
		{
			return FromDouble(us);
		}

		static constexpr TimeDelta MillisFromDouble(double ms)
		{
			return FromDouble(ms * 1000.0);
		}

		static constexpr TimeDelta SecondsFromDouble(double s)
		{
			return FromDouble(s * 1000000.0);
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

		// Rounded half away from zero; the infinities kept.
		constexpr int64_t seconds() const
		{
			return unit_arithmetic::DivideRounded1000(ValueRounded1000());
		}

		constexpr double MicrosAsDouble() const
		{
			return ValueAsDouble();
		}

		constexpr double MillisAsDouble() const
		{
			return ValueAsDouble() / 1000.0;
		}

		constexpr double SecondsAsDouble() const
		{
			return ValueAsDouble() / 1000000.0;
		}

	 private:
		friend class UnitBase<TimeDelta>;

		constexpr explicit TimeDelta(int64_t us) : RelativeUnit<TimeDelta>(us)
		{
		}
	};

	// "+inf ms", "-inf ms"; "N us" for 0 and for values that are no whole milliseconds; "N s" for
	// whole seconds; else "N ms".
	std::string ToString(TimeDelta value);
} // namespace webrtc

#endif
