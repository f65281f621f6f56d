// Identifies a network path and sends over it, either through a UDP socket to a remote address or
// through a TCP connection. The protocol chosen by the constructor decides which pointers are used
// in every later call. Equality and hash work on the same key, whose remote address is a raw
// pointer, either to outside memory or to the tuple's own storage. Copies, moves and
// StoreRemoteAddress() therefore have to keep that pointer and the key in step.
#define QV_CLASS "RTC::TransportTuple"

#include "RTC/transports/TransportTuple.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Hash.hpp"
#include "core/Utils/IP.hpp"
#include <cstring>
#include <netinet/in.h>
#include <utility>

namespace RTC
{
	bool TransportTuple::TupleKey::operator==(const TupleKey& other) const
	{
		if (this->protocol != other.protocol || this->socket != other.socket)
		{
			return false;
		}

		// One connection is one path.
		if (this->protocol == Protocol::TCP)
		{
			return true;
		}

		return Utils::IP::CompareAddresses(this->remoteAddr, other.remoteAddr);
	}

	// Must follow operator==: keys that compare equal have to give the same hash. Whatever the
	// comparison ignores may not be mixed in here.
	uint64_t TransportTuple::TupleKeyHash::operator()(const TupleKey& tupleKey) const
	{
		uint64_t seed{ 0u };

		Utils::Hash::Combine(seed, static_cast<uint8_t>(tupleKey.protocol));
		Utils::Hash::Combine(seed, reinterpret_cast<uintptr_t>(tupleKey.socket));

		// The comparison ignores the remote address for TCP, so the hash stops here too.
		if (tupleKey.protocol == Protocol::TCP)
		{
			return seed;
		}

		// As stored (network byte order); flow information and scope id are not part of it, as
		// they are not compared.
		const auto family = tupleKey.remoteAddr->sa_family;
		uint16_t port;

		Utils::Hash::Combine(seed, family);

		switch (family)
		{
		case AF_INET:
		{
			const auto* addr4 = reinterpret_cast<const struct sockaddr_in*>(tupleKey.remoteAddr);

			Utils::Hash::Combine(seed, addr4->sin_addr.s_addr);
			port = addr4->sin_port;

			break;
		}

		case AF_INET6:
		{
			const auto* addr6 = reinterpret_cast<const struct sockaddr_in6*>(tupleKey.remoteAddr);
			uint64_t halves[2];

			// Copies the 16 address bytes into two 64-bit values. Reading them through a cast
			// pointer could break alignment and aliasing rules.
			std::memcpy(halves, &addr6->sin6_addr, sizeof(halves));

			Utils::Hash::Combine(seed, halves[0]);
			Utils::Hash::Combine(seed, halves[1]);
			port = addr6->sin6_port;

			break;
		}

		// No address or port is read for an unknown family, so such keys on one socket share a
		// hash and only the comparison can separate them.
		default:
		{
			return seed;
		}
		}

		Utils::Hash::Combine(seed, port);

		return seed;
	}

	// Keeps the pointer, not the address behind it. The caller's memory must stay valid until
	// StoreRemoteAddress() is called or the tuple is dropped.
	TransportTuple::TransportTuple(RTC::UdpSocket* localSocket, const struct sockaddr* remoteAddr)
	    : udpSocket(localSocket), udpRemoteAddr(remoteAddr),
	      protocol(Protocol::UDP), key{ Protocol::UDP, localSocket, remoteAddr }
	{
	}

	TransportTuple::TransportTuple(RTC::TcpConnection* connection)
	    : tcpConnection(connection),
	      protocol(Protocol::TCP), key{ Protocol::TCP, connection, connection->GetPeerAddress() }
	{
	}

	TransportTuple::TransportTuple(const TransportTuple& other)
	    : udpSocket(other.udpSocket), udpRemoteAddr(other.udpRemoteAddr),
	      tcpConnection(other.tcpConnection), localAnnouncedAddress(other.localAnnouncedAddress),
	      udpRemoteAddrStorage(other.udpRemoteAddrStorage), protocol(other.protocol), key(other.key)
	{
		RepointRemoteAddress(other);
	}

	// Only the string is really moved. `other` keeps its address pointer, which
	// RepointRemoteAddress() reads to tell whether it pointed at its own storage.
	TransportTuple::TransportTuple(TransportTuple&& other) noexcept
	    : udpSocket(other.udpSocket), udpRemoteAddr(other.udpRemoteAddr),
	      tcpConnection(other.tcpConnection),
	      localAnnouncedAddress(std::move(other.localAnnouncedAddress)),
	      udpRemoteAddrStorage(other.udpRemoteAddrStorage), protocol(other.protocol), key(other.key)
	{
		RepointRemoteAddress(other);
	}

