#ifndef QUORVENAL_WEBRTC_PACING_PACKET_ROUTER_HPP
#define QUORVENAL_WEBRTC_PACING_PACKET_ROUTER_HPP

#include "RTC/RTP/Packet.hpp"
#include "webrtc/api/transport/NetworkTypes.hpp"
#include <cstddef>

namespace webrtc
{
	// Where the pacer's packets go, and where its padding comes from.
	class PacketRouter
	{
	 public:
		virtual ~PacketRouter() = default;

	 public:
		// Sends the packet at once; it stays the caller's.
		virtual void SendPacket(RTC::RTP::Packet* packet, const PacedPacketInfo& pacingInfo) = 0;
		// A padding packet of about `size` bytes, owned by the router and valid until the next call.
		virtual RTC::RTP::Packet* GeneratePadding(size_t size) = 0;
	};
} // namespace webrtc

#endif
