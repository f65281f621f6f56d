#ifndef QUORVENAL_RTC_CONSUMER_TYPES_HPP
#define QUORVENAL_RTC_CONSUMER_TYPES_HPP

#include <cstdint>

namespace RTC
{
	namespace ConsumerTypes
	{
		// A spatial and a temporal layer index; -1 is none.
		struct VideoLayers
		{
			int16_t spatial{ -1 };
			int16_t temporal{ -1 };

			bool operator==(const VideoLayers& other) const = default;
		};
	} // namespace ConsumerTypes
} // namespace RTC

#endif
