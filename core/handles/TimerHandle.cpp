// Wraps one libuv timer and passes its expiry to a listener. Start() stores the timeout and repeat
// values, and StartUvTimer() applies them, so Restart() without arguments can use them again.
// Start(), Stop() and Restart() throw on a closed timer or when libuv reports an error.
#define QV_CLASS "TimerHandle"

#include "core/handles/TimerHandle.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cstdlib>

namespace
{
	void onTimer(uv_timer_t* handle)
	{
		auto* timer = static_cast<TimerHandle*>(handle->data);

		// Null once the owner deleted the timer.
		if (timer)
		{
			timer->OnUvTimer();
		}
	}
} // namespace

TimerHandle::TimerHandle(TimerHandleInterface::Listener* timerListener) : listener(timerListener)
{
	this->uvHandle = static_cast<uv_timer_t*>(std::malloc(sizeof(uv_timer_t)));

	const int err = uv_timer_init(DepLibUV::GetLoop(), this->uvHandle);

	if (err != 0)
	{
		// A constructor that throws gets no destructor call, so the memory is freed here.
		std::free(this->uvHandle);
		this->uvHandle = nullptr;

		QV_THROW_ERROR("uv_timer_init() failed: %s", uv_strerror(err));
	}

	this->uvHandle->data = static_cast<void*>(this);
}

TimerHandle::~TimerHandle()
{
	if (!this->closed)
	{
		this->closed         = true;
		this->uvHandle->data = nullptr;

		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::FreeClosedHandle);
	}
}

void TimerHandle::Start(uint64_t timeoutMs, uint64_t repeatMs)
{
	if (this->closed)
	{
		QV_THROW_ERROR("closed");
	}

	this->timeout = timeoutMs;
	this->repeat  = repeatMs;

	int err{ 0 };

	if (const char* failedCall = StartUvTimer(err))
	{
		QV_THROW_ERROR("%s() failed: %s", failedCall, uv_strerror(err));
	}
}

void TimerHandle::Stop()
{
	if (this->closed)
	{
		QV_THROW_ERROR("closed");
	}

	const int err = uv_timer_stop(this->uvHandle);

	if (err != 0)
	{
		QV_THROW_ERROR("uv_timer_stop() failed: %s", uv_strerror(err));
	}
}

void TimerHandle::Restart(uint64_t timeoutMs, uint64_t repeatMs)
{
	Start(timeoutMs, repeatMs);
}

// If no values were ever given, both are 0 and the timer fires once, on the next loop iteration.
void TimerHandle::Restart()
{
	if (this->closed)
	{
		QV_THROW_ERROR("closed");
	}

	int err{ 0 };

	if (const char* failedCall = StartUvTimer(err))
	{
		QV_THROW_ERROR("%s() failed: %s", failedCall, uv_strerror(err));
	}
}

void TimerHandle::OnUvTimer()
{
	// The listener may delete this object: touch nothing after the call.
	this->listener->OnTimer(this);
}

const char* TimerHandle::StartUvTimer(int& err)
{
	if (IsActive())
	{
		err = uv_timer_stop(this->uvHandle);

		if (err != 0)
		{
			return "uv_timer_stop";
		}
	}

	// A timeout of 100 with a repeat of 20 fires after about 100, 120 and 140 ms and so on; a
	// repeat of 0 fires once.
	err = uv_timer_start(this->uvHandle, onTimer, this->timeout, this->repeat);

	return err != 0 ? "uv_timer_start" : nullptr;
}