	TransportTuple& TransportTuple::operator=(const TransportTuple& other)
	{
		if (this != &other)
		{
			this->udpSocket             = other.udpSocket;
			this->udpRemoteAddr         = other.udpRemoteAddr;
			this->tcpConnection         = other.tcpConnection;
			this->localAnnouncedAddress = other.localAnnouncedAddress;
			this->udpRemoteAddrStorage  = other.udpRemoteAddrStorage;
			this->protocol              = other.protocol;
			this->key                   = other.key;

			RepointRemoteAddress(other);
		}

		return *this;
	}

	TransportTuple& TransportTuple::operator=(TransportTuple&& other) noexcept
	{
		// Guards the string as well: moving it onto itself could lose its content.
		if (this != &other)
		{
			this->udpSocket             = other.udpSocket;
			this->udpRemoteAddr         = other.udpRemoteAddr;
			this->tcpConnection         = other.tcpConnection;
			this->localAnnouncedAddress = std::move(other.localAnnouncedAddress);
			this->udpRemoteAddrStorage  = other.udpRemoteAddrStorage;
			this->protocol              = other.protocol;
			this->key                   = other.key;

			RepointRemoteAddress(other);
		}

		return *this;
	}

	// Call this before handing out copies of the key. A key copied earlier still points at the old
	// address, which may soon be invalid.
	void TransportTuple::StoreRemoteAddress()
	{
		if (this->protocol != Protocol::UDP)
		{
			return;
		}

		sockaddr_storage storage{};

		switch (this->udpRemoteAddr->sa_family)
		{
		case AF_INET:
		{
			// Copies only the size of this family's structure; the source may be no larger, and
			// reading a full sockaddr_storage could run past its end.
			std::memcpy(&storage, this->udpRemoteAddr, sizeof(struct sockaddr_in));

			break;
		}

		case AF_INET6:
		{
			std::memcpy(&storage, this->udpRemoteAddr, sizeof(struct sockaddr_in6));

			break;
		}

		default:;
		}

		// Through a copy: the address may already be the storage.
		this->udpRemoteAddrStorage = storage;
		this->udpRemoteAddr        = GetStorage();
		// The key holds its own copy of the pointer and would otherwise still refer to the
		// caller's memory.
		this->key.remoteAddr       = this->udpRemoteAddr;
	}

	void TransportTuple::CloseTcpConnection()
	{
		// A UDP socket is not tied to one path, so closing is refused by aborting.
		if (this->protocol == Protocol::UDP)
		{
			QV_ABORT("cannot delete a UDP socket");
		}

		this->tcpConnection->CloseAndNotify();
	}

	void TransportTuple::Send(const uint8_t* data, size_t len, onSendCallback* cb)
	{
		if (this->protocol == Protocol::UDP)
		{
			this->udpSocket->Send(data, len, this->udpRemoteAddr, cb);
		}
		else
		{
			this->tcpConnection->Send(data, len, cb);
		}
	}

	// Creates strings and a table, so the builder must not be in the middle of another table. The
	// strings are copied into it, which lets the locals here go out of scope.
	flatbuffers::Offset<FBS::Transport::TransportTuple>
	TransportTuple::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::string remoteIp;
		uint16_t remotePort{ 0u };
		const std::string* localIp;
		uint16_t localPort;

		if (this->protocol == Protocol::UDP)
		{
			localIp   = &this->udpSocket->GetLocalIp();
			localPort = this->udpSocket->GetLocalPort();

			// A stored address of an unknown family is all zeroes: no remote ip.
			if (this->udpRemoteAddr->sa_family == AF_INET || this->udpRemoteAddr->sa_family == AF_INET6)
			{
				int family;

				Utils::IP::GetAddressInfo(this->udpRemoteAddr, family, remoteIp, remotePort);
			}
		}
		else
		{
			localIp    = &this->tcpConnection->GetLocalIp();
			localPort  = this->tcpConnection->GetLocalPort();
			remoteIp   = this->tcpConnection->GetPeerIp();
			remotePort = this->tcpConnection->GetPeerPort();
		}

		// The announced address replaces only the IP; the port is still the real local one.
		const std::string& localAddress =
		  this->localAnnouncedAddress.empty() ? *localIp : this->localAnnouncedAddress;

		return FBS::Transport::CreateTransportTupleDirect(
		  builder,
		  localAddress.c_str(),
		  localPort,
		  remoteIp.c_str(),
		  remotePort,
		  ProtocolToFbs(this->protocol));
	}

	void TransportTuple::RepointRemoteAddress(const TransportTuple& other)
	{
		// If `other` pointed at outside memory, the copied pointer is kept and the new tuple
		// depends on that memory too.
		if (this->protocol == Protocol::UDP && other.udpRemoteAddr == other.GetStorage())
		{
			this->udpRemoteAddr  = GetStorage();
			this->key.remoteAddr = this->udpRemoteAddr;
		}
	}
} // namespace RTC
