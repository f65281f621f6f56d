#define QV_CLASS "RTC::RtpPacketCounter"

#include "RTC/RTP/RtpPacketCounter.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	RtpPacketCounter::RtpPacketCounter(
	  SharedInterface* shared_, bool ignorePaddingOnly_, uint64_t windowSizeMs)
	    : shared(shared_), ignorePaddingOnly(ignorePaddingOnly_),
	      rate(
	        windowSizeMs,
	        RTC::RateCalculator::DefaultBpsScale,
	        RTC::RateCalculator::DefaultWindowItems)
	{
	}

	void RtpPacketCounter::Update(const RTC::RTP::Packet* packet)
	{
		this->packets++;

		// Padding-only packets (probation, keep-alive) count as packets but not in the bitrate:
		// nothing is left once header and padding are taken away.
		if (this->ignorePaddingOnly && packet->GetPayloadLength() == 0u)
		{
			return;
		}

		this->rate.Update(packet->GetLength(), this->shared->GetTimeMs());
	}
} // namespace RTC
