#ifndef QUORVENAL_TEST_NULL_STREAM_LISTENER_HPP
#define QUORVENAL_TEST_NULL_STREAM_LISTENER_HPP

#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"

// Takes every stream callback and does nothing (benchmarks, fuzz targets, tests that watch
// something else).
class NullStreamListener : public RTC::RTP::RtpStreamRecv::Listener,
                           public RTC::RTP::RtpStreamSend::Listener
{
 public:
	void OnRtpStreamScore(
	  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
	{
	}
	void OnRtpStreamSendRtcpPacket(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
	{
	}
	uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
	{
		return 0u;
	}
	void OnRtpStreamRetransmitRtpPacket(
	  RTC::RTP::RtpStreamSend* /*rtpStream*/, RTC::RTP::Packet* /*packet*/) override
	{
	}
};

#endif
