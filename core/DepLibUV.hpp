#ifndef QUORVENAL_DEP_LIBUV_HPP
#define QUORVENAL_DEP_LIBUV_HPP

#include <cstdint>
#include <uv.h>

// This thread's libuv loop and time origin. Every libuv handle of the program is allocated one by
// one with std::malloc and freed with std::free in its close callback; ClassDestroy() frees the
// handles still alive the same way.
class DepLibUV
{
public:
	static void ClassInit();
	static void ClassDestroy();
	static void PrintVersion();
	static void RunLoop();

	// The close callback of every handle.
	static void FreeClosedHandle(uv_handle_t* handle);

	static uv_loop_t* GetLoop()
	{
		return DepLibUV::loop;
	}

	// Monotonic high-resolution clock.
	static uint64_t GetTimeNs()
	{
		return uv_hrtime();
	}

	static uint64_t GetTimeUs()
	{
		return uv_hrtime() / 1000u;
	}

	static uint64_t GetTimeMs()
	{
		return uv_hrtime() / 1000000u;
	}

	// Wall-clock ms since the NTP epoch minus monotonic ms, fixed by ClassInit().
	static uint64_t GetNtpOffsetMs()
	{
		return DepLibUV::ntpOffsetMs;
	}

public:
	inline static thread_local uv_loop_t* loop{ nullptr };
	inline static thread_local uint64_t ntpOffsetMs{ 0u };
};

#endif
