// Creates, runs and tears down one libuv loop per thread, and fixes the offset that turns
// monotonic time into NTP time. ClassInit() must come first, as RunLoop() asserts that the loop
// exists. RunLoop() blocks until nothing active is left, and ClassDestroy() then closes leftover
// handles and frees the loop.
#define QV_CLASS "DepLibUV"

#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include <cstdlib>

namespace
{
	// Seconds between the NTP epoch (1900) and the Unix epoch (1970).
	constexpr uint64_t kNtpEpochOffsetSeconds{ 2208988800u };
} // namespace

// File-static rather than in the anonymous namespace: log lines name the function "onWalk".
static void onWalk(uv_handle_t* handle, void* /*arg*/)
{
	QV_ERROR(
	  "alive UV handle found (this shouldn't happen) [type:%s, active:%d, closing:%d, has_ref:%d]",
	  uv_handle_type_name(handle->type),
	  uv_is_active(handle) != 0,
	  uv_is_closing(handle) != 0,
	  uv_has_ref(handle) != 0);

	// libuv allows one uv_close() per handle, and a closing one already has its callback pending.
	if (!uv_is_closing(handle))
	{
		uv_close(handle, DepLibUV::FreeClosedHandle);
	}
}

void DepLibUV::ClassInit()
{
	DepLibUV::loop = static_cast<uv_loop_t*>(std::malloc(sizeof(uv_loop_t)));

	if (!DepLibUV::loop || uv_loop_init(DepLibUV::loop) != 0)
	{
		QV_ABORT("libuv loop initialization failed");
	}

	uv_timeval64_t now;

	if (uv_gettimeofday(&now) != 0)
	{
		QV_ABORT("uv_gettimeofday() failed");
	}

	const uint64_t monotonicMs = uv_hrtime() / 1000000u;

	// At Unix second 1 with the monotonic clock at 400 ms, this gives 2208988801000 - 400 =
	// 2208988800600.
	DepLibUV::ntpOffsetMs =
	  (static_cast<uint64_t>(now.tv_sec) + kNtpEpochOffsetSeconds) * 1000u +
	  static_cast<uint64_t>(now.tv_usec) / 1000u - monotonicMs;
}

void DepLibUV::ClassDestroy()
{
	if (!DepLibUV::loop)
	{
		return;
	}

	uv_stop(DepLibUV::loop);
	uv_walk(DepLibUV::loop, onWalk, nullptr);

	int err;

	// Close callbacks run only inside uv_run(), so the loop stays busy until they have had their
	// turn.
	while ((err = uv_loop_close(DepLibUV::loop)) == UV_EBUSY)
	{
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
	}

	if (err != 0)
	{
		QV_ERROR("failed to close libuv loop: %s", uv_err_name(err));
	}

	std::free(DepLibUV::loop);
	DepLibUV::loop = nullptr;
}

void DepLibUV::PrintVersion()
{
	QV_DEBUG_TAG(info, "libuv version: \"%s\"", uv_version_string());
}

void DepLibUV::RunLoop()
{
	QV_ASSERT(DepLibUV::loop != nullptr, "loop unset");

	const int ret = uv_run(DepLibUV::loop, UV_RUN_DEFAULT);

	// Nonzero means uv_stop() ended the run with handles or requests still active.
	QV_ASSERT(ret == 0, "uv_run() returned %s", uv_err_name(ret));
}

void DepLibUV::FreeClosedHandle(uv_handle_t* handle)
{
	std::free(handle);
}
