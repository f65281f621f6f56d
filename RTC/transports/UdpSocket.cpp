// Binds a media UDP socket through the port manager, either at one given port or at a free one of
// a range, and passes each datagram from the base handle straight on to the listener.
#define QV_CLASS "RTC::UdpSocket"

#include "RTC/transports/UdpSocket.hpp"
#include "core/Logger.hpp"

namespace RTC
{
	UdpSocket::UdpSocket(
	  Listener* socketListener, std::string& ip, uint16_t port, const RTC::SocketFlags& flags)
	    : ::UdpSocketHandle(reinterpret_cast<uv_udp_t*>(
	        RTC::PortManager::Bind(RTC::PortManager::Protocol::UDP, ip, port, flags))),
	      listener(socketListener), fixedPort(true)
	{
	}

	UdpSocket::UdpSocket(
	  Listener* socketListener,
	  std::string& ip,
	  uint16_t minPort,
	  uint16_t maxPort,
	  const RTC::SocketFlags& flags,
	  RTC::PortManager::PortRangeKey& rangeKey)
	    : ::UdpSocketHandle(reinterpret_cast<uv_udp_t*>(RTC::PortManager::Bind(
	        RTC::PortManager::Protocol::UDP, ip, minPort, maxPort, flags, rangeKey))),
	      listener(socketListener), fixedPort(false), portRangeKey(rangeKey)
	{
	}

	UdpSocket::~UdpSocket()
	{
		// Only a port taken from a range goes back to the port manager. The base handle is still
		// alive in this destructor body, so GetLocalPort() can be asked here.
		if (!this->fixedPort)
		{
			RTC::PortManager::Unbind(this->portRangeKey, GetLocalPort());
		}
	}

	void UdpSocket::UserOnUdpDatagramReceived(
	  const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr)
	{
		if (!this->listener)
		{
			QV_ERROR("no listener set");

			return;
		}

		this->listener->OnUdpSocketPacketReceived(this, data, len, bufferLen, addr);
	}
} // namespace RTC
