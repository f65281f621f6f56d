/*
 * Checks that webrtc::clock follows DepLibUV's time by default, and a ManualShared's time on the
 * current thread while a SharedClockSource is alive.
 */
#include "core/DepLibUV.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "webrtc/system_wrappers/Clock.hpp"
#include <gtest/gtest.h>
#include <thread>

TEST(Clock, DefaultsToTheMonotonicClockOfShared)
{
	const uint64_t before = DepLibUV::GetTimeMs();
	const int64_t now     = webrtc::clock::TimeMillis();
	const uint64_t after  = DepLibUV::GetTimeMs();

	// The two DepLibUV readings bracket the call, so the check holds however slowly the test runs.
	EXPECT_GE(now, static_cast<int64_t>(before));
	EXPECT_LE(now, static_cast<int64_t>(after));
}

TEST(Clock, ManualSourceDrivesThisThreadOnly)
{
	ManualShared shared(5000u);

	{
		// Lives only to the end of this block; the last check needs it destroyed.
		const SharedClockSource source(&shared);

		EXPECT_EQ(webrtc::clock::TimeMillis(), 5000);

		shared.AdvanceTimeMs(1234u);

		EXPECT_EQ(webrtc::clock::TimeMillis(), 6234);
		EXPECT_EQ(webrtc::clock::CurrentTime(), webrtc::TimePoint::Millis(6234));

		// Another thread still reads the real clock.
		int64_t other{ 0 };

		std::thread([&other]() { other = webrtc::clock::TimeMillis(); }).join();

		EXPECT_GE(other, static_cast<int64_t>(DepLibUV::GetTimeMs()) - 1000);
	}

	// Removing the source restores the default.
	EXPECT_NE(webrtc::clock::TimeMillis(), 6234);
}
