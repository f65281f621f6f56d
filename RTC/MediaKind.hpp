#ifndef QUORVENAL_RTC_MEDIA_KIND_HPP
#define QUORVENAL_RTC_MEDIA_KIND_HPP

#include <cstdint>

namespace RTC
{
	namespace Media
	{
		// The media kind of a producer or consumer, as the channel numbers it. Other values are
		// carried as given: such an object is neither audio nor video.
		enum class Kind : uint8_t
		{
			AUDIO = 0,
			VIDEO = 1
		};
	} // namespace Media
} // namespace RTC

#endif
