#ifndef QUORVENAL_TEST_MANUAL_WALL_CLOCK_HPP
#define QUORVENAL_TEST_MANUAL_WALL_CLOCK_HPP

#include "test/RTC/RTP/ManualShared.hpp"
#include <cstdint>

// OpenSSL times its DTLS retransmissions with gettimeofday(). While a ManualWallClock lives, the
// test program's gettimeofday() (ManualWallClock.cpp) stands still at the wall time of its
// creation and moves only with the ManualShared clock, so that OpenSSL's timers and the worker's
// manual timers agree. ShiftMs() moves the wall clock alone (a clock step). One at a time.
class ManualWallClock
{
 public:
	explicit ManualWallClock(ManualShared& shared);
	~ManualWallClock();

	ManualWallClock(const ManualWallClock&)            = delete;
	ManualWallClock& operator=(const ManualWallClock&) = delete;

 public:
	void ShiftMs(int64_t ms);
	// Microseconds since the epoch, as gettimeofday() gives them now.
	int64_t NowUs();

 private:
	ManualShared& shared;
	int64_t startUs;
	uint64_t startSharedMs;
	int64_t shiftUs{ 0 };
};

#endif
