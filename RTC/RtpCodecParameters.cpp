// Builds one codec of an RTP parameters set from its FlatBuffers form and writes it back. The
// constructor runs CheckCodec last, because that check reads both the parsed subtype and the
// codec's parameters.
#define QV_CLASS "RTC::RtpCodecParameters"

#include "RTC/RtpCodecParameters.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	RtpCodecParameters::RtpCodecParameters(const FBS::RtpParameters::RtpCodecParameters* data)
	{
		if (!data->mime_type())
		{
			QV_THROW_TYPE_ERROR("missing mimeType");
		}

		this->mimeType.SetMimeType(data->mime_type()->string_view());

		this->payloadType = data->payload_type();
		this->clockRate   = data->clock_rate();

		// When the field is absent, the member's default of 1 channel stands.
		if (data->channels().has_value())
		{
			this->channels = data->channels().value();
		}

		this->parameters.Set(data->parameters());

		if (const auto* feedbacks = data->rtcp_feedback())
		{
			this->rtcpFeedback.reserve(feedbacks->size());

			for (const auto* feedback : *feedbacks)
			{
				this->rtcpFeedback.emplace_back(feedback);
			}
		}

		CheckCodec();
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>
	RtpCodecParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// FlatBuffers can't build one table inside another, so the parameters and feedback entries
		// are finished before the codec's own table begins.
		const auto parametersOffset = this->parameters.FillBuffer(builder);
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> rtcpFeedbackOffsets;

		rtcpFeedbackOffsets.reserve(this->rtcpFeedback.size());

		for (const auto& feedback : this->rtcpFeedback)
		{
			rtcpFeedbackOffsets.emplace_back(feedback.FillBuffer(builder));
		}

		// Channels travel only when above 1: a stereo codec writes 2, while a mono one writes
		// nothing and reads back as 1.
		return FBS::RtpParameters::CreateRtpCodecParametersDirect(
		  builder,
		  this->mimeType.ToString().c_str(),
		  this->payloadType,
		  this->clockRate,
		  this->channels > 1u ? std::optional<uint8_t>(this->channels) : std::nullopt,
		  &parametersOffset,
		  &rtcpFeedbackOffsets);
	}

	void RtpCodecParameters::CheckCodec()
	{
		// RFC 4588: an RTX codec names the payload type it repairs.
		if (
		  this->mimeType.GetSubtype() == RtpCodecMimeType::Subtype::RTX &&
		  !this->parameters.HasPositiveInteger("apt"))
		{
			QV_THROW_TYPE_ERROR("missing apt parameter in RTX codec");
		}
	}
} // namespace RTC
