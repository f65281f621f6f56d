#ifndef QUORVENAL_RTC_RTP_HEADER_EXTENSION_TYPE_HPP
#define QUORVENAL_RTC_RTP_HEADER_EXTENSION_TYPE_HPP

#include <cstdint>

namespace RTC
{
	// The RTP header extensions the worker understands. On the channel each travels as its value
	// minus 1. Every producer writes each kind, in its consumable form, under the id equal to its
	// value.
	enum class RtpHeaderExtensionType : uint8_t
	{
		MID                     = 1,
		RID                     = 2,
		RRID                    = 3,
		ABS_SEND_TIME           = 4,
		TRANSPORT_WIDE_CC_01    = 5,
		SSRC_AUDIO_LEVEL        = 6,
		DEPENDENCY_DESCRIPTOR   = 7,
		VIDEO_ORIENTATION       = 8,
		KIND_9                  = 9,
		ABS_CAPTURE_TIME        = 10,
		PLAYOUT_DELAY           = 11,
		PACKET_ID               = 12
	};
} // namespace RTC

#endif
