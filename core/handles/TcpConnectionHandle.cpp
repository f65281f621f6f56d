// Runs one TCP stream on libuv. Setup() creates the handle, the owner accepts into it, and Start()
// begins reading and records the peer's address. Received bytes are appended to one buffer for the
// subclass; outgoing bytes are tried at once and the rest is copied into a queued write. Closing
// goes through InternalClose(), which detaches the object from the libuv handle so that the handle
// can outlive it. Callbacks are counted, so that a Destroy() made inside one waits for the
// outermost to return.
#define QV_CLASS "TcpConnectionHandle"

#include "core/handles/TcpConnectionHandle.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Utils/IP.hpp"
#include <cstdlib>
#include <cstring>

namespace
{
	// A queued write and the bytes it owns.
	struct UvWriteData
	{
		// Must stay the first member: onWrite() casts the request pointer back to the whole block.
		uv_write_t req;
		TcpConnectionHandle::onSendCallback* cb;
		// Runs past its declared size: Write() allocates the offset of this member plus the number
		// of pending bytes.
		uint8_t store[1];
	};

	void onAlloc(uv_handle_t* handle, size_t /*suggestedSize*/, uv_buf_t* buf)
	{
		auto* connection = static_cast<TcpConnectionHandle*>(handle->data);

		if (connection)
		{
			connection->OnUvReadAlloc(buf);
		}
		else
		{
			buf->base = nullptr;
			buf->len  = 0;
		}
	}

	void onRead(uv_stream_t* handle, ssize_t nread, const uv_buf_t* /*buf*/)
	{
		auto* connection = static_cast<TcpConnectionHandle*>(handle->data);

		if (connection)
		{
			connection->OnUvRead(nread);
		}
	}

	void onWrite(uv_write_t* req, int status)
	{
		auto* writeData  = reinterpret_cast<UvWriteData*>(req);
		auto* connection = static_cast<TcpConnectionHandle*>(req->handle->data);
		auto* cb         = writeData->cb;

		// A connection closed meanwhile (its queued writes complete as cancelled) only frees.
		if (connection)
		{
			connection->OnUvWritten(status, cb);
		}

		// OnUvWritten() calls the callback but leaves its release to this line. The connection may
		// be deleted by now, so only the callback and the block are touched.
		SendCallback::Release(cb);
		std::free(writeData);
	}

	void onShutdown(uv_shutdown_t* req, int /*status*/)
	{
		auto* handle = reinterpret_cast<uv_handle_t*>(req->handle);

		std::free(req);

		// Closed whatever the status, unless the loop's teardown closes it already.
		if (!uv_is_closing(handle))
		{
			uv_close(handle, DepLibUV::FreeClosedHandle);
		}
	}

	void callOnce(TcpConnectionHandle::onSendCallback* cb, bool sent)
	{
		SendCallback::Done(cb, sent);
	}
} // namespace

void TcpConnectionHandle::Destroy(TcpConnectionHandle* connection)
{
	if (connection->callbackDepth == 0)
	{
		delete connection;

		return;
	}

	// Closes at once, so later writes fail and reads are ignored, while the memory stays until
	// LeaveCallback() deletes it.
	connection->InternalClose();
	connection->destroyPending = true;
}

TcpConnectionHandle::TcpConnectionHandle(size_t readBufferSize) : bufferSize(readBufferSize)
{
}

TcpConnectionHandle::~TcpConnectionHandle()
{
	InternalClose();

	delete[] this->buffer;
}

void TcpConnectionHandle::Setup(
  Listener* connListener,
  const struct sockaddr* serverLocalAddr,
  const std::string& serverLocalIp,
  uint16_t serverLocalPort)
{
	this->uvHandle = static_cast<uv_tcp_t*>(std::malloc(sizeof(uv_tcp_t)));

	const int err = uv_tcp_init(DepLibUV::GetLoop(), this->uvHandle);

	if (err != 0)
	{
		std::free(this->uvHandle);
		// Null tells InternalClose(), which the destructor runs, that there is no libuv handle to
		// close.
		this->uvHandle = nullptr;

		QV_THROW_ERROR("uv_tcp_init() failed: %s", uv_strerror(err));
	}

	this->uvHandle->data = static_cast<void*>(this);
	this->listener       = connListener;
	this->localAddr      = serverLocalAddr;
	this->localIp        = serverLocalIp;
	this->localPort      = serverLocalPort;
}

