#define QV_CLASS "UdpSocketHandle"

#include "core/handles/UdpSocketHandle.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
	constexpr size_t kReadBufferSize{ UdpSocketHandle::kReadSliceSize *
		                                UdpSocketHandle::kReadSlices };

	// Shared by every UDP socket of the thread: a datagram is consumed during its receive
	// callback. Allocated with the thread's first socket.
	thread_local std::unique_ptr<uint8_t[]> readBuffer;

	// A queued send and the copy of the datagram it owns.
	struct UvSendData
	{
		uv_udp_send_t req;
		UdpSocketHandle::onSendCallback* cb;
		size_t len;
		uint8_t store[1];
	};

	void onAlloc(uv_handle_t* handle, size_t /*suggestedSize*/, uv_buf_t* buf)
	{
		auto* socket = static_cast<UdpSocketHandle*>(handle->data);

		if (socket)
		{
			socket->OnUvRecvAlloc(buf);
		}
		else
		{
			buf->base = nullptr;
			buf->len  = 0;
		}
	}

	void onRecv(
	  uv_udp_t* handle,
	  ssize_t nread,
	  const uv_buf_t* buf,
	  const struct sockaddr* addr,
	  unsigned int flags)
	{
		auto* socket = static_cast<UdpSocketHandle*>(handle->data);

		// Null once the socket is closing.
		if (socket)
		{
			socket->OnUvRecv(nread, buf, addr, flags);
		}
	}

	void onSend(uv_udp_send_t* req, int status)
	{
		auto* sendData = reinterpret_cast<UvSendData*>(req);
		auto* socket   = static_cast<UdpSocketHandle*>(req->handle->data);
		auto* cb       = sendData->cb;

		// A socket closed meanwhile (its pending sends complete as cancelled) only frees.
		if (socket)
		{
			socket->OnUvSent(sendData->len);

			// The callback may delete the socket.
			SendCallback::Done(cb, status == 0);
		}
		else
		{
			SendCallback::Release(cb);
		}

		std::free(sendData);
	}

	void callOnce(UdpSocketHandle::onSendCallback* cb, bool sent)
	{
		SendCallback::Done(cb, sent);
	}
} // namespace

UdpSocketHandle::UdpSocketHandle(uv_udp_t* boundHandle)
    : BoundSocketHandle(reinterpret_cast<uv_handle_t*>(boundHandle))
{
	this->uvHandle->data = static_cast<void*>(this);

	const int err = uv_udp_recv_start(GetUvUdpHandle(), onAlloc, onRecv);

	if (err != 0)
	{
		AbandonUvHandle();

		QV_THROW_ERROR("uv_udp_recv_start() failed: %s", uv_strerror(err));
	}

	SetLocalAddress();
}

UdpSocketHandle::~UdpSocketHandle()
{
	InternalClose();
}

void UdpSocketHandle::Send(
  const uint8_t* data, size_t len, const struct sockaddr* addr, onSendCallback* cb)
{
	if (this->closed || len == 0)
	{
		callOnce(cb, false);

		return;
	}

	uv_buf_t buffer = uv_buf_init(
	  reinterpret_cast<char*>(const_cast<uint8_t*>(data)), static_cast<unsigned int>(len));

	const int sent = uv_udp_try_send(GetUvUdpHandle(), &buffer, 1, addr);

	if (sent >= 0)
	{
		this->sentBytes += static_cast<uint64_t>(sent);

		callOnce(cb, static_cast<size_t>(sent) == len);

		return;
	}

	// Only a full socket buffer (or earlier sends still queued, which libuv reports as EAGAIN)
	// is worth a queued copy; a datagram the kernel refuses (EMSGSIZE, EINVAL, EAFNOSUPPORT...)
	// would be refused again.
	if (sent != UV_EAGAIN && sent != UV_ENOBUFS)
	{
		callOnce(cb, false);

		return;
	}

	if (this->queuedSendBytes + len > kMaxQueuedSendBytes)
	{
		callOnce(cb, false);

		return;
	}

	auto* sendData = static_cast<UvSendData*>(std::malloc(offsetof(UvSendData, store) + len));

	std::memcpy(sendData->store, data, len);
	sendData->cb  = cb;
	sendData->len = len;

	buffer = uv_buf_init(reinterpret_cast<char*>(sendData->store), static_cast<unsigned int>(len));

	const int err = uv_udp_send(&sendData->req, GetUvUdpHandle(), &buffer, 1, addr, onSend);

	if (err != 0)
	{
		std::free(sendData);

		callOnce(cb, false);

		return;
	}

	this->sentBytes += len;
	this->queuedSendBytes += len;
}

void UdpSocketHandle::OnUvRecvAlloc(uv_buf_t* buf)
{
	if (!readBuffer)
	{
		readBuffer = std::make_unique<uint8_t[]>(kReadBufferSize);
	}

	// All of it: libuv slices it in kReadSliceSize pieces and fills one per datagram.
	buf->base = reinterpret_cast<char*>(readBuffer.get());
	buf->len  = kReadBufferSize;
}

void UdpSocketHandle::OnTruncatedDatagram()
{
	QV_ERROR("received datagram was truncated due to insufficient buffer, ignoring it");
}

void UdpSocketHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	// Late callbacks (the rest of a batch, cancelled sends) find no object.
	this->uvHandle->data = nullptr;

	const int err = uv_udp_recv_stop(GetUvUdpHandle());

	if (err != 0)
	{
		QV_ABORT("uv_udp_recv_stop() failed: %s", uv_strerror(err));
	}

	uv_close(this->uvHandle, DepLibUV::FreeClosedHandle);
}
