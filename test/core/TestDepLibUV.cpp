/*
 * Checks the per-thread libuv loop of DepLibUV: what teardown does with a handle left open, and
 * that two threads get separate loops but agree on wall-clock time. ClassInit() must come before
 * GetLoop(), and after ClassDestroy() the loop pointer of the thread is null.
 */
#include "core/DepLibUV.hpp"
#include "core/Settings.hpp"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <thread>

TEST(DepLibUVTest, LeftoverHandleIsReportedAndFreed)
{
	DepLibUV::ClassInit();

	// Allocated the program's way; ClassDestroy() must close and free it (ASan checks the leak).
	auto* timer = static_cast<uv_timer_t*>(std::malloc(sizeof(uv_timer_t)));

	// Initialised but never started, hence active:0 in the expected line; libuv handles are
	// referenced by default, hence has_ref:1.
	ASSERT_EQ(uv_timer_init(DepLibUV::GetLoop(), timer), 0);

	testing::internal::CaptureStderr();
	DepLibUV::ClassDestroy();
	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_EQ(
	  err,
	  "DepLibUV::onWalk() | alive UV handle found (this shouldn't happen) [type:timer, active:0, "
	  "closing:0, has_ref:1]\n");
	EXPECT_EQ(DepLibUV::GetLoop(), nullptr);
}

TEST(DepLibUVTest, LoopAndTimeOriginPerThread)
{
	DepLibUV::ClassInit();

	uv_loop_t* mine = DepLibUV::GetLoop();
	uv_loop_t* other{ nullptr };
	uint64_t otherOffset{ 0 };

	std::thread thread(
	  [&other, &otherOffset]()
	  {
		  DepLibUV::ClassInit();
		  other       = DepLibUV::GetLoop();
		  otherOffset = DepLibUV::GetNtpOffsetMs();
		  DepLibUV::ClassDestroy();
	  });
	thread.join();

	EXPECT_NE(mine, nullptr);
	EXPECT_NE(other, nullptr);
	// The loop of the other thread is already gone, so its pointer is compared but must not be
	// dereferenced.
	EXPECT_NE(mine, other);

	// Wall clock in NTP ms = monotonic ms + origin: after 2026 and before 2100 in NTP seconds.
	const uint64_t ntpMs = DepLibUV::GetTimeMs() + DepLibUV::GetNtpOffsetMs();

	EXPECT_GT(ntpMs / 1000u, uint64_t{ 2208988800u } + 1767225600u);
	EXPECT_LT(ntpMs / 1000u, uint64_t{ 2208988800u } + 4102444800u);
	EXPECT_LE(otherOffset > DepLibUV::GetNtpOffsetMs() ? otherOffset - DepLibUV::GetNtpOffsetMs()
	                                                   : DepLibUV::GetNtpOffsetMs() - otherOffset,
	          5u);

	DepLibUV::RunLoop();
	DepLibUV::ClassDestroy();
}
