/*
 * Pins down the arithmetic of the unit types for time, rate and amount, above all at the edges of
 * int64_t, where the largest and smallest raw values stand for plus and minus infinity. Much of it
 * is table-driven: inputs go through a factory or operator, the result is read back as a raw
 * integer or text, and a loop compares it with the expected value. Overflow has to saturate to an
 * infinity, and forms without a value have to assert in debug builds.
 */
#include "webrtc/api/units/DataAmount.hpp"
#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/TimePoint.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace
{
	using webrtc::DataAmount;
	using webrtc::DataRate;
	using webrtc::TimeDelta;
	using webrtc::TimePoint;

	// These raw values double as the infinities, so Inf - 1 is the largest finite value and NegInf
	// + 1 the smallest. NegInf lies one further from zero than Inf, so a plain integer negation of
	// it would overflow.
	constexpr int64_t Inf{ std::numeric_limits<int64_t>::max() };
	constexpr int64_t NegInf{ std::numeric_limits<int64_t>::min() };

	enum class Op
	{
		Add,
		Subtract,
		MultiplyInt,
		MultiplyDouble,
		DivideInt,
		Negate
	};

	const char* OpName(Op op)
	{
		switch (op)
		{
		case Op::Add:
			return "+";
		case Op::Subtract:
			return "-";
		case Op::MultiplyInt:
			return "*int";
		case Op::MultiplyDouble:
			return "*double";
		case Op::DivideInt:
			return "/int";
		case Op::Negate:
			return "neg";
		}

		// Reached only when op holds a value outside the enumeration, since each enumerator
		// returns above.
		return "?";
	}

	// A value computed by the test and the value it must have.
	struct Computed
	{
		const char* name;
		int64_t got;
		int64_t expected;
	};

	// Applies `op` to two durations (or a duration and a factor) given as raw microseconds.
	int64_t Apply(Op op, int64_t a, int64_t b, double factor)
	{
		const auto lhs = TimeDelta::Micros(a);
		// Wrapped for every operation, but integer multiplication and division use the raw b as
		// factor or divisor, and the double product and negation ignore it.
		const auto rhs = TimeDelta::Micros(b);

		switch (op)
		{
		case Op::Add:
			return (lhs + rhs).us();
		case Op::Subtract:
			return (lhs - rhs).us();
		case Op::MultiplyInt:
			return (lhs * b).us();
		case Op::MultiplyDouble:
			return (lhs * factor).us();
		case Op::DivideInt:
			return (lhs / b).us();
		case Op::Negate:
			return (-lhs).us();
		}

		return 0;
	}
} // namespace

