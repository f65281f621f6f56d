// Copies a codec feedback entry out of its FlatBuffers form into strings of its own, and writes it
// back.
#define QV_CLASS "RTC::RtcpFeedback"

#include "RTC/RtcpFeedback.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	RtcpFeedback::RtcpFeedback(const FBS::RtpParameters::RtcpFeedback* data)
	{
		if (!data->type())
		{
			QV_THROW_TYPE_ERROR("missing rtcpFeedback.type");
		}

		this->type = data->type()->str();

		if (data->parameter())
		{
			this->parameter = data->parameter()->str();
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>
	RtcpFeedback::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Empty text goes out as an absent field, so {"nack", ""} is written with a type alone.
		return FBS::RtpParameters::CreateRtcpFeedbackDirect(
		  builder, this->type.c_str(), this->parameter.empty() ? nullptr : this->parameter.c_str());
	}
} // namespace RTC
