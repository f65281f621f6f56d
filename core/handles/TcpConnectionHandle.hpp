#ifndef QUORVENAL_TCP_CONNECTION_HANDLE_HPP
#define QUORVENAL_TCP_CONNECTION_HANDLE_HPP

#include "core/handles/SendCallback.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <uv.h>

// One accepted TCP connection: reads into its own buffer, from which the subclass takes whole
// frames, writes two pieces (a frame header and its body) as one, counts bytes and closes
// gracefully or at once. Owned by the TCP server that accepted it, which deletes it through
// Destroy() once it has closed.
class TcpConnectionHandle
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		// The connection closed: by the peer, on an error or on request.
		virtual void OnTcpConnectionClosed(TcpConnectionHandle* connection) = 0;
	};

	// Called at most once with the outcome of one Write(); allocated by the caller, owned and
	// released by Write().
	using onSendCallback = const SendCallback;

public:
	// Bytes that may wait in libuv's write queue of one connection: a peer that stops reading
	// must not grow the worker's memory. A write beyond it fails whole.
	static constexpr size_t kMaxPendingWriteBytes{ 1024u * 1024u };

public:
	// Deletes the connection now or, when it is inside one of its own callbacks (a listener
	// that drops it while handling a frame), as soon as that callback has returned.
	static void Destroy(TcpConnectionHandle* connection);

public:
	explicit TcpConnectionHandle(size_t readBufferSize);
	virtual ~TcpConnectionHandle();

	TcpConnectionHandle(const TcpConnectionHandle&)            = delete;
	TcpConnectionHandle& operator=(const TcpConnectionHandle&) = delete;

public:
	void Setup(
	  Listener* connListener,
	  const struct sockaddr* serverLocalAddr,
	  const std::string& serverLocalIp,
	  uint16_t serverLocalPort);
	bool Start();
	void
	Write(const uint8_t* data1, size_t len1, const uint8_t* data2, size_t len2, onSendCallback* cb);
	// Closes (unless already closed) and tells the listener.
	void CloseAndNotify();

	bool IsClosed() const
	{
		return this->closed;
	}

	bool IsClosedByPeer() const
	{
		return this->isClosedByPeer;
	}

	bool HasError() const
	{
		return this->hasError;
	}

	uv_tcp_t* GetUvHandle() const
	{
		return this->uvHandle;
	}

	const struct sockaddr* GetLocalAddress() const
	{
		return this->localAddr;
	}

	const std::string& GetLocalIp() const
	{
		return this->localIp;
	}

	uint16_t GetLocalPort() const
	{
		return this->localPort;
	}

	const struct sockaddr* GetPeerAddress() const
	{
		return reinterpret_cast<const struct sockaddr*>(&this->peerAddr);
	}

	const std::string& GetPeerIp() const
	{
		return this->peerIp;
	}

	uint16_t GetPeerPort() const
	{
		return this->peerPort;
	}

	uint64_t GetRecvBytes() const
	{
		return this->recvBytes;
	}

	uint64_t GetSentBytes() const
	{
		return this->sentBytes;
	}

	size_t GetBufferDataLen() const
	{
		return this->bufferDataLen;
	}

	// Called from the libuv callbacks.
	void OnUvReadAlloc(uv_buf_t* buf);
	void OnUvRead(ssize_t nread);
	void OnUvWritten(int status, onSendCallback* cb);

protected:
	// New bytes were appended to `buffer`.
	virtual void UserOnTcpConnectionDataReceived() = 0;

	// The buffer is full and holds no complete frame: closes and tells the listener.
	void CloseOnReceiveError();

private:
	void InternalClose();
	void EnterCallback()
	{
		++this->callbackDepth;
	}
	// Deletes the connection when a Destroy() came during its outermost callback: touch nothing
	// after it.
	void LeaveCallback();

protected:
	size_t bufferSize{ 0u };
	uint8_t* buffer{ nullptr };
	size_t bufferDataLen{ 0u };

private:
	std::string localIp;
	uint16_t localPort{ 0u };
	sockaddr_storage peerAddr{};
	std::string peerIp;
	uint16_t peerPort{ 0u };
	Listener* listener{ nullptr };
	uv_tcp_t* uvHandle{ nullptr };
	const struct sockaddr* localAddr{ nullptr };
	bool closed{ false };
	uint64_t recvBytes{ 0u };
	uint64_t sentBytes{ 0u };
	bool isClosedByPeer{ false };
	bool hasError{ false };
	// Depth of this connection's own callbacks on the stack, and a Destroy() waiting for them.
	uint32_t callbackDepth{ 0u };
	bool destroyPending{ false };
};

#endif
