#ifndef QUORVENAL_RTC_RTP_HEADER_EXTENSION_PARAMETERS_HPP
#define QUORVENAL_RTC_RTP_HEADER_EXTENSION_PARAMETERS_HPP

#include "FBS/rtpParameters_generated.h"
#include "RTC/Parameters.hpp"
#include "RTC/RtpHeaderExtensionType.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>

namespace RTC
{
	// One negotiated RTP header extension (RFC 8285).
	class RtpHeaderExtensionParameters
	{
	 public:
		// Throws QuorvenalTypeError on a uri without kind or an id of 0.
		explicit RtpHeaderExtensionParameters(
		  const FBS::RtpParameters::RtpHeaderExtensionParameters* data);

	 public:
		flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 public:
		RtpHeaderExtensionType type{ RtpHeaderExtensionType::MID };
		// Never 0.
		uint8_t id{ 0u };
		bool encrypt{ false };
		Parameters parameters;
	};
} // namespace RTC

#endif
