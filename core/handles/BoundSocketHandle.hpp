#ifndef QUORVENAL_BOUND_SOCKET_HANDLE_HPP
#define QUORVENAL_BOUND_SOCKET_HANDLE_HPP

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <uv.h>

// What a bound libuv socket (a UDP socket, a listening TCP socket) knows of its local address,
// and its kernel buffer sizes. The subclass owns the handle and closes it.
class BoundSocketHandle
{
public:
	explicit BoundSocketHandle(uv_handle_t* boundHandle) : uvHandle(boundHandle)
	{
	}
	~BoundSocketHandle() = default;

	BoundSocketHandle(const BoundSocketHandle&)            = delete;
	BoundSocketHandle& operator=(const BoundSocketHandle&) = delete;

public:
	const struct sockaddr* GetLocalAddress() const
	{
		return reinterpret_cast<const struct sockaddr*>(&this->localAddr);
	}

	int GetLocalFamily() const
	{
		return this->localAddr.ss_family;
	}

	const std::string& GetLocalIp() const
	{
		return this->localIp;
	}

	uint16_t GetLocalPort() const
	{
		return this->localPort;
	}

	// The sizes as libuv reports them. The getters throw QuorvenalError when libuv fails; the
	// setters throw QuorvenalTypeError "invalid size: %d" for 0 or a size that is negative as a
	// signed 32-bit number, and QuorvenalError when libuv fails.
	uint32_t GetSendBufferSize() const;
	void SetSendBufferSize(uint32_t size);
	uint32_t GetRecvBufferSize() const;
	void SetRecvBufferSize(uint32_t size);

protected:
	// Reads the bound address into localAddr, localIp and localPort; on failure closes the
	// handle and throws.
	void SetLocalAddress();
	// Closes the handle after a failed construction: late callbacks find no object.
	void AbandonUvHandle();

private:
	// uv_send_buffer_size() or uv_recv_buffer_size(): they read the size when *value is 0 and
	// set it otherwise.
	using BufferSizeFn = int (*)(uv_handle_t*, int*);

	static uint32_t GetBufferSize(uv_handle_t* handle, BufferSizeFn fn, const char* fnName);
	static void
	SetBufferSize(uv_handle_t* handle, BufferSizeFn fn, const char* fnName, uint32_t size);

protected:
	uv_handle_t* uvHandle{ nullptr };
	bool closed{ false };

private:
	sockaddr_storage localAddr{};
	std::string localIp;
	uint16_t localPort{ 0u };
};

#endif
