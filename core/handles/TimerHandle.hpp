#ifndef QUORVENAL_TIMER_HANDLE_HPP
#define QUORVENAL_TIMER_HANDLE_HPP

#include "core/handles/TimerHandleInterface.hpp"
#include <uv.h>

// A libuv timer on this thread's loop. Deleting it from inside its own OnTimer() is safe: the
// libuv handle outlives the object until its close callback frees it.
class TimerHandle : public TimerHandleInterface
{
public:
	explicit TimerHandle(TimerHandleInterface::Listener* timerListener);
	~TimerHandle() override;

	TimerHandle(const TimerHandle&)            = delete;
	TimerHandle& operator=(const TimerHandle&) = delete;

public:
	void Start(uint64_t timeoutMs, uint64_t repeatMs = 0) override;
	void Stop() override;
	void Restart(uint64_t timeoutMs, uint64_t repeatMs) override;
	void Restart() override;

	uint64_t GetTimeout() const override
	{
		return this->timeout;
	}

	uint64_t GetRepeat() const override
	{
		return this->repeat;
	}

	bool IsActive() const override
	{
		return uv_is_active(reinterpret_cast<const uv_handle_t*>(this->uvHandle)) != 0;
	}

	// Called from the libuv callback.
	void OnUvTimer();

private:
	// (Re)starts the libuv timer with the stored values; on failure returns the name of the
	// libuv call that failed and sets `err`.
	const char* StartUvTimer(int& err);

private:
	TimerHandleInterface::Listener* listener{ nullptr };
	uv_timer_t* uvHandle{ nullptr };
	bool closed{ false };
	uint64_t timeout{ 0u };
	uint64_t repeat{ 0u };
};

#endif
