// Listens on a bound TCP socket and owns the connections it accepts. A pending connection goes
// from onConnection() through OnUvConnection() to the subclass, which hands a new object to
// AcceptTcpConnection(). A connection that closes leaves the set, is reported to the subclass and
// is then destroyed.
#define QV_CLASS "TcpServerHandle"

#include "core/handles/TcpServerHandle.hpp"
#include "core/DepLibUV.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <vector>

namespace
{
	void onConnection(uv_stream_t* handle, int status)
	{
		auto* server = static_cast<TcpServerHandle*>(handle->data);

		// Null once the server is closing.
		if (server)
		{
			server->OnUvConnection(status);
		}
	}
} // namespace

TcpServerHandle::TcpServerHandle(uv_tcp_t* boundHandle)
    : BoundSocketHandle(reinterpret_cast<uv_handle_t*>(boundHandle))
{
	this->uvHandle->data = static_cast<void*>(this);

	const int err =
	  uv_listen(reinterpret_cast<uv_stream_t*>(this->uvHandle), kListenBacklog, onConnection);

	if (err != 0)
	{
		AbandonUvHandle();

		QV_THROW_ERROR("uv_listen() failed: %s", uv_strerror(err));
	}

	SetLocalAddress();
}

TcpServerHandle::~TcpServerHandle()
{
	if (this->closed)
	{
		return;
	}

	this->closed         = true;
	this->uvHandle->data = nullptr;

	// Each closes itself without telling this server.
	const std::vector<TcpConnectionHandle*> closing(
	  this->connections.begin(), this->connections.end());

	this->connections.clear();

	for (auto* connection : closing)
	{
		TcpConnectionHandle::Destroy(connection);
	}

	uv_close(this->uvHandle, DepLibUV::FreeClosedHandle);
}

void TcpServerHandle::AcceptTcpConnection(TcpConnectionHandle* connection)
{
	QV_ASSERT(connection != nullptr, "TcpConnectionHandle pointer was not allocated by the user");

	try
	{
		connection->Setup(this, GetLocalAddress(), GetLocalIp(), GetLocalPort());
	}
	catch (const QuorvenalError& /*error*/)
	{
		// Not in the set yet and inside none of its own callbacks, so it can be deleted directly.
		delete connection;

		return;
	}

	// Needs the handle that Setup() has just initialised, and has to come before Start(), which
	// reads from the accepted socket.
	const int err = uv_accept(
	  reinterpret_cast<uv_stream_t*>(this->uvHandle),
	  reinterpret_cast<uv_stream_t*>(connection->GetUvHandle()));

	if (err != 0)
	{
		QV_ABORT("uv_accept() failed: %s", uv_strerror(err));
	}

	if (!connection->Start())
	{
		// The destructor closes the accepted socket without telling the listener, so the subclass
		// gets no UserOnTcpConnectionClosed() for it.
		delete connection;

		return;
	}

	this->connections.insert(connection);
}

void TcpServerHandle::OnUvConnection(int status)
{
	if (this->closed)
	{
		return;
	}

	if (status != 0)
	{
		QV_ERROR("error while receiving a new TCP connection: %s", uv_strerror(status));

		return;
	}

	UserOnNewTcpConnection();
}

void TcpServerHandle::OnTcpConnectionClosed(TcpConnectionHandle* connection)
{
	// Unknown: already removed (the server is closing) or never accepted.
	if (this->connections.unordered_erase(connection) == 0)
	{
		return;
	}

	UserOnTcpConnectionClosed(connection);

	// Deferred when the connection is inside its own callback, which may still read its members.
	TcpConnectionHandle::Destroy(connection);
}
