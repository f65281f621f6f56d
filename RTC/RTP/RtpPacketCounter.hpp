/*
 * Counts each packet given to Update and passes its length, stamped with the shared clock, to a
 * rate calculator that answers the bitrate and byte queries.
 */
#ifndef QUORVENAL_RTC_RTP_RTP_PACKET_COUNTER_HPP
#define QUORVENAL_RTC_RTP_RTP_PACKET_COUNTER_HPP

#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RateCalculator.hpp"
#include "core/SharedInterface.hpp"
#include <cstdint>

namespace RTC
{
	// Packet count and bitrate of one stream or layer.
	class RtpPacketCounter
	{
	 public:
		static constexpr uint64_t DefaultWindowSizeMs{ 2500u };

	 public:
		explicit RtpPacketCounter(
		  SharedInterface* shared,
		  bool ignorePaddingOnly = true,
		  uint64_t windowSizeMs  = DefaultWindowSizeMs);

	 public:
		void Update(const RTC::RTP::Packet* packet);
		uint32_t GetBitrate(uint64_t nowMs)
		{
			return this->rate.GetRate(nowMs);
		}
		uint64_t GetPacketCount() const
		{
			return this->packets;
		}
		// With ignorePaddingOnly set, packets without payload are left out here, although
		// GetPacketCount includes them.
		uint64_t GetBytes() const
		{
			return this->rate.GetBytes();
		}

	 private:
		SharedInterface* shared;
		bool ignorePaddingOnly;
		RTC::RateCalculator rate;
		uint64_t packets{ 0u };
	};
} // namespace RTC

#endif
