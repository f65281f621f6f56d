#ifndef QUORVENAL_WEBRTC_API_UNITS_UNIT_BASE_HPP
#define QUORVENAL_WEBRTC_API_UNITS_UNIT_BASE_HPP

#include <cassert>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>

namespace webrtc
{
	// Arithmetic on raw unit values where INT64_MAX is +inf and INT64_MIN is -inf:
	//
	// - finite with finite saturates to the infinities instead of overflowing;
	// - an infinity with a finite value keeps the infinity (a finite minus +inf is -inf, a
	//   finite minus -inf is +inf);
	// - an infinity times a positive factor keeps its sign, times a negative one flips it,
	//   times 0 is 0;
	// - +inf - +inf, -inf - -inf and +inf + -inf have no value: a debug assertion, 0 otherwise.
	namespace unit_arithmetic
	{
		constexpr int64_t PlusInf{ std::numeric_limits<int64_t>::max() };
		constexpr int64_t MinusInf{ std::numeric_limits<int64_t>::min() };
		// 2^63, exactly representable.
		constexpr double Limit{ 9223372036854775808.0 };

		constexpr bool IsInf(int64_t v)
		{
			return v == PlusInf || v == MinusInf;
		}

		// The infinity of the sign of `positive`.
		constexpr int64_t Inf(bool positive)
		{
			return positive ? PlusInf : MinusInf;
		}

		constexpr int64_t Negate(int64_t v)
		{
			if (IsInf(v))
			{
				return Inf(v == MinusInf);
			}

			return -v;
		}

		constexpr int64_t Add(int64_t a, int64_t b)
		{
			if (IsInf(a) && IsInf(b))
			{
				assert(a == b && "+inf + -inf");

				return a == b ? a : 0;
			}
			else if (IsInf(a))
			{
				return a;
			}
			else if (IsInf(b))
			{
				return b;
			}

			int64_t sum{ 0 };

			if (__builtin_add_overflow(a, b, &sum))
			{
				return Inf(a > 0);
			}

			return sum;
		}

		constexpr int64_t Subtract(int64_t a, int64_t b)
		{
			if (IsInf(a) && IsInf(b))
			{
				assert(a != b && "infinity minus the same infinity");

				return a != b ? a : 0;
			}
			else if (IsInf(a))
			{
				return a;
			}
			else if (IsInf(b))
			{
				return Negate(b);
			}

			int64_t difference{ 0 };

			if (__builtin_sub_overflow(a, b, &difference))
			{
				return Inf(a >= 0);
			}

			return difference;
		}

		constexpr int64_t Multiply(int64_t a, int64_t factor)
		{
			if (a == 0 || factor == 0)
			{
				return 0;
			}
			else if (IsInf(a))
			{
				return factor > 0 ? a : Negate(a);
			}

			int64_t product{ 0 };

			if (__builtin_mul_overflow(a, factor, &product))
			{
				return Inf((a > 0) == (factor > 0));
			}

			return product;
		}

		// A double that stands for a unit value: infinities and magnitudes of 2^63 or more give
		// the infinities, NaN gives 0, anything else is truncated toward zero.
		constexpr int64_t FromDouble(double v)
		{
			if (v != v)
			{
				return 0;
			}
			else if (v >= Limit)
			{
				return PlusInf;
			}
			else if (v <= -Limit)
			{
				return MinusInf;
			}

			return static_cast<int64_t>(v);
		}

		// The value as a double, the infinities as the double infinities.
		constexpr double ToDouble(int64_t v)
		{
			if (v == PlusInf)
			{
				return std::numeric_limits<double>::infinity();
			}
			else if (v == MinusInf)
			{
				return -std::numeric_limits<double>::infinity();
			}

			return static_cast<double>(v);
		}

		// a × factor rounded half away from zero.
		inline int64_t Multiply(int64_t a, double factor)
		{
			if (factor != factor || a == 0 || factor == 0.0)
			{
				return 0;
			}
			else if (IsInf(a))
			{
				return factor > 0.0 ? a : Negate(a);
			}

			return FromDouble(std::round(static_cast<double>(a) * factor));
		}

		// a / divisor, truncated toward zero. Dividing by 0 is a debug assertion and gives the
		// infinity of a's sign (0 for 0).
		constexpr int64_t Divide(int64_t a, int64_t divisor)
		{
			if (divisor == 0)
			{
				assert(false && "division by zero");

				return a == 0 ? 0 : Inf(a > 0);
			}
			else if (IsInf(a))
			{
				return divisor > 0 ? a : Negate(a);
			}

			return a / divisor;
		}

		// a / divisor rounded half away from zero.
		inline int64_t Divide(int64_t a, double divisor)
		{
			if (divisor != divisor)
			{
				return 0;
			}
			else if (divisor == 0.0)
			{
				assert(false && "division by zero");

				return a == 0 ? 0 : Inf(a > 0);
			}
			else if (IsInf(a))
			{
				return divisor > 0.0 ? a : Negate(a);
			}

			return FromDouble(std::round(static_cast<double>(a) / divisor));
		}

		// v / 1000 rounded half away from zero, without overflow; infinities kept.
		constexpr int64_t DivideRounded1000(int64_t v)
		{
			if (IsInf(v))
			{
				return v;
			}

			int64_t quotient        = v / 1000;
			const int64_t remainder = v % 1000;

			if (remainder >= 500)
			{
				++quotient;
			}
			else if (remainder <= -500)
			{
				--quotient;
			}

			return quotient;
		}