// Must follow the accept, as it asks for the peer's address. After a false return the handle can
// still be open; deleting the object closes it.
bool TcpConnectionHandle::Start()
{
	if (this->closed || !this->uvHandle)
	{
		return false;
	}

	int err = uv_read_start(reinterpret_cast<uv_stream_t*>(this->uvHandle), onAlloc, onRead);

	if (err != 0)
	{
		QV_ERROR("uv_read_start() failed: %s", uv_strerror(err));

		return false;
	}

	int len = sizeof(this->peerAddr);

	err =
	  uv_tcp_getpeername(this->uvHandle, reinterpret_cast<struct sockaddr*>(&this->peerAddr), &len);

	if (err != 0)
	{
		return false;
	}

	int family;

	Utils::IP::GetAddressInfo(
	  reinterpret_cast<const struct sockaddr*>(&this->peerAddr),
	  family,
	  this->peerIp,
	  this->peerPort);

	return true;
}

void TcpConnectionHandle::Write(
  const uint8_t* data1, size_t len1, const uint8_t* data2, size_t len2, onSendCallback* cb)
{
	const size_t totalLen = len1 + len2;

	if (this->closed || totalLen == 0)
	{
		callOnce(cb, false);

		return;
	}

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);

	// Refused whole, before any byte of it goes, so that the stream never carries part of it.
	if (uv_stream_get_write_queue_size(stream) + totalLen > kMaxPendingWriteBytes)
	{
		callOnce(cb, false);

		return;
	}

	uv_buf_t buffers[2] = {
		uv_buf_init(
		  reinterpret_cast<char*>(const_cast<uint8_t*>(data1)), static_cast<unsigned int>(len1)),
		uv_buf_init(
		  reinterpret_cast<char*>(const_cast<uint8_t*>(data2)), static_cast<unsigned int>(len2))
	};

	// libuv answers UV_EAGAIN while earlier writes are queued, so new bytes can't overtake them.
	const int written = uv_try_write(stream, buffers, 2);

	if (written >= 0 && static_cast<size_t>(written) == totalLen)
	{
		this->sentBytes += totalLen;

		callOnce(cb, true);

		return;
	}

	// Would block, not supported or failed: the queued write reports a real failure.
	const size_t doneLen    = written > 0 ? static_cast<size_t>(written) : 0u;
	const size_t pendingLen = totalLen - doneLen;
	auto* writeData =
	  static_cast<UvWriteData*>(std::malloc(offsetof(UvWriteData, store) + pendingLen));

	// Copies only what was not sent. With len1 = 2 and len2 = 100, 1 byte written leaves 1 byte of
	// data1 and all of data2; 30 written leaves 72 bytes, starting at data2 + 28.
	if (doneLen < len1)
	{
		std::memcpy(writeData->store, data1 + doneLen, len1 - doneLen);

		if (len2 > 0)
		{
			std::memcpy(writeData->store + (len1 - doneLen), data2, len2);
		}
	}
	else
	{
		std::memcpy(writeData->store, data2 + (doneLen - len1), pendingLen);
	}

	writeData->cb = cb;

	const uv_buf_t pendingBuffer =
	  uv_buf_init(reinterpret_cast<char*>(writeData->store), static_cast<unsigned int>(pendingLen));

	const int err = uv_write(&writeData->req, stream, &pendingBuffer, 1, onWrite);

	if (err != 0)
	{
		// libuv doesn't call onWrite() for a write it refused, so the block and the callback are
		// settled here.
		std::free(writeData);

		callOnce(cb, false);

		return;
	}

	// Counted when queued, not when completed: a write that fails later stays in the total.
	this->sentBytes += totalLen;
}

