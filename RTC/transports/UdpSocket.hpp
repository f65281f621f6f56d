#ifndef QUORVENAL_RTC_UDP_SOCKET_HPP
#define QUORVENAL_RTC_UDP_SOCKET_HPP

#include "RTC/transports/PortManager.hpp"
#include "RTC/transports/SocketFlags.hpp"
#include "core/handles/UdpSocketHandle.hpp"
#include <string>

namespace RTC
{
	// A media UDP socket bound through the port manager; hands every datagram to its listener.
	class UdpSocket : public ::UdpSocketHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// data lies in the thread's receive buffer, valid during the call only; bufferLen is the
			// room it may grow into (decryption in place).
			virtual void OnUdpSocketPacketReceived(
			  RTC::UdpSocket* socket,
			  const uint8_t* data,
			  size_t len,
			  size_t bufferLen,
			  const struct sockaddr* remoteAddr) = 0;
		};

	public:
		// At a fixed port (0: the system chooses). `ip` comes back normalised.
		UdpSocket(
		  Listener* socketListener, std::string& ip, uint16_t port, const RTC::SocketFlags& flags);
		// At a free port of [minPort, maxPort]; `portRangeKey` is filled for the caller.
		UdpSocket(
		  Listener* socketListener,
		  std::string& ip,
		  uint16_t minPort,
		  uint16_t maxPort,
		  const RTC::SocketFlags& flags,
		  RTC::PortManager::PortRangeKey& rangeKey);
		~UdpSocket() override;

	public:
		bool IsFixedPort() const
		{
			return this->fixedPort;
		}

		/* Pure virtual methods inherited from ::UdpSocketHandle. */
	protected:
		void UserOnUdpDatagramReceived(
		  const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) override;

	private:
		Listener* listener{ nullptr };
		bool fixedPort{ false };
		RTC::PortManager::PortRangeKey portRangeKey;
	};
} // namespace RTC

#endif
