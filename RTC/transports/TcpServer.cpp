// Accepts media TCP connections on a port bound through the port manager and passes their closing
// on to a listener. The constructors bind before the base class takes the handle, new connections
// are given to the base class, and the destructor gives back a port that came from a range.
#define QV_CLASS "RTC::TcpServer"

#include "RTC/transports/TcpServer.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	TcpServer::TcpServer(
	  Listener* serverListener,
	  RTC::TcpConnection::Listener* connectionListener,
	  std::string& ip,
	  uint16_t port,
	  const RTC::SocketFlags& flags)
	    : ::TcpServerHandle(reinterpret_cast<uv_tcp_t*>(
	        RTC::PortManager::Bind(RTC::PortManager::Protocol::TCP, ip, port, flags))),
	      listener(serverListener), connListener(connectionListener), fixedPort(true)
	{
	}

	// The base class is initialised before the members, so Bind() has already filled `rangeKey`
	// when it is copied into portRangeKey.
	TcpServer::TcpServer(
	  Listener* serverListener,
	  RTC::TcpConnection::Listener* connectionListener,
	  std::string& ip,
	  uint16_t minPort,
	  uint16_t maxPort,
	  const RTC::SocketFlags& flags,
	  RTC::PortManager::PortRangeKey& rangeKey)
	    : ::TcpServerHandle(reinterpret_cast<uv_tcp_t*>(RTC::PortManager::Bind(
	        RTC::PortManager::Protocol::TCP, ip, minPort, maxPort, flags, rangeKey))),
	      listener(serverListener), connListener(connectionListener), fixedPort(false),
	      portRangeKey(rangeKey)
	{
	}

	TcpServer::~TcpServer()
	{
		// The base part is still alive in this body, so the local port can be read.
		if (!this->fixedPort)
		{
			RTC::PortManager::Unbind(this->portRangeKey, GetLocalPort());
		}
	}

	void TcpServer::UserOnNewTcpConnection()
	{
		auto* connection = new RTC::TcpConnection(this->connListener, RTC::TcpConnection::kBufferSize);

		// Must precede AcceptTcpConnection(), after which the connection may already be deleted.
		if (this->timerShared)
		{
			connection->CloseUnlessAuthenticatedWithin(this->timerShared, this->authenticationTimeoutMs);
		}

		// Owned by the server from now on (deleted there when accepting fails).
		AcceptTcpConnection(connection);
	}

	void TcpServer::UserOnTcpConnectionClosed(::TcpConnectionHandle* connection)
	{
		this->listener->OnRtcTcpConnectionClosed(this, static_cast<RTC::TcpConnection*>(connection));
	}
} // namespace RTC
