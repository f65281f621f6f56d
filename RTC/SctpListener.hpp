#ifndef QUORVENAL_RTC_SCTP_LISTENER_HPP
#define QUORVENAL_RTC_SCTP_LISTENER_HPP

#include "FBS/transport_generated.h"
#include "RTC/DataProducer.hpp"
#include "core/Utils/UnorderedDense.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>

namespace RTC
{
	// The table through which a transport finds the data producer of each SCTP message it
	// receives, by stream id. Data producers of type DIRECT are never in it.
	class SctpListener
	{
	 public:
		// Throws QuorvenalError, changing nothing, when the stream id is taken.
		void AddDataProducer(RTC::DataProducer* dataProducer);
		void RemoveDataProducer(RTC::DataProducer* dataProducer);
		// Null when no data producer has the stream.
		RTC::DataProducer* GetDataProducer(uint16_t streamId) const;
		flatbuffers::Offset<FBS::Transport::SctpListenerDump>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	 private:
		// The data producers are the transport's.
		Utils::UnorderedMap<uint16_t, RTC::DataProducer*> streamIdTable;
	};
} // namespace RTC

#endif
