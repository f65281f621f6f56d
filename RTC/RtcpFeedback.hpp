#ifndef QUORVENAL_RTC_RTCPFEEDBACK_HPP
#define QUORVENAL_RTC_RTCPFEEDBACK_HPP

#include "FBS/rtpParameters_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace RTC
{
	// One RTCP feedback mechanism of a codec: {"nack", ""}, {"nack", "pli"}, {"ccm", "fir"},
	// {"transport-cc", ""}...
	class RtcpFeedback
	{
	 public:
		RtcpFeedback() = default;
		// Throws QuorvenalTypeError when the entry has no type.
		explicit RtcpFeedback(const FBS::RtpParameters::RtcpFeedback* data);

	 public:
		flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 public:
		std::string type;
		// Empty when none.
		std::string parameter;
	};
} // namespace RTC

#endif