// Inf and NegInf become infinite durations inside Apply(). An infinity absorbs a finite operand:
// Inf plus -5 stays Inf instead of turning into a large finite value. Multiplying or dividing by a
// negative number flips its sign, and a factor of zero gives 0.
TEST(Units, InfinityArithmetic)
{
	struct Case
	{
		const char* name;
		Op op;
		int64_t a;
		int64_t b;
		// Read only for MultiplyDouble; rows for the other operations carry 0.0 as filler.
		double factor;
		// Double products round half away from zero, so 5 x 0.5 = 2.5 gives 3 and -5 x 0.5 gives
		// -3, whereas integer division truncates, so -7 / 2 gives -3. The product 2^40 x 2^30 is
		// 2^70, beyond int64_t, and therefore expects Inf.
		int64_t expected;
	};

	// clang-format off
	const Case cases[] = {
		{ "finite sum",                          Op::Add,            3,          4,  0.0,  7 },
		{ "sum saturates to +inf",               Op::Add,            Inf - 1,    5,  0.0,  Inf },
		{ "sum saturates to -inf",               Op::Add,            NegInf + 1, -5, 0.0,  NegInf },
		{ "+inf plus finite",                    Op::Add,            Inf,        -5, 0.0,  Inf },
		{ "finite plus -inf",                    Op::Add,            5,          NegInf, 0.0, NegInf },
		{ "+inf plus +inf",                      Op::Add,            Inf,        Inf, 0.0, Inf },
		{ "difference saturates to +inf",        Op::Subtract,       Inf - 1,    -5, 0.0,  Inf },
		{ "difference saturates to -inf",        Op::Subtract,       NegInf + 1, 5,  0.0,  NegInf },
		{ "finite minus -inf is +inf",           Op::Subtract,       1000,       NegInf, 0.0, Inf },
		{ "finite minus +inf is -inf",           Op::Subtract,       1000,       Inf, 0.0, NegInf },
		{ "-inf minus finite",                   Op::Subtract,       NegInf,     -7, 0.0,  NegInf },
		{ "+inf minus -inf",                     Op::Subtract,       Inf,        NegInf, 0.0, Inf },
		{ "-inf minus +inf",                     Op::Subtract,       NegInf,     Inf, 0.0, NegInf },
		{ "+inf times positive",                 Op::MultiplyInt,    Inf,        3,  0.0,  Inf },
		{ "+inf times negative",                 Op::MultiplyInt,    Inf,        -3, 0.0,  NegInf },
		{ "-inf times negative",                 Op::MultiplyInt,    NegInf,     -3, 0.0,  Inf },
		{ "+inf times 0",                        Op::MultiplyInt,    Inf,        0,  0.0,  0 },
		{ "product saturates to +inf",           Op::MultiplyInt,    int64_t{ 1 } << 40, int64_t{ 1 } << 30, 0.0, Inf },
		{ "product saturates to -inf",           Op::MultiplyInt,    int64_t{ 1 } << 40, -(int64_t{ 1 } << 30), 0.0, NegInf },
		{ "+inf times 0.5",                      Op::MultiplyDouble, Inf,        0,  0.5,  Inf },
		{ "-inf times 0.5",                      Op::MultiplyDouble, NegInf,     0,  0.5,  NegInf },
		{ "+inf times -0.5",                     Op::MultiplyDouble, Inf,        0,  -0.5, NegInf },
		{ "+inf times 0.0",                      Op::MultiplyDouble, Inf,        0,  0.0,  0 },
		{ "double product rounds half away (+)", Op::MultiplyDouble, 5,          0,  0.5,  3 },
		{ "double product rounds half away (-)", Op::MultiplyDouble, -5,         0,  0.5,  -3 },
		{ "double product saturates",            Op::MultiplyDouble, Inf / 2,    0,  4.0,  Inf },
		{ "+inf divided by positive",            Op::DivideInt,      Inf,        7,  0.0,  Inf },
		{ "+inf divided by negative",            Op::DivideInt,      Inf,        -7, 0.0,  NegInf },
		{ "finite division truncates",           Op::DivideInt,      -7,         2,  0.0,  -3 },
		{ "negated +inf",                        Op::Negate,         Inf,        0,  0.0,  NegInf },
		{ "negated -inf",                        Op::Negate,         NegInf,     0,  0.0,  Inf },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		EXPECT_EQ(Apply(c.op, c.a, c.b, c.factor), c.expected) << c.name << " (" << OpName(c.op) << ")";
	}
}

// In debug builds EXPECT_DEBUG_DEATH wants the statement to die with matching text on stderr. With
// NDEBUG it simply executes the statement, so the inner EXPECT_EQ does the checking.
TEST(Units, IndeterminateFormsAreDebugAssertions)
{
	// No value exists; in release builds they give 0 instead of wrapping.
	EXPECT_DEBUG_DEATH(
	  EXPECT_EQ((TimeDelta::PlusInfinity() - TimeDelta::PlusInfinity()).us(), 0), "infinity");
	EXPECT_DEBUG_DEATH(
	  EXPECT_EQ((DataRate::MinusInfinity() - DataRate::MinusInfinity()).bps(), 0), "infinity");
	EXPECT_DEBUG_DEATH(
	  EXPECT_EQ((TimePoint::PlusInfinity() - TimePoint::PlusInfinity()).us(), 0), "infinity");
	// Adding opposite infinities is as undefined as subtracting equal ones. The pattern is
	// searched for within the output, so it also matches a message that says infinity.
	EXPECT_DEBUG_DEATH(
	  EXPECT_EQ((TimeDelta::PlusInfinity() + TimeDelta::MinusInfinity()).us(), 0), "inf");
}

