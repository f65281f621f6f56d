#ifndef QUORVENAL_RTC_RTCP_PARAMETERS_HPP
#define QUORVENAL_RTC_RTCP_PARAMETERS_HPP

#include "FBS/rtpParameters_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace RTC
{
	// The RTCP settings of an RTP parameters set.
	class RtcpParameters
	{
	 public:
		RtcpParameters() = default;
		// Throws QuorvenalTypeError without a non-empty CNAME.
		explicit RtcpParameters(const FBS::RtpParameters::RtcpParameters* data);

	 public:
		flatbuffers::Offset<FBS::RtpParameters::RtcpParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 public:
		// Never empty once built from the channel.
		std::string cname;
		// RFC 5506.
		bool reducedSize{ true };
	};
} // namespace RTC

#endif
