// Converts one header extension between its FlatBuffers form, where kinds count from 0, and the
// enum, which counts from 1. The constructor refuses a uri beyond the enum and an id of 0 by
// throwing.
#define QV_CLASS "RTC::RtpHeaderExtensionParameters"

#include "RTC/RtpHeaderExtensionParameters.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	namespace
	{
		// The channel numbers the kinds from 0: uri v is kind v + 1.
		constexpr uint8_t MaxUri{ static_cast<uint8_t>(RtpHeaderExtensionType::PACKET_ID) - 1u };
	} // namespace

	RtpHeaderExtensionParameters::RtpHeaderExtensionParameters(
	  const FBS::RtpParameters::RtpHeaderExtensionParameters* data)
	{
		const auto uri = static_cast<uint8_t>(data->uri());

		// The value is unsigned, so an upper bound is enough. With PACKET_ID at 12 the limit is
		// 11, and 11 + 1 gives 12 again; a kind added after PACKET_ID would be refused until
		// MaxUri follows it.
		if (uri > MaxUri)
		{
			QV_THROW_TYPE_ERROR("unknown uri %hhu", uri);
		}

		this->type = static_cast<RtpHeaderExtensionType>(uri + 1u);
		this->id   = data->id();

		if (this->id == 0u)
		{
			QV_THROW_TYPE_ERROR("invalid id 0");
		}

		this->encrypt = data->encrypt();
		this->parameters.Set(data->parameters());
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>
	RtpHeaderExtensionParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto parametersOffset = this->parameters.FillBuffer(builder);

		return FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(
		  builder,
		  static_cast<FBS::RtpParameters::RtpHeaderExtensionUri>(static_cast<uint8_t>(this->type) - 1u),
		  this->id,
		  this->encrypt,
		  &parametersOffset);
	}
} // namespace RTC
