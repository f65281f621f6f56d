#ifndef QUORVENAL_TIMER_HANDLE_INTERFACE_HPP
#define QUORVENAL_TIMER_HANDLE_INTERFACE_HPP

#include <cstdint>

// A one-shot or repeating timer. Obtained from SharedInterface::CreateTimer() and owned by
// whoever asked for it; deleting it stops it for good (the listener is never called again).
class TimerHandleInterface
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		// The listener may stop, restart or delete the timer from inside this call.
		virtual void OnTimer(TimerHandleInterface* timer) = 0;
	};

public:
	virtual ~TimerHandleInterface() = default;

public:
	virtual void Start(uint64_t timeout, uint64_t repeat = 0) = 0;
	virtual void Stop()                                       = 0;
	virtual void Restart(uint64_t timeout, uint64_t repeat)   = 0;
	virtual void Restart()                                    = 0;
	virtual uint64_t GetTimeout() const                       = 0;
	virtual uint64_t GetRepeat() const                        = 0;
	virtual bool IsActive() const                             = 0;
};

#endif
