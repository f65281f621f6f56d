#ifndef QUORVENAL_RTC_SCTP_STREAM_PARAMETERS_HPP
#define QUORVENAL_RTC_SCTP_STREAM_PARAMETERS_HPP

#include "FBS/sctpParameters_generated.h"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>

namespace RTC
{
	// The SCTP stream of a data producer or data consumer and how its messages are delivered:
	// at most one partial-reliability limit (RFC 3758), and never ordered with one.
	class SctpStreamParameters
	{
	 public:
		SctpStreamParameters() = default;
		// Throws QuorvenalTypeError on a stream id of 65535 or contradicting delivery options.
		explicit SctpStreamParameters(const FBS::SctpParameters::SctpStreamParameters* data);

	 public:
		flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		uint16_t GetStreamId() const
		{
			return this->streamId;
		}
		bool GetOrdered() const
		{
			return this->ordered;
		}
		// Milliseconds, 0 for no lifetime limit.
		uint16_t GetMaxPacketLifeTime() const
		{
			return this->maxPacketLifeTime;
		}
		// 0 for no retransmission limit.
		uint16_t GetMaxRetransmits() const
		{
			return this->maxRetransmits;
		}

	 private:
		uint16_t streamId{ 0u };
		bool ordered{ true };
		uint16_t maxPacketLifeTime{ 0u };
		uint16_t maxRetransmits{ 0u };
	};
} // namespace RTC

#endif
