/*
 * Holds the one value that describes an encoding's RTX stream, its SSRC, and converts it from and
 * to FlatBuffers.
 */
#ifndef QUORVENAL_RTC_RTP_RTX_PARAMETERS_HPP
#define QUORVENAL_RTC_RTP_RTX_PARAMETERS_HPP

#include "FBS/rtpParameters_generated.h"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>

namespace RTC
{
	// The RTX stream (RFC 4588) of an encoding.
	class RtpRtxParameters
	{
	 public:
		RtpRtxParameters() = default;
		explicit RtpRtxParameters(const FBS::RtpParameters::RtpRtxParameters* data);

	 public:
		flatbuffers::Offset<FBS::RtpParameters::RtpRtxParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 public:
		// Stays 0 in a default-built object.
		uint32_t ssrc{ 0u };
	};
} // namespace RTC

#endif
