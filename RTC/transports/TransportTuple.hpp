#ifndef QUORVENAL_RTC_TRANSPORT_TUPLE_HPP
#define QUORVENAL_RTC_TRANSPORT_TUPLE_HPP

#include "FBS/transportTuple_generated.h"
#include "RTC/transports/TcpConnection.hpp"
#include "RTC/transports/UdpSocket.hpp"
#include "core/handles/SendCallback.hpp"
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <functional>
#include <string>
#include <sys/socket.h>

namespace RTC
{
	// One network path of a transport: a local UDP socket and a remote address, or one TCP
	// connection. A tuple built for a received datagram points at the datagram's sender address
	// and is valid during that callback only; whoever keeps one keeps a copy on which
	// StoreRemoteAddress() was called. Copies and moves of such a tuple point at their own
	// storage.
	class TransportTuple
	{
	public:
		enum class Protocol : uint8_t
		{
			UDP = 1,
			TCP = 2
		};

		// The identity of a path, as a hash-map key: protocol, the local socket or the connection
		// (by identity) and the remote address (by content).
		struct TupleKey
		{
			Protocol protocol{ Protocol::UDP };
			const void* socket{ nullptr };
			const struct sockaddr* remoteAddr{ nullptr };

			bool operator==(const TupleKey& other) const;
		};

		struct TupleKeyHash
		{
			uint64_t operator()(const TupleKey& tupleKey) const;
		};

		// Called once with the outcome of one Send(); owned and released by the socket.
		using onSendCallback = const ::SendCallback;

	public:
		static uint8_t ProtocolToFbs(Protocol protocol)
		{
			return protocol == Protocol::TCP ? 2u : 1u;
		}

	public:
		TransportTuple(RTC::UdpSocket* localSocket, const struct sockaddr* remoteAddr);
		explicit TransportTuple(RTC::TcpConnection* connection);
		TransportTuple(const TransportTuple& other);
		TransportTuple(TransportTuple&& other) noexcept;
		TransportTuple& operator=(const TransportTuple& other);
		TransportTuple& operator=(TransportTuple&& other) noexcept;
		~TransportTuple() = default;

	public:
		bool Compare(const TransportTuple* tuple) const
		{
			return this->key == tuple->key;
		}

		// Makes the tuple own a copy of its remote address (UDP; nothing for TCP).
		void StoreRemoteAddress();
		// Closes the TCP connection, whose server then forgets and deletes it.
		void CloseTcpConnection();
		void Send(const uint8_t* data, size_t len, onSendCallback* cb = nullptr);
		flatbuffers::Offset<FBS::Transport::TransportTuple>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		void SetLocalAnnouncedAddress(const std::string& address)
		{
			this->localAnnouncedAddress = address;
		}

		Protocol GetProtocol() const
		{
			return this->protocol;
		}

		const TupleKey& GetKey() const
		{
			return this->key;
		}

		RTC::UdpSocket* GetUdpSocket() const
		{
			return this->udpSocket;
		}

		RTC::TcpConnection* GetTcpConnection() const
		{
			return this->tcpConnection;
		}

		const struct sockaddr* GetLocalAddress() const
		{
			return this->protocol == Protocol::UDP ? this->udpSocket->GetLocalAddress()
			                                       : this->tcpConnection->GetLocalAddress();
		}

		const struct sockaddr* GetRemoteAddress() const
		{
			return this->protocol == Protocol::UDP ? this->udpRemoteAddr
			                                       : this->tcpConnection->GetPeerAddress();
		}

	private:
		const struct sockaddr* GetStorage() const
		{
			return reinterpret_cast<const struct sockaddr*>(&this->udpRemoteAddrStorage);
		}
		// After a copy or move from `other`: point at this tuple's own storage where `other`
		// pointed at its own.
		void RepointRemoteAddress(const TransportTuple& other);

	private:
		RTC::UdpSocket* udpSocket{ nullptr };
		const struct sockaddr* udpRemoteAddr{ nullptr };
		RTC::TcpConnection* tcpConnection{ nullptr };
		std::string localAnnouncedAddress;
		sockaddr_storage udpRemoteAddrStorage{};
		Protocol protocol{ Protocol::UDP };
		TupleKey key;
	};
} // namespace RTC

#endif
