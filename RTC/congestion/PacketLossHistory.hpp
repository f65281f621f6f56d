#ifndef QUORVENAL_RTC_CONGESTION_PACKET_LOSS_HISTORY_HPP
#define QUORVENAL_RTC_CONGESTION_PACKET_LOSS_HISTORY_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include <cstddef>
#include <deque>

namespace RTC
{
	// The loss ratios of the last transport-wide feedbacks and their weighted average: the i-th
	// oldest of n counts i times, so newer feedbacks weigh more.
	class PacketLossHistory
	{
	 public:
		static constexpr size_t Size{ 24u };

	 public:
		// Adds the share of the feedback's packets that it reports lost; nothing for a feedback
		// without packets.
		void Update(const RTC::RTCP::FeedbackRtpTransportPacket& feedback);
		void Add(double ratio);
		double GetAverage() const
		{
			return this->average;
		}
		size_t GetCount() const
		{
			return this->ratios.size();
		}

	 private:
		std::deque<double> ratios;
		double average{ 0.0 };
	};
} // namespace RTC

#endif
