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

	static uint64_t NowMs()
	{
		return uv_hrtime() / 1000000u;
	}
};

#endif
