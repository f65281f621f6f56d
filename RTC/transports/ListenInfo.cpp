// Turns the host's listen settings into bound sockets and into the addresses used with them.
// FromFbs() checks and normalizes the settings once, and the other methods rely on that. Both
// socket creators share one template that chooses between port range, fixed port and worker-wide
// range; BindsSamePort() repeats that choice to tell whether two settings meet on one port. The
// remaining methods describe the local end of a socket and build a remote address that suits its
// family.
#define QV_CLASS "RTC::ListenInfo"

#include "RTC/transports/ListenInfo.hpp"
#include "RTC/transports/TransportTuple.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include "core/Settings.hpp"
#include "core/Utils/IP.hpp"
#include <cstring>
#include <memory>
#include <netinet/in.h>

namespace RTC
{
	ListenInfo ListenInfo::FromFbs(const FBS::Transport::ListenInfo* info, const char* protocolError)
	{
		const bool udp = info->protocol() == static_cast<uint8_t>(RTC::TransportTuple::Protocol::UDP);
		const bool tcp = info->protocol() == static_cast<uint8_t>(RTC::TransportTuple::Protocol::TCP);

		// A non-null `protocolError` narrows the choice to UDP and is itself the message, so TCP
		// is refused here; with null, the next branch accepts either protocol.
		if (protocolError && !udp)
		{
			QV_THROW_TYPE_ERROR("%s", protocolError);
		}
		else if (!udp && !tcp)
		{
			QV_THROW_TYPE_ERROR("invalid listenInfo.protocol %hhu", info->protocol());
		}

		if (!info->ip())
		{
			QV_THROW_TYPE_ERROR("missing listenInfo.ip");
		}

		ListenInfo listenInfo;

		listenInfo.protocol = udp ? RTC::TransportTuple::Protocol::UDP : RTC::TransportTuple::Protocol::TCP;
		listenInfo.ip       = info->ip()->str();
		// Rewrites the string in place. BindsSamePort() compares addresses as text, so two
		// spellings of one IPv6 address have to become the same here.
		Utils::IP::NormalizeIp(listenInfo.ip);

		if (info->announced_address())
		{
			listenInfo.announcedAddress = info->announced_address()->str();
		}

		listenInfo.exposeInternalIp = info->expose_internal_ip();
		listenInfo.port             = info->port();

		// Without a range both bounds keep their default 0, which CreateBound() reads as not set.
		if (const auto* range = info->port_range())
		{
			listenInfo.portRangeMin = range->min();
			listenInfo.portRangeMax = range->max();
		}

		if (const auto* flags = info->flags())
		{
			listenInfo.flags.ipv6Only        = flags->ipv6_only();
			listenInfo.flags.udpReuseAddress = flags->udp_reuse_address();
		}

		listenInfo.sendBufferSize = info->send_buffer_size();
		listenInfo.recvBufferSize = info->recv_buffer_size();

		return listenInfo;
	}

	namespace
	{
		// Binds in the socket's constructor and returns an object the caller owns. The listeners
		// are passed on first and in order, which lets one template serve UdpSocket with one
		// listener and TcpServer with two.
		template<typename Socket, typename... Listeners>
		Socket* CreateBound(const ListenInfo& listenInfo, Listeners*... listeners)
		{
			std::string bindIp = listenInfo.ip;
			// Owns the socket until the end, so that an exception from setting a buffer size
			// destroys it instead of leaking it.
			std::unique_ptr<Socket> socket;
			RTC::PortManager::PortRangeKey rangeKey;

			// A full range wins over a fixed port: port 5000 with range 40000 to 40100 binds
			// within the range. With only one bound set, such as 40000 and 0, the range is ignored
			// and port 5000 is used.
			if (listenInfo.portRangeMin != 0u && listenInfo.portRangeMax != 0u)
			{
				socket = std::make_unique<Socket>(
				  listeners..., bindIp, listenInfo.portRangeMin, listenInfo.portRangeMax, listenInfo.flags, rangeKey);
			}
			else if (listenInfo.port != 0u)
			{
				socket = std::make_unique<Socket>(listeners..., bindIp, listenInfo.port, listenInfo.flags);
			}
			else
			{
				socket = std::make_unique<Socket>(
				  listeners...,
				  bindIp,
				  Settings::configuration.rtcMinPort,
				  Settings::configuration.rtcMaxPort,
				  listenInfo.flags,
				  rangeKey);
			}

			// Zero means the host gave no size, and the socket keeps the one it has.
			if (listenInfo.sendBufferSize != 0u)
			{
				socket->SetSendBufferSize(listenInfo.sendBufferSize);
			}

			if (listenInfo.recvBufferSize != 0u)
			{
				socket->SetRecvBufferSize(listenInfo.recvBufferSize);
			}

			return socket.release();
		}
	} // namespace

	RTC::UdpSocket* ListenInfo::CreateUdpSocket(RTC::UdpSocket::Listener* listener) const
	{
		return CreateBound<RTC::UdpSocket>(*this, listener);
	}

