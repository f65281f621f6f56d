/*
 * Joins usrsctp to a UDP socket. A thread of the peer feeds received datagrams and elapsed time
 * into the stack and collects messages and events, while outgoing packets leave through a static
 * callback that finds the peer by its token in a process-wide registry. One mutex per peer guards
 * its SCTP socket and its results, and another guards the registry. SetRemotePort() has to come
 * before Connect(), or the first packets go to port 0.
 */
#ifndef QUORVENAL_TEST_USRSCTP_UDP_PEER_HPP
#define QUORVENAL_TEST_USRSCTP_UDP_PEER_HPP

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "test/RTC/SCTP/UsrsctpEvents.hpp"
#include <usrsctp.h>
#include <vector>

// libusrsctp, an independent SCTP stack, as the remote endpoint of a plain transport: SCTP
// packets as plain UDP datagrams on a loopback socket of its own, its timers on the real clock
// in a thread of its own. Messages are read only while it is not paused, so a paused peer is a
// slow receiver whose window closes.
class UsrsctpUdpPeer
{
 public:
	struct Received
	{
		uint16_t streamId;
		// In host byte order, as in Send().
		uint32_t ppid;
		std::vector<uint8_t> payload;
	};

 public:
	// `receiveBuffer`: the socket's receive buffer, which bounds its window.
	explicit UsrsctpUdpPeer(int receiveBuffer = 0)
	{
		// Non-blocking, so that Run() can read until nothing is left without getting stuck while
		// it holds the lock.
		this->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);

		struct sockaddr_in local
		{
		};

