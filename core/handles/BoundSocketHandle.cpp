// Caches the local address of a bound libuv socket and gets or sets its kernel buffer sizes. The
// public size methods pick a libuv function and its name for error texts; two static helpers make
// the call and turn failures into exceptions. SetLocalAddress() gives up the handle through
// AbandonUvHandle() when the address cannot be read.
#define QV_CLASS "BoundSocketHandle"

#include "core/handles/BoundSocketHandle.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/IP.hpp"

uint32_t BoundSocketHandle::GetSendBufferSize() const
{
	return GetBufferSize(this->uvHandle, uv_send_buffer_size, "uv_send_buffer_size");
}

void BoundSocketHandle::SetSendBufferSize(uint32_t size)
{
	SetBufferSize(this->uvHandle, uv_send_buffer_size, "uv_send_buffer_size", size);
}

uint32_t BoundSocketHandle::GetRecvBufferSize() const
{
	return GetBufferSize(this->uvHandle, uv_recv_buffer_size, "uv_recv_buffer_size");
}

void BoundSocketHandle::SetRecvBufferSize(uint32_t size)
{
	SetBufferSize(this->uvHandle, uv_recv_buffer_size, "uv_recv_buffer_size", size);
}

void BoundSocketHandle::SetLocalAddress()
{
	auto* addr     = reinterpret_cast<struct sockaddr*>(&this->localAddr);
	int len        = sizeof(this->localAddr);
	const bool udp = this->uvHandle->type == UV_UDP;
	const int err  = udp ? uv_udp_getsockname(reinterpret_cast<uv_udp_t*>(this->uvHandle), addr, &len)
	                     : uv_tcp_getsockname(reinterpret_cast<uv_tcp_t*>(this->uvHandle), addr, &len);

	if (err != 0)
	{
		QV_ERROR(
		  "%s() failed: %s", udp ? "uv_udp_getsockname" : "uv_tcp_getsockname", uv_strerror(err));

		AbandonUvHandle();

		QV_THROW_ERROR("error setting local IP and port");
	}

	int family;

	Utils::IP::GetAddressInfo(addr, family, this->localIp, this->localPort);
}

void BoundSocketHandle::AbandonUvHandle()
{
	this->closed         = true;
	// Cleared before uv_close(), which completes on a later loop turn. The handle's memory must
	// stay valid until then, so it is left to the close callback.
	this->uvHandle->data = nullptr;

	uv_close(this->uvHandle, DepLibUV::FreeClosedHandle);
}

uint32_t BoundSocketHandle::GetBufferSize(uv_handle_t* handle, BufferSizeFn fn, const char* fnName)
{
	int size{ 0 };
	const int err = fn(handle, &size);

	if (err != 0)
	{
		QV_THROW_ERROR("%s() failed: %s", fnName, uv_strerror(err));
	}

	return static_cast<uint32_t>(size);
}

void BoundSocketHandle::SetBufferSize(
  uv_handle_t* handle, BufferSizeFn fn, const char* fnName, uint32_t size)
{
	// Sizes above 2^31 - 1 turn negative and fail the test below: 3000000000 becomes -1294967296.
	// 0 is refused because libuv would take it as a request to read the size.
	int value = static_cast<int>(size);

	if (value <= 0)
	{
		QV_THROW_TYPE_ERROR("invalid size: %d", value);
	}

	const int err = fn(handle, &value);

	if (err != 0)
	{
		QV_THROW_ERROR("%s() failed: %s", fnName, uv_strerror(err));
	}
}