	RTC::TcpServer* ListenInfo::CreateTcpServer(
	  RTC::TcpServer::Listener* listener, RTC::TcpConnection::Listener* connectionListener) const
	{
		return CreateBound<RTC::TcpServer>(*this, listener, connectionListener);
	}

	bool ListenInfo::BindsSamePort(const ListenInfo& other) const
	{
		// Mirrors the order in CreateBound(): a port counts as fixed only when no full range
		// overrides it. Port 5000 with range 40000 to 40100 is therefore not fixed, and neither is
		// port 0, as the port then comes from a range.
		const bool fixed      = this->port != 0u && (this->portRangeMin == 0u || this->portRangeMax == 0u);
		const bool otherFixed = other.port != 0u && (other.portRangeMin == 0u || other.portRangeMax == 0u);

		if (!fixed || !otherFixed || this->port != other.port)
		{
			return false;
		}

		const int family = Utils::IP::GetFamily(this->ip);

		if (family != Utils::IP::GetFamily(other.ip))
		{
			return false;
		}

		// A wildcard address takes the traffic of every address of its family.
		const char* any = family == AF_INET ? "0.0.0.0" : "::";

		// Two different specific addresses can share a port number, so they give false; equal
		// addresses, or a wildcard on either side, give true.
		return this->ip == other.ip || this->ip == any || other.ip == any;
	}

	flatbuffers::Offset<FBS::Transport::TransportTuple> ListenInfo::FillBufferLocalTuple(
	  flatbuffers::FlatBufferBuilder& builder, const RTC::UdpSocket* socket) const
	{
		// The announced address replaces only the IP; the port reported is still the one the
		// socket is bound to.
		const std::string& localAddress =
		  this->announcedAddress.empty() ? socket->GetLocalIp() : this->announcedAddress;

		return FBS::Transport::CreateTransportTupleDirect(
		  builder,
		  localAddress.c_str(),
		  socket->GetLocalPort(),
		  /*remoteIp*/ nullptr,
		  /*remotePort*/ 0u,
		  RTC::TransportTuple::ProtocolToFbs(RTC::TransportTuple::Protocol::UDP));
	}

	void ListenInfo::BuildRemoteAddress(
	  const std::string& remoteIp,
	  uint16_t remotePort,
	  const RTC::UdpSocket* socket,
	  sockaddr_storage& storage) const
	{
		const int family      = Utils::IP::GetFamily(remoteIp);
		const int localFamily = socket->GetLocalFamily();

		// An IPv4 address fills only part of the storage, so the rest is zeroed to leave no bytes
		// from earlier use.
		std::memset(&storage, 0, sizeof(storage));

		switch (family)
		{
		case AF_INET:
		{
			// An IPv6-only socket cannot send to IPv4-mapped addresses. The flag comes from these
			// settings and not from the socket, so `socket` should be one created from this same
			// object.
			if (localFamily == AF_INET6 && this->flags.ipv6Only)
			{
				QV_THROW_TYPE_ERROR(
				  "cannot reach IPv4 address '%s' from an IPv6-only socket", remoteIp.c_str());
			}

			if (localFamily == AF_INET6)
			{
				// Prefixing the dotted text is enough: a.b.c.d becomes ::ffff:a.b.c.d, which
				// uv_ip6_addr() parses into a sockaddr_in6, the form a dual-stack socket needs.
				const std::string mapped = "::ffff:" + remoteIp;
				const int err =
				  uv_ip6_addr(mapped.c_str(), remotePort, reinterpret_cast<struct sockaddr_in6*>(&storage));

				if (err != 0)
				{
					QV_THROW_ERROR("uv_ip6_addr() failed: %s", uv_strerror(err));
				}

				return;
			}

			const int err =
			  uv_ip4_addr(remoteIp.c_str(), remotePort, reinterpret_cast<struct sockaddr_in*>(&storage));

			if (err != 0)
			{
				QV_THROW_ERROR("uv_ip4_addr() failed: %s", uv_strerror(err));
			}

			return;
		}

		case AF_INET6:
		{
			// There is no mapping in this direction: an IPv4 socket has no way to express an IPv6
			// destination.
			if (localFamily != AF_INET6)
			{
				QV_THROW_TYPE_ERROR("cannot reach IPv6 address '%s' from an IPv4 socket", remoteIp.c_str());
			}

			const int err =
			  uv_ip6_addr(remoteIp.c_str(), remotePort, reinterpret_cast<struct sockaddr_in6*>(&storage));

			if (err != 0)
			{
				QV_THROW_ERROR("uv_ip6_addr() failed: %s", uv_strerror(err));
			}

			return;
		}

		// Reached when GetFamily() finds neither family; `storage` is then left zeroed.
		default:
		{
			QV_THROW_ERROR("invalid IP '%s'", remoteIp.c_str());
		}
		}
	}
} // namespace RTC
