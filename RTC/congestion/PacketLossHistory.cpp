// Turns each transport-wide feedback into the ratio of lost to reported packets and recomputes the
// weighted average whenever a ratio is added, so reading it costs nothing.
#define QV_CLASS "RTC::PacketLossHistory"

#include "RTC/congestion/PacketLossHistory.hpp"

namespace RTC
{
	void PacketLossHistory::Update(const RTC::RTCP::FeedbackRtpTransportPacket& feedback)
	{
		const uint16_t statusCount = feedback.GetPacketStatusCount();

		if (statusCount == 0u)
		{
			return;
		}

		size_t lost{ 0u };

		for (const auto* chunk : feedback.GetChunks())
		{
			lost += chunk->GetCount() - chunk->GetReceivedStatusCount();
		}

		Add(static_cast<double>(lost) / statusCount);
	}

	void PacketLossHistory::Add(double ratio)
	{
		if (this->ratios.size() == Size)
		{
			this->ratios.pop_front();
		}

		this->ratios.push_back(ratio);

		double weightedSum{ 0.0 };
		double weights{ 0.0 };
		double weight{ 1.0 };

		// Oldest first: ratios 0.0, 0.0 and 0.3 weigh 1, 2 and 3, giving 0.9 / 6 = 0.15.
		for (const double entry : this->ratios)
		{
			weightedSum += weight * entry;
			weights += weight;
			weight += 1.0;
		}

		this->average = weightedSum / weights;
	}
} // namespace RTC
