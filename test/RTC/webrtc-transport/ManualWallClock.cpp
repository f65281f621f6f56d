#include "test/RTC/webrtc-transport/ManualWallClock.hpp"
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>

namespace
{
	std::atomic<ManualWallClock*> activeClock{ nullptr };

	int64_t RealNowUs()
	{
		struct timespec now
		{
		};

		clock_gettime(CLOCK_REALTIME, &now);

		return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
	}
} // namespace

// Takes the place of the C library's function for the whole test program (the program's own
// definition wins the dynamic symbol lookup of libssl); the real clock when no ManualWallClock
// lives.
extern "C" int gettimeofday(struct timeval* tv, void* /*tz*/) noexcept
{
	auto* clock         = activeClock.load();
	const int64_t nowUs = clock ? clock->NowUs() : RealNowUs();

	// Declared non-null by the C library.
	tv->tv_sec  = static_cast<time_t>(nowUs / 1000000);
	tv->tv_usec = static_cast<suseconds_t>(nowUs % 1000000);

	return 0;
}

ManualWallClock::ManualWallClock(ManualShared& shared_)
    : shared(shared_), startUs(RealNowUs()), startSharedMs(shared_.GetTimeMs())
{
	ManualWallClock* expected = nullptr;

	if (!activeClock.compare_exchange_strong(expected, this))
	{
		std::abort();
	}
}

ManualWallClock::~ManualWallClock()
{
	activeClock.store(nullptr);
}

void ManualWallClock::ShiftMs(int64_t ms)
{
	this->shiftUs += ms * 1000;
}

int64_t ManualWallClock::NowUs()
{
	return this->startUs +
	       static_cast<int64_t>(this->shared.GetTimeMs() - this->startSharedMs) * 1000 +
	       this->shiftUs;
}
