// Wraps a file descriptor in a libuv pipe that reads into one buffer or writes, queueing what the
// pipe can't take at once. Callbacks reach the object through the handle's data pointer, which
// Close() clears, so later ones find null. The handle is allocated apart from the object and can
// outlive it, as uv_close() completes on a later loop turn. A failed read or write sets a flag,
// calls Close() and then tells the subclass, in that order, because the flags decide how Close()
// ends the pipe.
#define QV_CLASS "UnixStreamSocketHandle"

#include "core/handles/UnixStreamSocketHandle.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <cstdlib>
#include <cstring>

namespace
{
	// A queued write and the bytes it owns.
	struct UvWriteData
	{
		// Must stay the first member: onWrite() casts the request pointer back to the whole block.
		uv_write_t req;
		// Start of a variable-length tail that Write() sizes to the pending bytes.
		uint8_t store[1];
	};

	void onAlloc(uv_handle_t* handle, size_t suggestedSize, uv_buf_t* buf)
	{
		auto* socket = static_cast<UnixStreamSocketHandle*>(handle->data);

		if (socket)
		{
			socket->OnUvReadAlloc(suggestedSize, buf);
		}
		else
		{
			buf->base = nullptr;
			buf->len  = 0;
		}
	}

	void onRead(uv_stream_t* handle, ssize_t nread, const uv_buf_t* buf)
	{
		auto* socket = static_cast<UnixStreamSocketHandle*>(handle->data);

		if (socket)
		{
			socket->OnUvRead(nread, buf);
		}
	}

	void onWrite(uv_write_t* req, int status)
	{
		auto* writeData = reinterpret_cast<UvWriteData*>(req);
		auto* socket    = static_cast<UnixStreamSocketHandle*>(req->handle->data);

		// A socket closed meanwhile only frees the request.
		if (socket && status != 0)
		{
			socket->OnUvWriteError(status);
		}

		std::free(writeData);
	}

	void onShutdown(uv_shutdown_t* req, int /*status*/)
	{
		// Taken before the request is freed, since the pointer lives in it.
		auto* handle = reinterpret_cast<uv_handle_t*>(req->handle);

		std::free(req);

		// Closed whatever the status, unless whoever cancelled the shutdown (the loop's teardown
		// closing leftover handles) closes it already.
		if (!uv_is_closing(handle))
		{
			uv_close(handle, DepLibUV::FreeClosedHandle);
		}
	}
} // namespace

UnixStreamSocketHandle::UnixStreamSocketHandle(int fd, size_t readBufferSize, Role socketRole)
  : bufferSize(readBufferSize), role(socketRole)
{
	this->uvHandle = static_cast<uv_pipe_t*>(std::malloc(sizeof(uv_pipe_t)));

	int err = uv_pipe_init(DepLibUV::GetLoop(), this->uvHandle, 0);

	if (err != 0)
	{
		// A handle that failed to initialise can be freed directly; after uv_pipe_init() succeeds
		// it has to go through uv_close(), as below.
		std::free(this->uvHandle);
		this->uvHandle = nullptr;

		QV_THROW_ERROR("uv_pipe_init() failed: %s", uv_strerror(err));
	}

	this->uvHandle->data = static_cast<void*>(this);

	err = uv_pipe_open(this->uvHandle, fd);

	if (err != 0)
	{
		this->uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::FreeClosedHandle);
		this->uvHandle = nullptr;
		this->closed   = true;

		QV_THROW_ERROR("uv_pipe_open() failed: %s", uv_strerror(err));
	}

	if (this->role == Role::CONSUMER)
	{
		err = uv_read_start(reinterpret_cast<uv_stream_t*>(this->uvHandle), onAlloc, onRead);

		if (err != 0)
		{
			this->uvHandle->data = nullptr;
			uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::FreeClosedHandle);
			this->uvHandle = nullptr;
			this->closed   = true;

			QV_THROW_ERROR("uv_read_start() failed: %s", uv_strerror(err));
		}
	}
}

UnixStreamSocketHandle::~UnixStreamSocketHandle()
{
	// Close() calls no virtual method, so it can run once the subclass part is gone.
	Close();

	delete[] this->buffer;
}

