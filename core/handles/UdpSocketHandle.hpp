#ifndef QUORVENAL_UDP_SOCKET_HANDLE_HPP
#define QUORVENAL_UDP_SOCKET_HANDLE_HPP

#include "core/handles/BoundSocketHandle.hpp"
#include "core/handles/SendCallback.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/socket.h>
#include <uv.h>

// A bound libuv UDP socket: receives datagrams into this thread's receive buffer and hands each
// to the subclass, sends datagrams (at once when the kernel takes them, else queued with a copy),
// counts bytes and sets the kernel buffer sizes. The socket is bound by whoever creates the libuv
// handle (with UV_UDP_RECVMMSG, so that one system call reads a batch of datagrams); the
// constructor takes it over.
class UdpSocketHandle : public BoundSocketHandle
{
public:
	// Called once with the outcome of one Send(); allocated by the caller, owned and released by
	// Send() (also when it is never called because the socket closed first).
	using onSendCallback = const SendCallback;

public:
	// libuv reads one datagram per slice of this size (the largest datagram it delivers whole).
	static constexpr size_t kReadSliceSize{ 65536u };
	// Slices in this thread's receive buffer: datagrams read per recvmmsg() call (libuv takes at
	// most 20 per call).
	static constexpr size_t kReadSlices{ 20u };
	// Bytes that may wait in queued sends of one socket; a send beyond it fails at once.
	static constexpr size_t kMaxQueuedSendBytes{ 1024u * 1024u };

public:
	explicit UdpSocketHandle(uv_udp_t* boundHandle);
	virtual ~UdpSocketHandle();

	UdpSocketHandle(const UdpSocketHandle&)            = delete;
	UdpSocketHandle& operator=(const UdpSocketHandle&) = delete;

public:
	void Send(const uint8_t* data, size_t len, const struct sockaddr* addr, onSendCallback* cb);

	uint64_t GetRecvBytes() const
	{
		return this->recvBytes;
	}

	uint64_t GetSentBytes() const
	{
		return this->sentBytes;
	}

	size_t GetQueuedSendBytes() const
	{
		return this->queuedSendBytes;
	}

	// Called from the libuv callbacks.
	void OnUvRecvAlloc(uv_buf_t* buf);
	void OnUvRecv(ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned int flags)
	{
		// 0: the empty callback that ends a batch, or nothing to read; negative: a receive error,
		// nothing to do about it.
		if (nread <= 0)
		{
			return;
		}

		if (flags & UV_UDP_PARTIAL)
		{
			OnTruncatedDatagram();

			return;
		}

		this->recvBytes += static_cast<uint64_t>(nread);

		UserOnUdpDatagramReceived(
		  reinterpret_cast<const uint8_t*>(buf->base),
		  static_cast<size_t>(nread),
		  kReadSliceSize,
		  addr);
	}
	void OnUvSent(size_t len)
	{
		this->queuedSendBytes -= len;
	}

protected:
	// One datagram, valid during the call only: the buffer is shared by every socket of the
	// thread. bufferLen is the room the datagram may grow into in place.
	virtual void UserOnUdpDatagramReceived(
	  const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) = 0;

private:
	uv_udp_t* GetUvUdpHandle() const
	{
		return reinterpret_cast<uv_udp_t*>(this->uvHandle);
	}
	void OnTruncatedDatagram();
	void InternalClose();

private:
	uint64_t recvBytes{ 0u };
	uint64_t sentBytes{ 0u };
	size_t queuedSendBytes{ 0u };
};

#endif
