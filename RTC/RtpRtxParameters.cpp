// Copies the SSRC of an encoding's RTX stream out of a FlatBuffers table and writes it back into a
// new one.
#define QV_CLASS "RTC::RtpRtxParameters"

#include "RTC/RtpRtxParameters.hpp"

namespace RTC
{
	RtpRtxParameters::RtpRtxParameters(const FBS::RtpParameters::RtpRtxParameters* data)
	    : ssrc(data->ssrc())
	{
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpRtxParameters>
	RtpRtxParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::RtpParameters::CreateRtpRtxParameters(builder, this->ssrc);
	}
} // namespace RTC