		// a × b / c of three unit values, rounded toward zero, computed in 128 bits; the
		// infinities of a and b follow the sign rules, c must be finite and non-zero.
		constexpr int64_t MultiplyDivide(int64_t a, int64_t b, int64_t c)
		{
			if (a == 0 || b == 0)
			{
				return 0;
			}
			else if (IsInf(a) || IsInf(b))
			{
				return Inf((a > 0) == (b > 0));
			}

			__extension__ using Int128 = __int128;

			const Int128 result = static_cast<Int128>(a) * b / c;

			if (result >= static_cast<Int128>(PlusInf))
			{
				return PlusInf;
			}
			else if (result <= static_cast<Int128>(MinusInf))
			{
				return MinusInf;
			}

			return static_cast<int64_t>(result);
		}

		// a × scale / b: a unit value divided by another, with a fixed scale, rounded toward zero.
		// finite / inf is 0, inf / finite keeps the sign rules; inf / inf and x / 0 are debug
		// assertions and give 0 and the infinity of a's sign.
		constexpr int64_t ScaledDivide(int64_t a, int64_t scale, int64_t b)
		{
			if (b == 0)
			{
				assert(false && "division by zero");

				return a == 0 ? 0 : Inf(a > 0);
			}
			else if (IsInf(a) && IsInf(b))
			{
				assert(false && "infinity divided by infinity");

				return 0;
			}
			else if (IsInf(a))
			{
				return Inf((a > 0) == (b > 0));
			}
			else if (IsInf(b))
			{
				return 0;
			}

			__extension__ using Int128 = __int128;

			const Int128 result = static_cast<Int128>(a) * scale / b;

			if (result >= static_cast<Int128>(PlusInf))
			{
				return PlusInf;
			}
			else if (result <= static_cast<Int128>(MinusInf))
			{
				return MinusInf;
			}

			return static_cast<int64_t>(result);
		}
	} // namespace unit_arithmetic

	// A signed 64-bit quantity with +inf = INT64_MAX and -inf = INT64_MIN, ordered by its value.
	template <class Unit> class UnitBase
	{
	 public:
		static constexpr Unit Zero()
		{
			return Unit(0);
		}

		static constexpr Unit PlusInfinity()
		{
			return Unit(unit_arithmetic::PlusInf);
		}

		static constexpr Unit MinusInfinity()
		{
			return Unit(unit_arithmetic::MinusInf);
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
			return unit_arithmetic::IsInf(this->value);
		}

		constexpr bool IsPlusInfinity() const
		{
			return this->value == unit_arithmetic::PlusInf;
		}

		constexpr bool IsMinusInfinity() const
		{
			return this->value == unit_arithmetic::MinusInf;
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

		static constexpr Unit FromValue(int64_t v)
		{
			return Unit(v);
		}

		// +inf and -inf map to the infinities; anything else is truncated toward zero. Values beyond
		// the 64-bit range saturate to the infinities and NaN gives 0, so the cast is always defined.
		static constexpr Unit FromDouble(double v)
		{
			return Unit(unit_arithmetic::FromDouble(v));
		}

		constexpr int64_t Value() const
		{
			return this->value;
		}

		// The value as a double; the infinities as the double infinities.
		constexpr double ValueAsDouble() const
		{
			return unit_arithmetic::ToDouble(this->value);
		}

		// Value / 1000 rounded half away from zero; the infinities kept.
		constexpr int64_t ValueRounded1000() const
		{
			return unit_arithmetic::DivideRounded1000(this->value);
		}

	 private:
		int64_t value;
	};

	// A unit whose values can be added to each other and scaled: durations, rates, amounts.
	template <class Unit> class RelativeUnit : public UnitBase<Unit>
	{
	 public:
		constexpr Unit operator+(const Unit& other) const
		{
			return Unit::FromValue(unit_arithmetic::Add(this->Value(), other.Value()));
		}

		constexpr Unit operator-(const Unit& other) const
		{
			return Unit::FromValue(unit_arithmetic::Subtract(this->Value(), other.Value()));
		}

		constexpr Unit operator-() const
		{
			return Unit::FromValue(unit_arithmetic::Negate(this->Value()));
		}

		constexpr Unit& operator+=(const Unit& other)
		{
			return Self() = *this + other;
		}

		constexpr Unit& operator-=(const Unit& other)
		{
			return Self() = *this - other;
		}

		constexpr Unit Abs() const
		{
			return this->Value() < 0 ? -*this : Self();
		}

		// The ratio of two values; an infinity over a finite value is a double infinity, a finite
		// value over an infinity 0.
		constexpr double operator/(const Unit& other) const
		{
			return this->ValueAsDouble() / other.ValueAsDouble();
		}

		template <std::integral T> constexpr Unit operator*(T factor) const
		{
			return Unit::FromValue(
			  unit_arithmetic::Multiply(this->Value(), static_cast<int64_t>(factor)));
		}

		// Rounded half away from zero.
		template <std::floating_point T> Unit operator*(T factor) const
		{
			return Unit::FromValue(unit_arithmetic::Multiply(this->Value(), static_cast<double>(factor)));
		}

		// Truncated toward zero.
		template <std::integral T> constexpr Unit operator/(T divisor) const
		{
			return Unit::FromValue(unit_arithmetic::Divide(this->Value(), static_cast<int64_t>(divisor)));
		}

		// Rounded half away from zero.
		template <std::floating_point T> Unit operator/(T divisor) const
		{
			return Unit::FromValue(unit_arithmetic::Divide(this->Value(), static_cast<double>(divisor)));
		}

		template <typename T>
		requires std::integral<T> || std::floating_point<T>
		friend auto operator*(T factor, const Unit& unit)
		{
			return unit * factor;
		}

	 protected:
		using UnitBase<Unit>::UnitBase;

	 private:
		constexpr Unit& Self()
		{
			return static_cast<Unit&>(*this);
		}

		constexpr const Unit& Self() const
		{
			return static_cast<const Unit&>(*this);
		}
	};
} // namespace webrtc

#endif