TEST(Units, TimePointArithmetic)
{
	const auto now = TimePoint::Millis(1000);

	// An initial "never" of -inf is infinitely long ago: a back-off waiting for an interval
	// since then may start at once.
	EXPECT_TRUE((now - TimePoint::MinusInfinity()).IsPlusInfinity());
	// The infinite difference compares greater than a finite interval, so an elapsed-time check
	// needs no separate branch for it.
	EXPECT_GT(now - TimePoint::MinusInfinity(), TimeDelta::Millis(300));
	// A "not yet" of +inf is infinitely far ahead.
	EXPECT_TRUE((now - TimePoint::PlusInfinity()).IsMinusInfinity());
	EXPECT_TRUE((TimePoint::PlusInfinity() - now).IsPlusInfinity());
	// Shifting a finite point by an infinite duration gives an infinite point, with the sign
	// reversed when subtracting.
	EXPECT_TRUE((now + TimeDelta::PlusInfinity()).IsPlusInfinity());
	EXPECT_TRUE((now - TimeDelta::PlusInfinity()).IsMinusInfinity());
	EXPECT_TRUE((TimePoint::MinusInfinity() + TimeDelta::Seconds(5)).IsMinusInfinity());
	// 1000 ms is 1000000 us, and 1500 us more gives 1001500, so the part below a millisecond is
	// kept.
	EXPECT_EQ((now + TimeDelta::Micros(1500)).us(), 1001500);
	EXPECT_EQ((now - TimePoint::Millis(250)).ms(), 750);
	// A default point is +inf, so a time that was not set reads as not yet, not as time zero.
	EXPECT_TRUE(TimePoint().IsPlusInfinity());
}

