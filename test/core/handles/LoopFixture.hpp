#ifndef QUORVENAL_TEST_LOOP_FIXTURE_HPP
#define QUORVENAL_TEST_LOOP_FIXTURE_HPP

#include "core/DepLibUV.hpp"
#include <gtest/gtest.h>

// Gives each test this thread's real libuv loop.
class LoopFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		DepLibUV::ClassInit();
	}

	void TearDown() override
	{
		// Let closing handles finish so ClassDestroy finds none alive.
		uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
		DepLibUV::ClassDestroy();
	}

	static void RunLoop()
	{
		uv_run(DepLibUV::GetLoop(), UV_RUN_DEFAULT);
	}

	// The loop's time, by which libuv schedules timers: intervals measured with it are never
	// shorter than the timeouts, however late the callbacks run.
	static uint64_t NowMs()
	{
		return uv_now(DepLibUV::GetLoop());
	}
};

#endif
