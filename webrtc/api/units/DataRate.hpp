#ifndef QUORVENAL_WEBRTC_API_UNITS_DATA_RATE_HPP
#define QUORVENAL_WEBRTC_API_UNITS_DATA_RATE_HPP

#include "webrtc/api/units/UnitBase.hpp"

namespace webrtc
{
	// A data rate in bits per second.
	class DataRate final : public UnitBase<DataRate>
	{
	public:
		constexpr DataRate() : UnitBase<DataRate>(0)
		{
		}

		static constexpr DataRate BitsPerSec(int64_t bps)
		{
			return DataRate(bps);
		}

		static constexpr DataRate KilobitsPerSec(int64_t kbps)
		{
			return DataRate(kbps * 1000);
		}

		// Infinities kept, other values truncated toward zero.
		static constexpr DataRate BitsPerSecFromDouble(double bps)
		{
			return FromDouble(bps);
		}

		constexpr int64_t bps() const
		{
			return Value();
		}

	private:
		friend class UnitBase<DataRate>;

		constexpr explicit DataRate(int64_t bps) : UnitBase<DataRate>(bps)
		{
		}
	};
} // namespace webrtc

#endif
