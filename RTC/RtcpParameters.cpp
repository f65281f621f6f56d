// Reads the CNAME and the reduced-size flag from their FlatBuffers form and writes both back.
#define QV_CLASS "RTC::RtcpParameters"

#include "RTC/RtcpParameters.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	RtcpParameters::RtcpParameters(const FBS::RtpParameters::RtcpParameters* data)
	{
		if (!data->cname())
		{
			QV_THROW_TYPE_ERROR("missing cname");
		}

		// A string that is present but empty is not null, so it passes the test above and needs
		// its own.
		if (data->cname()->size() == 0u)
		{
			QV_THROW_TYPE_ERROR("empty cname");
		}

		this->cname       = data->cname()->str();
		this->reducedSize = data->reduced_size();
	}

	flatbuffers::Offset<FBS::RtpParameters::RtcpParameters>
	RtcpParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::RtpParameters::CreateRtcpParametersDirect(
		  builder, this->cname.c_str(), this->reducedSize);
	}
} // namespace RTC
