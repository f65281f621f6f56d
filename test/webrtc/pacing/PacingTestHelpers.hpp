/*
 * Stands in for the packet router so pacer tests can check output without a transport. What the
 * pacer hands over is reduced to values in sent, while padding requests are noted in requested and
 * answered by the probation generator.
 */
#ifndef QUORVENAL_TEST_WEBRTC_PACING_PACING_TEST_HELPERS_HPP
#define QUORVENAL_TEST_WEBRTC_PACING_PACING_TEST_HELPERS_HPP

#include "RTC/RTP/ProbationGenerator.hpp"
#include "webrtc/pacing/PacketRouter.hpp"
#include <cstddef>
#include <vector>

// A packet router that makes real probation packets and records what the pacer sends.
class RecordingPacketRouter : public webrtc::PacketRouter
{
 public:
	struct Sent
	{
		size_t length;
		uint32_t ssrc;
		webrtc::PacedPacketInfo pacing;
	};

 public:
	void SendPacket(RTC::RTP::Packet* packet, const webrtc::PacedPacketInfo& pacingInfo) override
	{
		// Copies values instead of keeping the pointer, so the records outlast the packet.
		this->sent.push_back({ packet->GetLength(), packet->GetSsrc(), pacingInfo });
	}

	RTC::RTP::Packet* GeneratePadding(size_t size) override
	{
		this->requested.push_back(size);

		return this->generator.GetNextPacket(size);
	}

	size_t SentBytes() const
	{
		size_t bytes{ 0u };

		for (const auto& packet : this->sent)
		{
			bytes += packet.length;
		}

		return bytes;
	}

	std::vector<Sent> sent;
	std::vector<size_t> requested;

 private:
	RTC::RTP::ProbationGenerator generator;
};

#endif
