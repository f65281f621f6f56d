#ifndef QUORVENAL_RTC_RTP_PARAMETERS_HPP
#define QUORVENAL_RTC_RTP_PARAMETERS_HPP

#include "FBS/rtpParameters_generated.h"
#include "RTC/RtcpParameters.hpp"
#include "RTC/RtpCodecParameters.hpp"
#include "RTC/RtpEncodingParameters.hpp"
#include "RTC/RtpHeaderExtensionParameters.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// The RTP description of one producer or consumer as the host negotiated it, validated as a
	// whole when built: codecs and encodings are not empty, payload types are unique, every RTX
	// codec repairs a codec that can be repaired, there is a media codec, every encoding names a
	// media codec, and simulcast is not mixed with spatial layers.
	class RtpParameters
	{
	 public:
		enum class Type : uint8_t
		{
			SIMPLE    = 0,
			SIMULCAST = 1,
			SVC       = 2,
			PIPE      = 3
		};

	 public:
		static const char* GetTypeString(Type type);
		// Whether a stream set of that type can carry the codec: simulcast needs VP8 or H264, SVC
		// needs VP8, VP9, H264 or AV1 (video in both), simple and pipe take any codec.
		static bool IsCodecAllowedForType(Type type, const RtpCodecParameters& codec);

	 public:
		// Throws QuorvenalTypeError at the first rule broken.
		explicit RtpParameters(const FBS::RtpParameters::RtpParameters* data);

	 public:
		flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// The codec whose payload type is the encoding's codecPayloadType; validation guarantees
		// one (the process aborts otherwise).
		const RtpCodecParameters* GetCodecForEncoding(const RtpEncodingParameters& encoding) const;
		// The first feature codec (RTX, FEC, RED) whose integer "apt" is the encoding's
		// codecPayloadType, or null.
		const RtpCodecParameters* GetRtxCodecForEncoding(const RtpEncodingParameters& encoding) const;
		// Simple, simulcast or SVC; nothing for a single layered encoding whose codec has no SVC.
		std::optional<Type> GetType() const;

	 private:
		void ValidateCodecs();
		void ValidateEncodings();

	 public:
		// Empty when none.
		std::string mid;
		std::vector<RtpCodecParameters> codecs;
		std::vector<RtpEncodingParameters> encodings;
		std::vector<RtpHeaderExtensionParameters> headerExtensions;
		RtcpParameters rtcp;
		// Empty when none.
		std::string msid;
	};
} // namespace RTC

#endif
