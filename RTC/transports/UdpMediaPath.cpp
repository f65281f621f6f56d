// Sorts received packets by kind and moves media between a tuple and an optional SRTP session.
// Incoming RTP is decrypted, then parsed; outgoing RTP and RTCP are encrypted in Send() and passed
// to the tuple. A null session means that the bytes travel as they are. The sending methods return
// the number of bytes handed to the tuple, or 0 when nothing was.
#define QV_CLASS "RTC::UdpMediaPath"

#include "RTC/transports/UdpMediaPath.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	// RTCP goes first because its first byte looks like that of RTP. Bytes 0x80 and 200 give RTCP,
	// while 0x80 and 224 (marker bit plus payload type 96) go on to the RTP check.
	UdpMediaPath::Kind UdpMediaPath::Classify(const uint8_t* data, size_t len)
	{
		// RFC 5761 section 4: RTCP packet types 192..223 never clash with RTP payload types.
		if (len >= 4u && data[0] >= 0x80u && data[0] <= 0xBFu && data[1] >= 192u && data[1] <= 223u)
		{
			return Kind::RTCP;
		}

		if (RTC::RTP::Packet::IsRtp(data, len))
		{
			return Kind::RTP;
		}

		if (RTC::SCTP::Packet::IsSctp(data, len))
		{
			return Kind::SCTP;
		}

		return Kind::NONE;
	}

	bool UdpMediaPath::IsOversizedRtp(size_t len)
	{
		if (len <= MaxRtpPacketLength)
		{
			return false;
		}

		QV_WARN_TAG(
		  rtp,
		  "ignoring RTP packet exceeding maximum size [len:%zu, max len:%zu]",
		  len,
		  MaxRtpPacketLength);

		return true;
	}

	RTC::RTP::Packet*
	UdpMediaPath::ParseRtp(uint8_t* data, size_t len, size_t bufferLen, RTC::SrtpSession* session)
	{
		if (session && !session->DecryptSrtp(data, &len))
		{
			// Parsed only to name the packet in the log; it is freed here and the caller gets
			// null.
			const std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(data, len, bufferLen));

			if (packet)
			{
				QV_WARN_TAG(
				  srtp,
				  "DecryptSrtp() failed [ssrc:%u, payloadType:%hhu, seq:%hu]",
				  packet->GetSsrc(),
				  packet->GetPayloadType(),
				  packet->GetSequenceNumber());
			}
			else
			{
				QV_WARN_TAG(srtp, "DecryptSrtp() failed due to an invalid RTP packet");
			}

			return nullptr;
		}

		auto* packet = RTC::RTP::Packet::Parse(data, len, bufferLen);

		if (!packet)
		{
			QV_WARN_TAG(rtp, "received data is not a valid RTP packet");
		}

		return packet;
	}

	size_t UdpMediaPath::Send(
	  RTC::TransportTuple* tuple,
	  const uint8_t* data,
	  size_t len,
	  RTC::SrtpSession* session,
	  bool rtcp,
	  RTC::Transport::onSendCallback* cb)
	{
		if (session)
		{
			// Encryption may change both pointer and length, so the code below uses the updated
			// values.
			const bool protectedOk = rtcp ? session->EncryptRtcp(&data, &len) : session->EncryptRtp(&data, &len);

			if (!protectedOk)
			{
				::SendCallback::Done(cb, false);

				return 0u;
			}
		}

		tuple->Send(data, len, cb);

		return len;
	}

	size_t UdpMediaPath::SendRtp(
	  RTC::TransportTuple* tuple,
	  const RTC::RTP::Packet* packet,
	  RTC::SrtpSession* session,
	  RTC::Transport::onSendCallback* cb)
	{
		if (!tuple)
		{
			::SendCallback::Done(cb, false);

			return 0u;
		}

		return Send(tuple, packet->GetBuffer(), packet->GetLength(), session, /*rtcp*/ false, cb);
	}

	size_t UdpMediaPath::SendRtcpCompound(
	  RTC::TransportTuple* tuple, RTC::RTCP::CompoundPacket* packet, RTC::SrtpSession* session)
	{
		if (!tuple)
		{
			return 0u;
		}

		// Serializes into a shared buffer, so the packet has to be sent before another one is
		// written there.
		packet->Serialize(RTC::RTCP::Buffer);

		return Send(tuple, packet->GetData(), packet->GetSize(), session, /*rtcp*/ true);
	}

	size_t UdpMediaPath::SendSctp(RTC::TransportTuple* tuple, const uint8_t* data, size_t len)
	{
		if (!tuple)
		{
			QV_WARN_TAG(sctp, "not connected, cannot send SCTP data");

			return 0u;
		}

		tuple->Send(data, len);

		return len;
	}
} // namespace RTC