void TcpConnectionHandle::CloseAndNotify()
{
	if (this->closed)
	{
		return;
	}

	// Entered before the listener is told: TcpServerHandle answers with Destroy(), which must not
	// free the object while this method is running.
	EnterCallback();

	InternalClose();
	this->listener->OnTcpConnectionClosed(this);

	LeaveCallback();
}

void TcpConnectionHandle::CloseOnReceiveError()
{
	// Closed at once: what the peer still sends is of no use.
	if (!this->closed)
	{
		this->hasError = true;
	}

	CloseAndNotify();
}

void TcpConnectionHandle::OnUvReadAlloc(uv_buf_t* buf)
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

	// No room left makes libuv report UV_ENOBUFS, which closes the connection.
	buf->base = reinterpret_cast<char*>(this->buffer + this->bufferDataLen);
	buf->len  = this->bufferSize - this->bufferDataLen;
}

void TcpConnectionHandle::OnUvRead(ssize_t nread)
{
	// A count of 0 means nothing to read for now, not the end of the stream.
	if (this->closed || nread == 0)
	{
		return;
	}

	EnterCallback();

	if (nread > 0)
	{
		this->recvBytes += static_cast<uint64_t>(nread);
		// Only grows here: the subclass has to lower it as it takes frames. With a 1000-byte
		// buffer and 300 bytes left in it, the next read is offered 700.
		this->bufferDataLen += static_cast<size_t>(nread);

		UserOnTcpConnectionDataReceived();
	}
	else
	{
		if (nread == UV_EOF || nread == UV_ECONNRESET)
		{
			this->isClosedByPeer = true;
		}
		else
		{
			this->hasError = true;
		}

		// The flags above must be set before this call, which reads them to choose between a
		// graceful shutdown and an immediate close.
		InternalClose();
		this->listener->OnTcpConnectionClosed(this);
	}

	LeaveCallback();
}

void TcpConnectionHandle::OnUvWritten(int status, onSendCallback* cb)
{
	EnterCallback();

	if (status == 0)
	{
		if (cb)
		{
			(*cb)(true);
		}
	}
	else
	{
		// A broken pipe means the reader is gone: no graceful shutdown to attempt.
		if (status == UV_EPIPE || status == UV_ENOTCONN)
		{
			this->isClosedByPeer = true;
		}
		else
		{
			this->hasError = true;
		}

		if (cb)
		{
			(*cb)(false);
		}

		// The callback may have closed it.
		if (!this->closed)
		{
			InternalClose();
			this->listener->OnTcpConnectionClosed(this);
		}
	}

	LeaveCallback();
}

void TcpConnectionHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	// Never set up: nothing of libuv to release.
	if (!this->uvHandle)
	{
		return;
	}

	// Late callbacks find no object.
	this->uvHandle->data = nullptr;

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);

	const int err = uv_read_stop(stream);

	if (err != 0)
	{
		QV_ABORT("uv_read_stop() failed: %s", uv_strerror(err));
	}

	if (!this->hasError && !this->isClosedByPeer)
	{
		// Let queued writes go out first; the completion closes the handle.
		auto* req = static_cast<uv_shutdown_t*>(std::malloc(sizeof(uv_shutdown_t)));

		const int shutdownErr = uv_shutdown(req, stream, onShutdown);

		if (shutdownErr == 0)
		{
			// The object may be deleted from here on: onShutdown() needs only the libuv handle.
			return;
		}

		// Not writable any more (never connected, or already shut): close at once.
		QV_ERROR("uv_shutdown() failed, closing at once: %s", uv_strerror(shutdownErr));

		std::free(req);
	}

	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::FreeClosedHandle);
}

void TcpConnectionHandle::LeaveCallback()
{
	--this->callbackDepth;

	// Only the outermost callback deletes. When a read handler calls CloseOnReceiveError(), the
	// depth is 2; the inner call lowers it to 1 and OnUvRead() frees the object at 0.
	if (this->callbackDepth == 0 && this->destroyPending)
	{
		delete this;
	}
}