		// The port stays 0, so the system picks one, and getsockname() reads it back.
		local.sin_family      = AF_INET;
		local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		if (::bind(this->fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) == 0)
		{
			socklen_t len = sizeof(local);

			::getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&local), &len);
			this->port = ntohs(local.sin_port);
		}

		InitializeOnce();

		{
			const std::lock_guard<std::mutex> registry(RegistryMutex());

			// Registered before usrsctp learns the token, so that Output() can find the peer from
			// the first packet on.
			Live()[this->token] = this;
		}

		usrsctp_register_address(this->token);

		// AF_CONN makes usrsctp leave the transport to its user: packets go out through Output()
		// and come in through usrsctp_conninput().
		this->socket = usrsctp_socket(AF_CONN, SOCK_SEQPACKET, IPPROTO_SCTP, nullptr, nullptr, 0u, nullptr);

		// No thread has been started at this point, which the joinable() check in the destructor
		// allows for.
		if (!this->socket)
		{
			return;
		}

		// A blocking call would wait with the lock held and so stop Run(), which is what brings in
		// the packets it waits for. It also lets ReadAll() end when nothing is left to read.
		usrsctp_set_non_blocking(this->socket, 1);

		const int on = 1;

		usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof(on));
		// Without this option usrsctp_recvv() would not fill in the stream id and PPID that
		// ReadAll() stores.
		usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof(on));

		const int sendBuffer = 4 * 1024 * 1024;

		usrsctp_setsockopt(this->socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));

		if (receiveBuffer > 0)
		{
			usrsctp_setsockopt(this->socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
		}

		struct sctp_assoc_value reset
		{
		};

		// No association exists yet, so the setting is made for those to come.
		reset.assoc_id    = SCTP_FUTURE_ASSOC;
		reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
		usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof(reset));

		for (const uint16_t type : { SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT })
		{
			struct sctp_event event
			{
			};

			event.se_assoc_id = SCTP_FUTURE_ASSOC;
			event.se_type     = type;
			event.se_on       = 1;
			usrsctp_setsockopt(this->socket, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event));
		}

		struct sockaddr_conn address = Address();

		usrsctp_bind(this->socket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
		// An SCTP socket of the SOCK_SEQPACKET kind can listen and connect at once, so either side
		// may start the association.
		usrsctp_listen(this->socket, 1);

		// Started last, since Run() uses the descriptor, the token and the socket set up above.
		this->thread = std::thread([this]() { Run(); });
	}

	~UsrsctpUdpPeer()
	{
		// The thread notices within about one poll timeout of 5 ms. It is joined first, so that
		// nothing reads while the rest is taken down.
		this->stop = true;

		if (this->thread.joinable())
		{
			this->thread.join();
		}

		// Closing may still send packets, so the registry entry and the descriptor that Output()
		// needs go only afterwards.
		Close();

		{
			const std::lock_guard<std::mutex> registry(RegistryMutex());

			Live().erase(this->token);
		}

		usrsctp_deregister_address(this->token);
		::close(this->fd);
	}

	// The registry and the thread both hold `this`, so a peer can be neither copied nor moved.
	UsrsctpUdpPeer(const UsrsctpUdpPeer&)            = delete;
	UsrsctpUdpPeer& operator=(const UsrsctpUdpPeer&) = delete;

 public:
	uint16_t GetPort() const
	{
		return this->port;
	}

	// Where its packets go: the transport's port.
	void SetRemotePort(uint16_t port_)
	{
		this->remotePort = port_;
	}

	// Returns before the handshake is done, as the socket is non-blocking; Run() carries it on,
	// and its outcome shows among the events.
	void Connect()
	{
		const std::lock_guard<std::mutex> lock(this->mutex);
		struct sockaddr_conn address = Address();

		usrsctp_connect(this->socket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
	}

	// May be called more than once: the pointer is cleared under the lock, which also stops Run()
	// from reading.
	void Close()
	{
		const std::lock_guard<std::mutex> lock(this->mutex);

		if (this->socket)
		{
			usrsctp_close(this->socket);
			this->socket = nullptr;
		}
	}

	// Waits up to 5 s for room in the send buffer.
	bool Send(uint16_t streamId, uint32_t ppid, const std::vector<uint8_t>& payload)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);

		// TrySend() releases the lock after each attempt, so Run() can process the
		// acknowledgements that free the buffer between tries.
		while (!TrySend(streamId, ppid, payload))
		{
			// Only a full buffer is worth waiting for; other errors end the attempt at once.
			if (errno != EWOULDBLOCK && errno != EAGAIN)
			{
				return false;
			}

			if (std::chrono::steady_clock::now() > deadline)
			{
				return false;
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}

		return true;
	}

	bool TrySend(uint16_t streamId, uint32_t ppid, const std::vector<uint8_t>& payload)
	{
		const std::lock_guard<std::mutex> lock(this->mutex);
		struct sctp_sendv_spa spa
		{
		};

		spa.sendv_flags                = SCTP_SEND_SNDINFO_VALID;
		spa.sendv_sndinfo.snd_sid      = streamId;
		// usrsctp passes the PPID on unchanged, so it is put in network order here and turned back
		// in ReadAll().
		spa.sendv_sndinfo.snd_ppid     = htonl(ppid);
		spa.sendv_sndinfo.snd_assoc_id = this->assocId;

		return usrsctp_sendv(
		         this->socket, payload.data(), payload.size(), nullptr, 0, &spa, sizeof(spa), SCTP_SENDV_SPA, 0) ==
		       static_cast<ssize_t>(payload.size());
	}

	bool ResetOutgoingStream(uint16_t streamId)
	{
		const std::lock_guard<std::mutex> lock(this->mutex);
		// The structure ends in an array of stream ids without a fixed size, so room for the
		// single id is added behind it.
		std::vector<uint8_t> buffer(sizeof(struct sctp_reset_streams) + sizeof(uint16_t));
		auto* reset = reinterpret_cast<struct sctp_reset_streams*>(buffer.data());

		reset->srs_assoc_id       = this->assocId;
		reset->srs_flags          = SCTP_STREAM_RESET_OUTGOING;
		reset->srs_number_streams = 1u;
		reset->srs_stream_list[0] = streamId;

		return usrsctp_setsockopt(
		         this->socket, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer.data(), static_cast<socklen_t>(buffer.size())) ==
		       0;
	}

	// A paused peer reads nothing: its receive buffer fills and its window closes.
	void SetPaused(bool paused)
	{
		this->pausedReading = paused;
	}

	// Returns a copy, as the thread may append to the list once the lock is released.
	std::vector<Received> Messages() const
	{
		const std::lock_guard<std::mutex> lock(this->mutex);

		return this->messages;
	}

	size_t MessageCount() const
	{
		const std::lock_guard<std::mutex> lock(this->mutex);

		return this->messages.size();
	}

	bool HasEvent(const std::string& event) const
	{
		const std::lock_guard<std::mutex> lock(this->mutex);

		return std::find(this->events.begin(), this->events.end(), event) != this->events.end();
	}

	std::vector<std::string> Events() const
	{
		const std::lock_guard<std::mutex> lock(this->mutex);

		return this->events;
	}

 private:
	static void InitializeOnce()
	{
		// The state of usrsctp belongs to the process, so only the first peer initialises it.
		static std::once_flag once;

		std::call_once(
		  once,
		  []()
		  {
			  // Port 0 keeps usrsctp from opening a UDP socket of its own. This variant starts no
			  // threads either, so timers move only when Run() calls usrsctp_handle_timers().
			  usrsctp_init_nothreads(0u, &UsrsctpUdpPeer::Output, nullptr);
			  usrsctp_sysctl_set_sctp_ecn_enable(0u);
		  });
	}

	// By address token: a peer made where an earlier one lived gets another address, so what
	// usrsctp still keeps of the earlier association never reaches it.
	static std::map<void*, UsrsctpUdpPeer*>& Live()
	{
		static std::map<void*, UsrsctpUdpPeer*> peers;

		return peers;
	}

	static void* NewToken()
	{
		// Starts at 1, so that no token is null. The tokens are mere numbers in pointer form and
		// must not be dereferenced.
		static std::atomic<uintptr_t> next{ 1u };

		return reinterpret_cast<void*>(next++);
	}

	static std::mutex& RegistryMutex()
	{
		static std::mutex registryMutex;

		return registryMutex;
	}

	// Called by usrsctp within a call that holds the peer's lock.
	static int Output(void* addr, void* buffer, size_t length, uint8_t /*tos*/, uint8_t /*setDf*/)
	{
		UsrsctpUdpPeer* peer{ nullptr };

		{
			const std::lock_guard<std::mutex> registry(RegistryMutex());
			const auto it = Live().find(addr);

			// A late packet of a peer that is gone is dropped and reported as sent.
			if (it == Live().end())
			{
				return 0;
			}

			peer = it->second;
		}

		struct sockaddr_in remote
		{
		};

		remote.sin_family      = AF_INET;
		remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		remote.sin_port        = htons(peer->remotePort.load());

		::sendto(peer->fd, buffer, length, 0, reinterpret_cast<struct sockaddr*>(&remote), sizeof(remote));

		return 0;
	}

	struct sockaddr_conn Address()
	{
		struct sockaddr_conn address
		{
		};

		address.sconn_family = AF_CONN;
		// Both ends use SCTP port 5000, so this one address serves for bind and connect alike; the
		// token selects the peer.
		address.sconn_port   = htons(5000u);
		address.sconn_addr   = this->token;

		return address;
	}

	void Run()
	{
		auto last = std::chrono::steady_clock::now();
		std::vector<uint8_t> datagram(65536u);

		while (!this->stop)
		{
			struct pollfd pfd
			{
				// Waits at most 5 ms and without the lock, so other threads get their turn and
				// timers advance even when no traffic comes.
				this->fd, POLLIN, 0
			};

			::poll(&pfd, 1, 5);

			const std::lock_guard<std::mutex> lock(this->mutex);
			ssize_t len;

			while ((len = ::recv(this->fd, datagram.data(), datagram.size(), 0)) > 0)
			{
				usrsctp_conninput(this->token, datagram.data(), static_cast<size_t>(len), 0u);
			}

			const auto now     = std::chrono::steady_clock::now();
			const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);

			if (elapsed.count() > 0)
			{
				usrsctp_handle_timers(static_cast<uint32_t>(elapsed.count()));
				// Moves on by the whole milliseconds handed over, not to `now`: after 7.6 ms the
				// timers get 7, and the remaining 0.6 counts in the next round.
				last += elapsed;
			}

			// A closed socket still shuts its association down.
			if (this->socket && !this->pausedReading)
			{
				ReadAll();
			}
		}
	}

	// Called with the lock held. Reads until the socket has nothing more, sorting notifications
	// from messages.
	void ReadAll()
	{
		std::vector<uint8_t> buffer(1u << 20);

		while (true)
		{
			struct sctp_rcvinfo info
			{
			};
			socklen_t infoLen           = sizeof(info);
			unsigned int infoType       = 0u;
			int flags                   = 0;
			struct sockaddr_conn from
			{
			};
			socklen_t fromLen = sizeof(from);
			const ssize_t len = usrsctp_recvv(
			  this->socket,
			  buffer.data(),
			  buffer.size(),
			  reinterpret_cast<struct sockaddr*>(&from),
			  &fromLen,
			  &info,
			  &infoLen,
			  &infoType,
			  &flags);

			// Nothing left, an error and the end of the association all stop the reading; Run()
			// tries again in its next round.
			if (len <= 0)
			{
				return;
			}

			if (flags & MSG_NOTIFICATION)
			{
				OnNotification(reinterpret_cast<const union sctp_notification*>(buffer.data()));

				continue;
			}

			// Large messages may come in pieces until MSG_EOR.
			this->partial.insert(this->partial.end(), buffer.begin(), buffer.begin() + len);

			if (flags & MSG_EOR)
			{
				this->messages.push_back({ info.rcv_sid, ntohl(info.rcv_ppid), std::move(this->partial) });
				// A moved-from vector has unspecified contents, so it is emptied before the next
				// message.
				this->partial.clear();
			}
		}
	}

	void OnNotification(const union sctp_notification* notification)
	{
		auto text = SctpTest::UsrsctpEventText(notification, this->assocId);

		if (!text.empty())
		{
			// An empty text marks a notification that is not recorded.
			this->events.push_back(std::move(text));
		}
	}

 private:
	void* token{ NewToken() };
	int fd{ -1 };
	uint16_t port{ 0u };
	std::atomic<uint16_t> remotePort{ 0u };
	struct socket* socket{ nullptr };
	std::thread thread;
	std::atomic<bool> stop{ false };
	// Atomic, because SetPaused() writes it without taking the lock.
	std::atomic<bool> pausedReading{ false };
	// Locked before the registry mutex, as Output() takes that one inside usrsctp calls made under
	// this lock. Taking them the other way round could deadlock.
	mutable std::mutex mutex;
	sctp_assoc_t assocId{ 0 };
	std::vector<Received> messages;
	std::vector<uint8_t> partial;
	std::vector<std::string> events;
};

#endif
