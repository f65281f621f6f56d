#ifndef QUORVENAL_RTC_TCP_SERVER_HPP
#define QUORVENAL_RTC_TCP_SERVER_HPP

#include "RTC/transports/PortManager.hpp"
#include "RTC/transports/SocketFlags.hpp"
#include "RTC/transports/TcpConnection.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/TcpServerHandle.hpp"
#include <cstdint>
#include <string>

namespace RTC
{
	// A media TCP server bound through the port manager: every accepted connection is an
	// RTC::TcpConnection that reports its frames to `connectionListener`.
	class TcpServer : public ::TcpServerHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The connection closed; it is deleted right after the call.
			virtual void
			OnRtcTcpConnectionClosed(RTC::TcpServer* tcpServer, RTC::TcpConnection* connection) = 0;
		};

	public:
		// At a fixed port (0: the system chooses). `ip` comes back normalised.
		TcpServer(
		  Listener* serverListener,
		  RTC::TcpConnection::Listener* connectionListener,
		  std::string& ip,
		  uint16_t port,
		  const RTC::SocketFlags& flags);
		// At a free port of [minPort, maxPort]; `portRangeKey` is filled for the caller.
		TcpServer(
		  Listener* serverListener,
		  RTC::TcpConnection::Listener* connectionListener,
		  std::string& ip,
		  uint16_t minPort,
		  uint16_t maxPort,
		  const RTC::SocketFlags& flags,
		  RTC::PortManager::PortRangeKey& rangeKey);
		~TcpServer() override;

	public:
		// From now on every accepted connection is closed unless it authenticates within
		// `timeoutMs` (TcpConnection::SetAuthenticated()).
		void CloseUnauthenticatedConnectionsAfter(SharedInterface* shared, uint64_t timeoutMs)
		{
			this->timerShared             = shared;
			this->authenticationTimeoutMs = timeoutMs;
		}

		bool IsFixedPort() const
		{
			return this->fixedPort;
		}

		/* Pure virtual methods inherited from ::TcpServerHandle. */
	protected:
		void UserOnNewTcpConnection() override;
		void UserOnTcpConnectionClosed(::TcpConnectionHandle* connection) override;

	private:
		Listener* listener{ nullptr };
		RTC::TcpConnection::Listener* connListener{ nullptr };
		bool fixedPort{ false };
		RTC::PortManager::PortRangeKey portRangeKey;
		SharedInterface* timerShared{ nullptr };
		uint64_t authenticationTimeoutMs{ 0u };
	};
} // namespace RTC

#endif
