#ifndef QUORVENAL_WEBRTC_API_UNITS_DATA_AMOUNT_HPP
#define QUORVENAL_WEBRTC_API_UNITS_DATA_AMOUNT_HPP

#include "webrtc/api/units/DataRate.hpp"
#include "webrtc/api/units/TimeDelta.hpp"
#include "webrtc/api/units/UnitBase.hpp"
#include <string>

namespace webrtc
{
	// An amount of data in bytes.
	class DataAmount final : public RelativeUnit<DataAmount>
	{
	 public:
		constexpr DataAmount() : RelativeUnit<DataAmount>(0)
		{
		}

		static constexpr DataAmount Bytes(int64_t bytes)
		{
			return DataAmount(bytes);
		}

		// Infinities kept, other values truncated toward zero.
		static constexpr DataAmount BytesFromDouble(double bytes)
		{
			return FromDouble(bytes);
		}

		constexpr int64_t bytes() const
		{
			return Value();
		}

		constexpr double BytesAsDouble() const
		{
			return ValueAsDouble();
		}

	 private:
		friend class UnitBase<DataAmount>;

		constexpr explicit DataAmount(int64_t bytes) : RelativeUnit<DataAmount>(bytes)
		{
		}
	};

	// "+inf bytes", "-inf bytes", else "N bytes".
	std::string ToString(DataAmount value);

	// Bits per second: amount × 8,000,000 / microseconds, truncated toward zero.
	constexpr DataRate operator/(DataAmount amount, TimeDelta duration)
	{
		return DataRate::BitsPerSec(
		  unit_arithmetic::ScaledDivide(amount.bytes(), int64_t{ 8000000 }, duration.us()));
	}

	// Microseconds: amount × 8,000,000 / bps, truncated toward zero.
	constexpr TimeDelta operator/(DataAmount amount, DataRate rate)
	{
		return TimeDelta::Micros(
		  unit_arithmetic::ScaledDivide(amount.bytes(), int64_t{ 8000000 }, rate.bps()));
	}

	// Bytes: bps × microseconds / 8,000,000, truncated toward zero.
	constexpr DataAmount operator*(DataRate rate, TimeDelta duration)
	{
		return DataAmount::Bytes(
		  unit_arithmetic::MultiplyDivide(rate.bps(), duration.us(), int64_t{ 8000000 }));
	}

	constexpr DataAmount operator*(TimeDelta duration, DataRate rate)
	{
		return rate * duration;
	}
} // namespace webrtc

#endif
