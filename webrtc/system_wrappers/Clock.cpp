/*
 * Keeps an optional clock source for each thread and reads nanoseconds from it, falling back to
 * the libuv wrapper's clock where none is installed.
 */
#include "webrtc/system_wrappers/Clock.hpp"
#include "core/DepLibUV.hpp"

namespace
{
	thread_local webrtc::ClockSourceInterface* threadSource{ nullptr };
} // namespace

namespace webrtc
{
	namespace clock
	{
		ClockSourceInterface* SetThreadSource(ClockSourceInterface* source)
		{
			auto* previous = threadSource;

			threadSource = source;

			return previous;
		}

		uint64_t TimeNanos()
		{
			return threadSource ? threadSource->GetTimeNs() : DepLibUV::GetTimeNs();
		}
	} // namespace clock
} // namespace webrtc
