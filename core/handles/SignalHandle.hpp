#ifndef QUORVENAL_SIGNAL_HANDLE_HPP
#define QUORVENAL_SIGNAL_HANDLE_HPP

#include <string>
#include <uv.h>
#include <vector>

// Watches process signals on this thread's loop, one libuv signal handle per signal added.
class SignalHandle
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		virtual void OnSignal(SignalHandle* signalsHandler, int signum) = 0;
	};

public:
	explicit SignalHandle(Listener* signalListener);
	~SignalHandle();

	SignalHandle(const SignalHandle&)            = delete;
	SignalHandle& operator=(const SignalHandle&) = delete;

public:
	// `name` only serves the error texts.
	void AddSignal(int signum, const std::string& name);

	// Called from the libuv callback.
	void OnUvSignal(int signum);

private:
	Listener* listener{ nullptr };
	std::vector<uv_signal_t*> uvHandles;
	bool closed{ false };
};

#endif
