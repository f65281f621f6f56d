#ifndef QUORVENAL_WEBRTC_SYSTEM_WRAPPERS_CLOCK_HPP
#define QUORVENAL_WEBRTC_SYSTEM_WRAPPERS_CLOCK_HPP

#include "webrtc/api/units/TimePoint.hpp"
#include <cstdint>

// The clock of the estimation code. Each thread reads one source: by default the monotonic
// high-resolution clock that the worker's Shared services read, so that both agree; tests
// install a manual source to drive the worker's objects and the estimators with one clock.
namespace webrtc
{
	class ClockSourceInterface
	{
	 public:
		virtual ~ClockSourceInterface() = default;

		// Monotonic nanoseconds.
		virtual uint64_t GetTimeNs() = 0;
	};

	namespace clock
	{
		// Installs this thread's source (not owned; null restores the default) and returns the
		// one it replaces.
		ClockSourceInterface* SetThreadSource(ClockSourceInterface* source);

		uint64_t TimeNanos();

		inline int64_t TimeMillis()
		{
			return static_cast<int64_t>(TimeNanos() / 1000000u);
		}

		// The time points of the estimation code carry millisecond resolution.
		inline TimePoint CurrentTime()
		{
			return TimePoint::Millis(TimeMillis());
		}
	} // namespace clock
} // namespace webrtc

#endif