void UnixStreamSocketHandle::Close()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	// Late callbacks find no object.
	this->uvHandle->data = nullptr;

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);

	if (this->role == Role::CONSUMER)
	{
		const int err = uv_read_stop(stream);

		if (err != 0)
		{
			QV_ABORT("uv_read_stop() failed: %s", uv_strerror(err));
		}
	}

	if (this->role == Role::PRODUCER && !this->hasError && !this->isClosedByPeer)
	{
		// Let queued writes go out first; the completion closes the handle.
		auto* req = static_cast<uv_shutdown_t*>(std::malloc(sizeof(uv_shutdown_t)));

		const int err = uv_shutdown(req, stream, onShutdown);

		if (err != 0)
		{
			QV_ABORT("uv_shutdown() failed: %s", uv_strerror(err));
		}
	}
	else
	{
		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::FreeClosedHandle);
	}
}

void UnixStreamSocketHandle::Write(const uint8_t* data, size_t len)
{
	if (this->closed || len == 0)
	{
		return;
	}

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);
	uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), static_cast<unsigned int>(len));

	// Gives UV_EAGAIN while earlier writes are still queued, so new bytes cannot overtake them.
	int written = uv_try_write(stream, &buf, 1);

	if (written == static_cast<int>(len))
	{
		return;
	}

	if (written == UV_EAGAIN || written == UV_ENOSYS)
	{
		written = 0;
	}
	else if (written < 0)
	{
		QV_ERROR("uv_try_write() failed, trying uv_write(): %s", uv_strerror(written));

		written = 0;
	}

	// With len 10 and 4 bytes written, 6 remain and are copied from data + 4; after an error the
	// whole message is queued.
	const size_t pendingLen = len - static_cast<size_t>(written);
	auto* writeData =
	  static_cast<UvWriteData*>(std::malloc(offsetof(UvWriteData, store) + pendingLen));

	// libuv keeps only a pointer until the write completes, and the caller's bytes may not last
	// that long.
	std::memcpy(writeData->store, data + written, pendingLen);

	buf = uv_buf_init(reinterpret_cast<char*>(writeData->store), static_cast<unsigned int>(pendingLen));

	const int err = uv_write(&writeData->req, stream, &buf, 1, onWrite);

	if (err != 0)
	{
		QV_ERROR("uv_write() failed: %s", uv_strerror(err));

		// The callback does not run when uv_write() itself returns an error, so the block is freed
		// here.
		std::free(writeData);

		// The rest of the message is lost and the frame stream broken: give up the pipe.
		this->hasError = true;

		Close();
		UserOnUnixStreamSocketClosed();
	}
}

void UnixStreamSocketHandle::OnUvReadAlloc(size_t /*suggestedSize*/, uv_buf_t* buf)
{
	if (this->closed)
	{
		buf->base = nullptr;
		buf->len  = 0;

		return;
	}

	if (!this->buffer)
	{
		this->buffer = new uint8_t[this->bufferSize];
	}

	buf->base = reinterpret_cast<char*>(this->buffer + this->bufferDataLen);

	if (this->bufferDataLen < this->bufferSize)
	{
		buf->len = this->bufferSize - this->bufferDataLen;
	}
	else
	{
		// A zero length makes libuv report UV_ENOBUFS to the read callback, so OnUvRead() then
		// closes the pipe as failed.
		buf->len = 0;

		QV_ERROR("no available space in the buffer");
	}
}

void UnixStreamSocketHandle::OnUvRead(ssize_t nread, const uv_buf_t* /*buf*/)
{
	// Zero means nothing to read right now; end of file arrives as UV_EOF.
	if (nread == 0)
	{
		return;
	}

	if (nread > 0)
	{
		// OnUvReadAlloc() offered memory from this offset on, so raising the count completes the
		// append. This class never lowers it: making room again is up to the subclass.
		this->bufferDataLen += static_cast<size_t>(nread);

		UserOnUnixStreamDataReceived();

		return;
	}

	if (nread == UV_EOF || nread == UV_ECONNRESET)
	{
		this->isClosedByPeer = true;
	}
	else
	{
		QV_ERROR("read error, closing the pipe: %s", uv_strerror(static_cast<int>(nread)));

		this->hasError = true;
	}

	Close();
	UserOnUnixStreamSocketClosed();
}

void UnixStreamSocketHandle::OnUvWriteError(int error)
{
	// A broken pipe means the reader is gone: no graceful shutdown to attempt.
	if (error == UV_EPIPE || error == UV_ENOTCONN)
	{
		this->isClosedByPeer = true;
	}
	else
	{
		this->hasError = true;
	}

	QV_ERROR("write error, closing the pipe: %s", uv_strerror(error));

	Close();
	UserOnUnixStreamSocketClosed();
}
