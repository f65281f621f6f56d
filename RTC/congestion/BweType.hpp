#ifndef QUORVENAL_RTC_CONGESTION_BWE_TYPE_HPP
#define QUORVENAL_RTC_CONGESTION_BWE_TYPE_HPP

#include <cstdint>

namespace RTC
{
	// The congestion-control feedback kind of a transport. The channel numbers it one lower.
	enum class BweType : uint8_t
	{
		TRANSPORT_CC = 1,
		REMB         = 2
	};
} // namespace RTC

#endif