// Scaling has to saturate: Inf / 10 ms times 1000 does not fit in int64_t, so it becomes Inf, and
// an infinite argument stays infinite. Doubles follow the same rule, with -1e300 s ending at
// NegInf. BitsPerSecFromDouble cuts fractions toward zero, so -2.9 gives -2, and it turns NaN into
// 0.
TEST(Units, Factories)
{
	// clang-format off
	const Computed cases[] = {
		{ "Millis(+inf)",                TimeDelta::Millis(Inf).us(),                      Inf },
		{ "Millis(-inf)",                TimeDelta::Millis(NegInf).us(),                   NegInf },
		{ "Millis saturates",            TimeDelta::Millis(Inf / 10).us(),                 Inf },
		{ "Seconds saturates negative",  TimeDelta::Seconds(NegInf / 1000).us(),           NegInf },
		{ "Millis(3)",                   TimeDelta::Millis(3).us(),                        3000 },
		{ "TimePoint::Millis(+inf)",     TimePoint::Millis(Inf).us(),                      Inf },
		{ "KilobitsPerSec(+inf)",        DataRate::KilobitsPerSec(Inf).bps(),              Inf },
		{ "KilobitsPerSec(64)",          DataRate::KilobitsPerSec(64).bps(),               64000 },
		{ "MillisFromDouble(1.5)",       TimeDelta::MillisFromDouble(1.5).us(),            1500 },
		{ "MillisFromDouble(+inf)",      TimeDelta::MillisFromDouble(1.0 / 0.0).us(),      Inf },
		{ "SecondsFromDouble(-1e300)",   TimeDelta::SecondsFromDouble(-1e300).us(),        NegInf },
		{ "BitsPerSecFromDouble(-2.9)",  DataRate::BitsPerSecFromDouble(-2.9).bps(),       -2 },
		{ "BitsPerSecFromDouble(NaN)",   DataRate::BitsPerSecFromDouble(0.0 / 0.0).bps(),  0 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		EXPECT_EQ(c.got, c.expected) << c.name;
	}
}

// Halves round away from zero: 1500 gives 2 and -500 gives -1, while 499 gives 0. Adding 500
// before dividing would overflow for Inf - 1, yet that row wants 9223372036854775806 / 1000
// rounded up, which is Inf / 1000 + 1.
TEST(Units, RoundingToMillisAndKilobits)
{
	struct Case
	{
		int64_t value;
		int64_t rounded;
	};

	// clang-format off
	const Case cases[] = {
		{ 0, 0 },        { 499, 0 },       { 500, 1 },       { 1499, 1 },   { 1500, 2 },
		{ -499, 0 },     { -500, -1 },     { -1500, -2 },    { -1501, -2 }, { 2000000, 2000 },
		// No overflow next to the infinities, and the infinities kept.
		{ Inf - 1, Inf / 1000 + 1 },       { NegInf + 1, NegInf / 1000 - 1 },
		{ Inf, Inf },    { NegInf, NegInf },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		// The three conversions share one rounding rule, so every value runs through all of them.
		// The raw value serves as the failure message because the rows have no names.
		EXPECT_EQ(TimeDelta::Micros(c.value).ms(), c.rounded) << c.value;
		EXPECT_EQ(TimePoint::Micros(c.value).ms(), c.rounded) << c.value;
		EXPECT_EQ(DataRate::BitsPerSec(c.value).kbps(), c.rounded) << c.value;
	}

	// Seconds round the same way: 2.5 becomes 3 and -2.5 becomes -3.
	EXPECT_EQ(TimeDelta::Micros(2500000).seconds(), 3);
	EXPECT_EQ(TimeDelta::Micros(-2500000).seconds(), -3);
	EXPECT_EQ(TimeDelta::PlusInfinity().seconds(), Inf);
	EXPECT_EQ(TimeDelta::Millis(1500).SecondsAsDouble(), 1.5);
	// The double form has to be the floating-point infinity; dividing the raw maximum by 1000
	// would give a large but finite number.
	EXPECT_EQ(TimeDelta::PlusInfinity().MillisAsDouble(), std::numeric_limits<double>::infinity());
}

// Text uses the largest unit that divides the value exactly, so no digits are lost: 2000000 us is
// 2 s, 1500000 us is 1500 ms, and 1500 us stays as it is. Likewise 64400 bps is not a whole number
// of kbps. Zero keeps the base unit although every unit divides it, and infinite times print in
// ms.
TEST(Units, TextForms)
{
	struct Case
	{
		std::string got;
		const char* expected;
	};

	// clang-format off
	const Case cases[] = {
		{ ToString(DataRate::BitsPerSec(0)),        "0 bps" },
		{ ToString(DataRate::BitsPerSec(1500)),     "1500 bps" },
		{ ToString(DataRate::BitsPerSec(64000)),    "64 kbps" },
		{ ToString(DataRate::BitsPerSec(64400)),    "64400 bps" },
		{ ToString(DataRate::BitsPerSec(-64000)),   "-64 kbps" },
		{ ToString(DataRate::PlusInfinity()),       "+inf bps" },
		{ ToString(DataRate::MinusInfinity()),      "-inf bps" },
		{ ToString(TimeDelta::Micros(0)),           "0 us" },
		{ ToString(TimeDelta::Micros(1500)),        "1500 us" },
		{ ToString(TimeDelta::Micros(25000)),       "25 ms" },
		{ ToString(TimeDelta::Micros(2000000)),     "2 s" },
		{ ToString(TimeDelta::Micros(1500000)),     "1500 ms" },
		{ ToString(TimeDelta::Micros(-3000)),       "-3 ms" },
		{ ToString(TimeDelta::Micros(-2000000)),    "-2 s" },
		{ ToString(TimeDelta::PlusInfinity()),      "+inf ms" },
		{ ToString(TimeDelta::MinusInfinity()),     "-inf ms" },
		{ ToString(TimePoint::Millis(7)),           "7 ms" },
		{ ToString(TimePoint()),                    "+inf ms" },
		{ ToString(DataAmount::Bytes(1200)),        "1200 bytes" },
		{ ToString(DataAmount::PlusInfinity()),     "+inf bytes" },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		// One side is a std::string, so this compares characters and not pointers.
		EXPECT_EQ(c.got, c.expected);
	}
}

// Bytes become bits and microseconds become seconds: 1000 bytes are 8000 bits, which over 0.001 s
// is 8000000 bps. One byte over 3 us is 8000000 / 3, cut to 2666666. Inf / 2 bytes in 1 us exceeds
// int64_t and saturates. A finite amount over an infinite duration gives 0, as does an infinite
// rate for no time, while a negative time turns it into NegInf.
TEST(Units, RatesAmountsAndDurations)
{
	// clang-format off
	const Computed cases[] = {
		{ "1000 bytes over 1 ms",          (DataAmount::Bytes(1000) / TimeDelta::Millis(1)).bps(),        8000000 },
		{ "1 byte over 3 us truncates",    (DataAmount::Bytes(1) / TimeDelta::Micros(3)).bps(),           2666666 },
		{ "amount over +inf duration",     (DataAmount::Bytes(1000) / TimeDelta::PlusInfinity()).bps(),   0 },
		{ "+inf amount over 1 s",          (DataAmount::PlusInfinity() / TimeDelta::Seconds(1)).bps(),   Inf },
		{ "huge amount saturates",         (DataAmount::Bytes(Inf / 2) / TimeDelta::Micros(1)).bps(),    Inf },
		{ "8 Mbps for 1 ms",               (DataRate::BitsPerSec(8000000) * TimeDelta::Millis(1)).bytes(), 1000 },
		{ "duration times rate",           (TimeDelta::Millis(1) * DataRate::BitsPerSec(8000000)).bytes(), 1000 },
		{ "+inf rate for 1 ms",            (DataRate::PlusInfinity() * TimeDelta::Millis(1)).bytes(),     Inf },
		{ "+inf rate for 0 ms",            (DataRate::PlusInfinity() * TimeDelta::Zero()).bytes(),        0 },
		{ "+inf rate for -1 ms",           (DataRate::PlusInfinity() * TimeDelta::Millis(-1)).bytes(),    NegInf },
		{ "1000 bytes at 8 Mbps",          (DataAmount::Bytes(1000) / DataRate::BitsPerSec(8000000)).us(), 1000 },
		{ "1000 bytes at +inf",            (DataAmount::Bytes(1000) / DataRate::PlusInfinity()).us(),      0 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		EXPECT_EQ(c.got, c.expected) << c.name;
	}

	// Dividing like units yields a plain double, so the fraction survives: 300 / 600 is 0.5, not
	// 0.
	EXPECT_DOUBLE_EQ(DataRate::KilobitsPerSec(300) / DataRate::KilobitsPerSec(600), 0.5);
	EXPECT_EQ(TimeDelta::Millis(3) / TimeDelta::PlusInfinity(), 0.0);
	EXPECT_EQ(TimeDelta::Millis(-3).Abs(), TimeDelta::Millis(3));
	// The factor may also stand on the left.
	EXPECT_EQ(2 * TimeDelta::Millis(3), TimeDelta::Millis(6));
	EXPECT_EQ(0.5 * DataRate::KilobitsPerSec(3), DataRate::BitsPerSec(1500));
	// A default amount acts as zero, unlike a default TimePoint, so it can start a sum.
	EXPECT_EQ(DataAmount() + DataAmount::Bytes(3), DataAmount::Bytes(3));

	auto sum = DataAmount::Bytes(10);

	sum -= DataAmount::Bytes(4);
	// The running value is 6 here, and the infinity absorbs it just as with the binary operator.
	sum += DataAmount::PlusInfinity();
	EXPECT_TRUE(sum.IsPlusInfinity());
}
