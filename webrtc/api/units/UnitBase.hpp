#ifndef QUORVENAL_WEBRTC_API_UNITS_UNIT_BASE_HPP
#define QUORVENAL_WEBRTC_API_UNITS_UNIT_BASE_HPP

#include <compare>
#include <cstdint>
#include <limits>

namespace webrtc
{
	// A signed 64-bit quantity with +inf = INT64_MAX and -inf = INT64_MIN, ordered by its value.
	template<class Unit>
	class UnitBase
	{
	public:
		static constexpr Unit Zero()
		{
			return Unit(0);
		}

		static constexpr Unit PlusInfinity()
		{
			return Unit(std::numeric_limits<int64_t>::max());
		}

		static constexpr Unit MinusInfinity()
		{
			return Unit(std::numeric_limits<int64_t>::min());
		}

		constexpr bool IsZero() const
		{
			return this->value == 0;
		}

		constexpr bool IsFinite() const
		{
			return !IsInfinite();
		}

		constexpr bool IsInfinite() const
		{
			return IsPlusInfinity() || IsMinusInfinity();
		}

		constexpr bool IsPlusInfinity() const
		{
			return this->value == std::numeric_limits<int64_t>::max();
		}

		constexpr bool IsMinusInfinity() const
		{
			return this->value == std::numeric_limits<int64_t>::min();
		}

		constexpr bool operator==(const UnitBase& other) const
		{
			return this->value == other.value;
		}

		constexpr auto operator<=>(const UnitBase& other) const
		{
			return this->value <=> other.value;
		}

	protected:
		constexpr explicit UnitBase(int64_t v) : value(v)
		{
		}

		// +inf and -inf map to the infinities; anything else is truncated toward zero. Values beyond
		// the 64-bit range saturate to the infinities and NaN gives 0, so the cast is always defined.
		static constexpr Unit FromDouble(double v)
		{
			// 2^63, exactly representable.
			constexpr double kLimit{ 9223372036854775808.0 };

			if (v != v)
			{
				return Zero();
			}
			else if (v >= kLimit)
			{
				return PlusInfinity();
			}
			else if (v <= -kLimit)
			{
				return MinusInfinity();
			}

			return Unit(static_cast<int64_t>(v));
		}

		constexpr int64_t Value() const
		{
			return this->value;
		}

	private:
		int64_t value;
	};
} // namespace webrtc

#endif
