#ifndef QUORVENAL_TEST_RTP_STREAM_TEST_HELPERS_HPP
#define QUORVENAL_TEST_RTP_STREAM_TEST_HELPERS_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/RtpStream.hpp"
#include "core/Utils/Byte.hpp"
#include <cstdint>
#include <string>
#include <vector>

inline RTC::RTP::RtpStream::Params
MakeStreamParams(const char* mimeType, uint32_t ssrc, uint32_t clockRate, bool useNack = true)
{
	RTC::RTP::RtpStream::Params params;

	params.ssrc        = ssrc;
	params.payloadType = 96u;
	params.mimeType.SetMimeType(mimeType);
	params.clockRate = clockRate;
	params.cname     = "qvcname";
	params.useNack   = useNack;
	params.usePli    = true;

	return params;
}

// A sender restart: `count` packets from `firstSeq` on, then a jump to `jumpSeq` that the next
// sequential number confirms. Nothing is lost around it.
struct ReSyncCase
{
	const char* name;
	uint16_t firstSeq;
	uint32_t count;
	uint16_t jumpSeq;

	uint16_t LastSeqBefore() const
	{
		return static_cast<uint16_t>(this->firstSeq + this->count - 1u);
	}
};

inline const std::vector<ReSyncCase> ReSyncCases = {
	{ "re-sync forward", 1u, 100u, 40000u },
	{ "re-sync backwards", 1u, 100u, 63000u },
	// The counts of the old numbering (a wrap, more packets than one cycle) must not leak into
	// the new one.
	{ "re-sync forward after a wrap", 65500u, 100u, 40000u },
	{ "re-sync backwards after a wrap", 65500u, 100u, 62000u },
	{ "re-sync after more packets than one cycle", 1u, 70000u, 40000u },
};

// A serialised RTCP packet as the stream handed it over.
struct SentRtcp
{
	uint8_t packetType;
	uint8_t count;
	std::vector<uint8_t> bytes;

	uint32_t Get4(size_t offset) const
	{
		return Utils::Byte::Get4Bytes(this->bytes.data(), offset);
	}

	uint16_t Get2(size_t offset) const
	{
		return Utils::Byte::Get2Bytes(this->bytes.data(), offset);
	}

	// The (PID, BLP) pairs of a generic NACK.
	std::vector<std::pair<uint16_t, uint16_t>> NackItems() const
	{
		std::vector<std::pair<uint16_t, uint16_t>> items;

		for (size_t offset = 12u; offset + 4u <= this->bytes.size(); offset += 4u)
		{
			items.emplace_back(Get2(offset), Get2(offset + 2u));
		}

		return items;
	}
};

inline SentRtcp CaptureRtcp(RTC::RTCP::Packet* packet, const uint8_t* serialised)
{
	const size_t size = packet->GetSize();

	return { serialised[1],
		       static_cast<uint8_t>(serialised[0] & 0x1Fu),
		       std::vector<uint8_t>(serialised, serialised + size) };
}

#endif
