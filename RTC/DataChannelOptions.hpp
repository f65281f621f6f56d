#ifndef QUORVENAL_RTC_DATA_CHANNEL_OPTIONS_HPP
#define QUORVENAL_RTC_DATA_CHANNEL_OPTIONS_HPP

#include "FBS/dataConsumer_generated.h"
#include "FBS/dataProducer_generated.h"
#include "RTC/SctpStreamParameters.hpp"
#include <cstdint>
#include <string>

namespace RTC
{
	// What a data producer and a data consumer read alike from the request that creates them.
	struct DataChannelOptions
	{
		enum class Type : uint8_t
		{
			SCTP   = 0,
			DIRECT = 1
		};

		// Both throw QuorvenalTypeError on an unknown type, on type SCTP without stream
		// parameters and on invalid stream parameters.
		explicit DataChannelOptions(const FBS::DataProducer::ProduceDataRequest* data);
		explicit DataChannelOptions(const FBS::DataConsumer::ConsumeDataRequest* data);

		Type type{ Type::SCTP };
		// Stream 0, ordered, for type DIRECT.
		RTC::SctpStreamParameters sctpStreamParameters;
		std::string label;
		std::string protocol;
		// At creation.
		bool paused{ false };
	};
} // namespace RTC

#endif
