#ifndef QUORVENAL_RTC_RTP_CODEC_PARAMETERS_HPP
#define QUORVENAL_RTC_RTP_CODEC_PARAMETERS_HPP

#include "FBS/rtpParameters_generated.h"
#include "RTC/Parameters.hpp"
#include "RTC/RtcpFeedback.hpp"
#include "RTC/RtpCodecMimeType.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <vector>

namespace RTC
{
	// One codec of an RTP parameters set.
	class RtpCodecParameters
	{
	 public:
		// Throws QuorvenalTypeError on a bad MIME type or a codec that breaks its own rules.
		explicit RtpCodecParameters(const FBS::RtpParameters::RtpCodecParameters* data);

	 public:
		flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 private:
		void CheckCodec();

	 public:
		RtpCodecMimeType mimeType;
		uint8_t payloadType{ 0u };
		uint32_t clockRate{ 0u };
		uint8_t channels{ 1u };
		Parameters parameters;
		std::vector<RtcpFeedback> rtcpFeedback;
	};
} // namespace RTC

#endif
