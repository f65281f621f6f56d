#ifndef QUORVENAL_TCP_SERVER_HANDLE_HPP
#define QUORVENAL_TCP_SERVER_HANDLE_HPP

#include "core/Utils/UnorderedDense.hpp"
#include "core/handles/BoundSocketHandle.hpp"
#include "core/handles/TcpConnectionHandle.hpp"
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <uv.h>

// A bound libuv TCP socket that listens for connections. The subclass creates a connection object
// for each pending connection and hands it to AcceptTcpConnection(); the server owns the
// connections it accepted and deletes each once it has closed.
class TcpServerHandle : public BoundSocketHandle, public TcpConnectionHandle::Listener
{
public:
	static constexpr int kListenBacklog{ 512 };

public:
	explicit TcpServerHandle(uv_tcp_t* boundHandle);
	~TcpServerHandle() override;

	TcpServerHandle(const TcpServerHandle&)            = delete;
	TcpServerHandle& operator=(const TcpServerHandle&) = delete;

public:
	void AcceptTcpConnection(TcpConnectionHandle* connection);

	size_t GetNumConnections() const
	{
		return this->connections.size();
	}

	// Called from the libuv callback.
	void OnUvConnection(int status);

	/* Pure virtual methods inherited from TcpConnectionHandle::Listener. */
public:
	void OnTcpConnectionClosed(TcpConnectionHandle* connection) override;

protected:
	// A connection is pending: create one and call AcceptTcpConnection() with it.
	virtual void UserOnNewTcpConnection() = 0;
	// The connection has left the set and is deleted right after.
	virtual void UserOnTcpConnectionClosed(TcpConnectionHandle* connection) = 0;

private:
	Utils::UnorderedSet<TcpConnectionHandle*> connections;
};

#endif
