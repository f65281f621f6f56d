// Turns the optional delivery settings of a request into plain fields and back, with 0 standing
// for an absent limit inside the object and contradicting settings ending in a throw from the
// constructor.
#define QV_CLASS "RTC::SctpStreamParameters"

#include "RTC/SctpStreamParameters.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	SctpStreamParameters::SctpStreamParameters(const FBS::SctpParameters::SctpStreamParameters* data)
	{
		// Stream identifier 65535 is reserved for data channels.
		this->streamId = data->stream_id();

		if (this->streamId == 65535u)
		{
			QV_THROW_TYPE_ERROR("streamId must not be greater than 65534");
		}

		// Remembered apart from the value, because an omitted flag gives way to a limit while an
		// explicit true clashes with one.
		const bool orderedGiven = data->ordered().has_value();

		if (orderedGiven)
		{
			this->ordered = data->ordered().value();
		}

		// A given 0 is the same as none.
		this->maxPacketLifeTime = data->max_packet_life_time().value_or(0u);
		this->maxRetransmits    = data->max_retransmits().value_or(0u);

		if (this->maxPacketLifeTime != 0u && this->maxRetransmits != 0u)
		{
			QV_THROW_TYPE_ERROR("cannot provide both maxPacketLifeTime and maxRetransmits");
		}

		const bool partiallyReliable = this->maxPacketLifeTime != 0u || this->maxRetransmits != 0u;

		if (orderedGiven)
		{
			if (this->ordered && partiallyReliable)
			{
				QV_THROW_TYPE_ERROR("cannot be ordered with maxPacketLifeTime or maxRetransmits");
			}
		}
		else if (partiallyReliable)
		{
			// Omitted flag with maxRetransmits 3: the default true becomes false. Without a limit
			// the default stays.
			this->ordered = false;
		}
	}

	flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters>
	SctpStreamParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The 0 of an unset limit goes out as an absent field, not as a number.
		return FBS::SctpParameters::CreateSctpStreamParameters(
		  builder,
		  this->streamId,
		  this->ordered,
		  this->maxPacketLifeTime != 0u ? std::optional<uint16_t>(this->maxPacketLifeTime)
		                                : std::nullopt,
		  this->maxRetransmits != 0u ? std::optional<uint16_t>(this->maxRetransmits) : std::nullopt);
	}
} // namespace RTC
