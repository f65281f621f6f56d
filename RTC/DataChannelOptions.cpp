// Turns the request that creates a data producer or a data consumer into one options struct. Both
// constructors run the same template, so the two request types follow the same rules, and a bad
// request throws before the object exists.
#define QV_CLASS "RTC::DataChannelOptions"

#include "RTC/DataChannelOptions.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"

namespace RTC
{
	namespace
	{
		template <class Request> void Read(DataChannelOptions& options, const Request* data)
		{
			switch (data->type())
			{
			case FBS::DataProducer::Type::SCTP:
			{
				if (!data->sctp_stream_parameters())
				{
					QV_THROW_TYPE_ERROR("missing sctpStreamParameters");
				}

				options.sctpStreamParameters = RTC::SctpStreamParameters(data->sctp_stream_parameters());

				break;
			}

			case FBS::DataProducer::Type::DIRECT:
			{
				// The stream parameters keep their defaults here. The SCTP case sets no type
				// because SCTP is already the member's default.
				options.type = DataChannelOptions::Type::DIRECT;

				break;
			}

			default:
			{
				QV_THROW_TYPE_ERROR("invalid type %hhu", static_cast<uint8_t>(data->type()));
			}
			}

			if (data->label())
			{
				options.label = data->label()->str();
			}

			if (data->protocol())
			{
				options.protocol = data->protocol()->str();
			}

			options.paused = data->paused();
		}
	} // namespace

	DataChannelOptions::DataChannelOptions(const FBS::DataProducer::ProduceDataRequest* data)
	{
		Read(*this, data);
	}

	DataChannelOptions::DataChannelOptions(const FBS::DataConsumer::ConsumeDataRequest* data)
	{
		Read(*this, data);
	}
} // namespace RTC
