// Relays process signals from libuv to a listener. AddSignal() allocates one libuv handle per
// signal and points its data field at the object; onSignal() follows that pointer to OnUvSignal().
// The destructor clears the pointer and closes the handles, whose memory outlives the object until
// the close callback runs.
#define QV_CLASS "SignalHandle"

#include "core/handles/SignalHandle.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cstdlib>

namespace
{
	void onSignal(uv_signal_t* handle, int signum)
	{
		auto* signalHandle = static_cast<SignalHandle*>(handle->data);

		// Null once the owner deleted the SignalHandle.
		if (signalHandle)
		{
			signalHandle->OnUvSignal(signum);
		}
	}
} // namespace

SignalHandle::SignalHandle(Listener* signalListener) : listener(signalListener)
{
}

SignalHandle::~SignalHandle()
{
	if (!this->closed)
	{
		this->closed = true;

		for (auto* uvHandle : this->uvHandles)
		{
			uvHandle->data = nullptr;

			uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), DepLibUV::FreeClosedHandle);
		}
	}

	this->uvHandles.clear();
}

void SignalHandle::AddSignal(int signum, const std::string& name)
{
	if (this->closed)
	{
		QV_THROW_ERROR("closed");
	}

	auto* uvHandle = static_cast<uv_signal_t*>(std::malloc(sizeof(uv_signal_t)));

	int err = uv_signal_init(DepLibUV::GetLoop(), uvHandle);

	if (err != 0)
	{
		// Plain free() is only right here, because init failed; once it has succeeded, the loop
		// knows the handle and uv_close() must come first.
		std::free(uvHandle);

		QV_THROW_ERROR("uv_signal_init() failed for signal %s: %s", name.c_str(), uv_strerror(err));
	}

	uvHandle->data = static_cast<void*>(this);

	err = uv_signal_start(uvHandle, onSignal, signum);

	if (err != 0)
	{
		uvHandle->data = nullptr;

		uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), DepLibUV::FreeClosedHandle);

		QV_THROW_ERROR("uv_signal_start() failed for signal %s: %s", name.c_str(), uv_strerror(err));
	}

	// Stored only once started, so the destructor never closes a handle that the failure path
	// above has already closed.
	this->uvHandles.push_back(uvHandle);
}

void SignalHandle::OnUvSignal(int signum)
{
	// The listener may delete this object: touch nothing after the call.
	this->listener->OnSignal(this, signum);
}
