#ifndef QUORVENAL_UNIX_STREAM_SOCKET_HANDLE_HPP
#define QUORVENAL_UNIX_STREAM_SOCKET_HANDLE_HPP

#include <cstddef>
#include <cstdint>
#include <uv.h>

// One end of an inherited pipe: a consumer reads into its buffer, a producer writes. Subclasses
// take the received bytes and learn when the peer closed the pipe or it failed.
class UnixStreamSocketHandle
{
public:
	enum class Role : uint8_t
	{
		PRODUCER = 1,
		CONSUMER = 2
	};

public:
	UnixStreamSocketHandle(int fd, size_t readBufferSize, Role socketRole);
	virtual ~UnixStreamSocketHandle();

	UnixStreamSocketHandle(const UnixStreamSocketHandle&)            = delete;
	UnixStreamSocketHandle& operator=(const UnixStreamSocketHandle&) = delete;

public:
	void Close();

	bool IsClosed() const
	{
		return this->closed;
	}

	void Write(const uint8_t* data, size_t len);

	// Called from the libuv callbacks.
	void OnUvReadAlloc(size_t suggestedSize, uv_buf_t* buf);
	void OnUvRead(ssize_t nread, const uv_buf_t* buf);
	void OnUvWriteError(int error);

protected:
	// New bytes were appended to `buffer`.
	virtual void UserOnUnixStreamDataReceived() = 0;
	// The peer closed the pipe, or a read or write failed; the handle is closed by then.
	virtual void UserOnUnixStreamSocketClosed() = 0;

private:
	uv_pipe_t* uvHandle{ nullptr };
	bool closed{ false };
	bool isClosedByPeer{ false };
	bool hasError{ false };

protected:
	size_t bufferSize{ 0u };
	Role role;
	uint8_t* buffer{ nullptr };
	size_t bufferDataLen{ 0u };
};

#endif
