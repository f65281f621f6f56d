#ifndef QUORVENAL_RTC_RTP_ENCODING_PARAMETERS_HPP
#define QUORVENAL_RTC_RTP_ENCODING_PARAMETERS_HPP

#include "FBS/rtpParameters_generated.h"
#include "RTC/RtpRtxParameters.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace RTC
{
	// The layers a scalability mode ("L1T3", "S2T3", "L3T2_KEY") announces.
	struct ScalabilityMode
	{
		uint8_t spatialLayers{ 1u };
		uint8_t temporalLayers{ 1u };
		bool ksvc{ false };
	};

	// 1 spatial and 1 temporal layer without K-SVC when the text is not a scalability mode.
	ScalabilityMode parseScalabilityMode(const std::string& text);

	// One encoding of an RTP parameters set: one RTP stream with its SSRC or RID, its codec,
	// its RTX stream and its layers.
	class RtpEncodingParameters
	{
	 public:
		RtpEncodingParameters() = default;
		explicit RtpEncodingParameters(const FBS::RtpParameters::RtpEncodingParameters* data);

	 public:
		flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 public:
		// 0 when none.
		uint32_t ssrc{ 0u };
		// Empty when none.
		std::string rid;
		uint8_t codecPayloadType{ 0u };
		bool hasCodecPayloadType{ false };
		RtpRtxParameters rtx;
		bool hasRtx{ false };
		// Bits per second, 0 when none.
		uint32_t maxBitrate{ 0u };
		bool dtx{ false };
		std::string scalabilityMode{ "S1T1" };
		uint8_t spatialLayers{ 1u };
		uint8_t temporalLayers{ 1u };
		bool ksvc{ false };
	};
} // namespace RTC

#endif
