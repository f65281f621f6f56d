#ifndef QUORVENAL_WEBRTC_API_UNITS_DATA_RATE_HPP
#define QUORVENAL_WEBRTC_API_UNITS_DATA_RATE_HPP

#include "webrtc/api/units/UnitBase.hpp"
#include <string>

namespace webrtc
{
	// A data rate in bits per second.
	class DataRate final : public RelativeUnit<DataRate>
	{
	 public:
		constexpr DataRate() : RelativeUnit<DataRate>(0)
		{
		}

		static constexpr DataRate BitsPerSec(int64_t bps)
		{
			return DataRate(bps);
		}

		// Saturating: a value beyond the range, or an infinity, gives an infinity.
		static constexpr DataRate KilobitsPerSec(int64_t kbps)
		{
			return DataRate(unit_arithmetic::Multiply(kbps, int64_t{ 1000 }));
		}

		// Infinities kept, other values truncated toward zero.
		static constexpr DataRate BitsPerSecFromDouble(double bps)
		{
			return FromDouble(bps);
		}

		static constexpr DataRate KilobitsPerSecFromDouble(double kbps)
		{
			return FromDouble(kbps * 1000.0);
		}

		constexpr int64_t bps() const
		{
			return Value();
		}

		// Rounded half away from zero; the infinities kept.
		constexpr int64_t kbps() const
		{
			return ValueRounded1000();
		}

		constexpr double BitsPerSecAsDouble() const
		{
			return ValueAsDouble();
		}

		constexpr double KilobitsPerSecAsDouble() const
		{
			return ValueAsDouble() / 1000.0;
		}

	 private:
		friend class UnitBase<DataRate>;

		constexpr explicit DataRate(int64_t bps) : RelativeUnit<DataRate>(bps)
		{
		}
	};

	// "+inf bps", "-inf bps"; "N bps" for 0 and for values that are no whole kbps; else "N kbps".
	std::string ToString(DataRate value);
} // namespace webrtc

#endif
