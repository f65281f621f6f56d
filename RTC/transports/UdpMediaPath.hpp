#ifndef QUORVENAL_RTC_UDP_MEDIA_PATH_HPP
#define QUORVENAL_RTC_UDP_MEDIA_PATH_HPP

#include "RTC/RTP/Packet.hpp"
#include "RTC/transports/Transport.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	// The datagram handling that the plain and pipe transports share: RTP, RTCP and SCTP as plain
	// datagrams on UDP, optionally SRTP-protected.
	class UdpMediaPath
	{
	public:
		// Incoming RTP above this size is dropped.
		static constexpr size_t MaxRtpPacketLength{ 2048u };

		enum class Kind : uint8_t
		{
			NONE,
			RTP,
			RTCP,
			SCTP
		};

	public:
		// RTCP when the second byte is a payload type 192..223 of version 2, else RTP, else SCTP.
		static Kind Classify(const uint8_t* data, size_t len);
		// Over the size limit: logged, true.
		static bool IsOversizedRtp(size_t len);
		// Unprotects in place with `session` when given, then parses. Null (after a warning) when
		// the packet is to be dropped.
		static RTC::RTP::Packet*
		ParseRtp(uint8_t* data, size_t len, size_t bufferLen, RTC::SrtpSession* session);
		// Protects with `session` when given and sends on `tuple`. Returns the bytes handed to the
		// socket: 0 when protection failed (and then `cb` is called with false and deleted).
		static size_t Send(
		  RTC::TransportTuple* tuple,
		  const uint8_t* data,
		  size_t len,
		  RTC::SrtpSession* session,
		  bool rtcp,
		  RTC::Transport::onSendCallback* cb = nullptr);
		// A consumer's packet; without a tuple (not connected) `cb` is called with false and
		// deleted. Returns the bytes handed to the socket.
		static size_t SendRtp(
		  RTC::TransportTuple* tuple,
		  const RTC::RTP::Packet* packet,
		  RTC::SrtpSession* session,
		  RTC::Transport::onSendCallback* cb);
		// Serialises the compound packet into the thread's RTCP buffer and sends it on `tuple`,
		// when there is one.
		static size_t
		SendRtcpCompound(RTC::TransportTuple* tuple, RTC::RTCP::CompoundPacket* packet, RTC::SrtpSession* session);
		// An SCTP packet (never SRTP-protected) on `tuple`; 0 after a warning without one.
		static size_t SendSctp(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
	};
} // namespace RTC

#endif
