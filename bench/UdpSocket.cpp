#include "RTC/transports/UdpSocket.hpp"
#include "bench/AllocationCounter.hpp"
#include "core/DepLibUV.hpp"
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// Receiving bursts of datagrams over loopback, through RTC::UdpSocket (libuv reading a batch per
// recvmmsg() call) and, in the same run, through a plain poll() and recvfrom() loop. Each
// iteration sends a fresh burst of numbered 1200-byte datagrams (not timed), then receives all of
// it (timed). Per datagram: the receive time, the system calls of the receiving side (reads and
// polls) and heap allocations.

namespace
{
	// System calls made by the receiving side. libuv reads with recvmsg() or, in batches, with
	// syscall(SYS_recvmmsg), and polls with epoll_wait() or epoll_pwait(); the definitions below
	// take the place of the C library's for the libraries this program loads, count and pass on.
	struct SyscallCounters
	{
		uint64_t reads{ 0u };
		uint64_t polls{ 0u };
	};

	SyscallCounters counters;

	template <typename Fn> Fn RealFunction(const char* name)
	{
		return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
	}
} // namespace

extern "C" long syscall(long number, ...) noexcept
{
	static const auto realSyscall = RealFunction<long (*)(long, ...)>("syscall");

	// At most six arguments, passed on as they came.
	va_list args;
	long arg[6];

	va_start(args, number);

	for (auto& value : arg)
	{
		value = va_arg(args, long);
	}

	va_end(args);

	if (number == SYS_recvmmsg)
	{
		++counters.reads;
	}

	return realSyscall(number, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]);
}

extern "C" ssize_t recvmsg(int fd, struct msghdr* msg, int flags)
{
	static const auto realRecvmsg = RealFunction<ssize_t (*)(int, struct msghdr*, int)>("recvmsg");

	++counters.reads;

	return realRecvmsg(fd, msg, flags);
}

extern "C" int epoll_wait(int epfd, struct epoll_event* events, int maxevents, int timeout)
{
	static const auto realEpollWait =
	  RealFunction<int (*)(int, struct epoll_event*, int, int)>("epoll_wait");

	++counters.polls;

	return realEpollWait(epfd, events, maxevents, timeout);
}

extern "C" int epoll_pwait(
  int epfd, struct epoll_event* events, int maxevents, int timeout, const sigset_t* sigmask)
{
	static const auto realEpollPwait =
	  RealFunction<int (*)(int, struct epoll_event*, int, int, const sigset_t*)>("epoll_pwait");

	++counters.polls;

	return realEpollPwait(epfd, events, maxevents, timeout, sigmask);
}

namespace
{
	constexpr size_t kDatagramLen{ 1200u };
	// Room for the largest burst in the receiving socket (the system caps it at rmem_max).
	constexpr uint32_t kRecvBufferSize{ 4u * 1024u * 1024u };

	// Sends numbered datagrams to one loopback port with sendmmsg().
	class BurstSender
	{
	public:
		explicit BurstSender(uint16_t toPort)
		{
			this->fd = ::socket(AF_INET, SOCK_DGRAM, 0);

			sockaddr_in addr{};

			addr.sin_family      = AF_INET;
			addr.sin_port        = htons(toPort);
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

			if (
			  this->fd < 0 ||
			  ::connect(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
			{
				throw std::runtime_error(std::string("BurstSender: ") + std::strerror(errno));
			}
		}

		~BurstSender()
		{
			::close(this->fd);
		}

		// `count` datagrams, each carrying the next sequence number.
		void Send(size_t count)
		{
			this->payloads.resize(count * kDatagramLen);
			this->iovecs.resize(count);
			this->headers.resize(count);

			for (size_t i = 0; i < count; ++i)
			{
				uint8_t* payload   = this->payloads.data() + i * kDatagramLen;
				const uint64_t seq = this->nextSeq++;

				std::memcpy(payload, &seq, sizeof(seq));
				std::memset(payload + sizeof(seq), static_cast<int>(seq), kDatagramLen - sizeof(seq));

				this->iovecs[i]  = { payload, kDatagramLen };
				this->headers[i] = {};

				this->headers[i].msg_hdr.msg_iov    = &this->iovecs[i];
				this->headers[i].msg_hdr.msg_iovlen = 1;
			}

			size_t sent{ 0u };

			while (sent < count)
			{
				const int n = ::sendmmsg(
				  this->fd, this->headers.data() + sent, static_cast<unsigned int>(count - sent), 0);

				if (n < 0)
				{
					throw std::runtime_error(std::string("sendmmsg: ") + std::strerror(errno));
				}

				sent += static_cast<size_t>(n);
			}
		}

	private:
		int fd{ -1 };
		uint64_t nextSeq{ 0u };
		std::vector<uint8_t> payloads;
		std::vector<struct iovec> iovecs;
		std::vector<struct mmsghdr> headers;
	};

	// What a transport would do first with a datagram: look at its bytes.
	class CountingListener : public RTC::UdpSocket::Listener
	{
	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* /*socket*/,
		  const uint8_t* data,
		  size_t len,
		  size_t /*bufferLen*/,
		  const struct sockaddr* /*remoteAddr*/) override
		{
			uint64_t seq;

			std::memcpy(&seq, data, sizeof(seq));

			this->checksum += seq + data[len - 1];
			++this->received;
		}

	public:
		uint64_t received{ 0u };
		uint64_t checksum{ 0u };
	};

	// Counters per datagram. The receive time is the timed part only (the rate counters of the
	// library would divide by the CPU time of the whole loop, sending included).
	void ReportPerDatagram(
	  benchmark::State& state,
	  uint64_t datagrams,
	  double receiveSeconds,
	  const SyscallCounters& spent,
	  uint64_t allocsBefore)
	{
		const auto perDatagram = [datagrams](uint64_t value)
		{
			return benchmark::Counter(
			  static_cast<double>(value) / static_cast<double>(datagrams == 0 ? 1 : datagrams));
		};

		state.counters["ns/dgram"] = benchmark::Counter(
		  receiveSeconds * 1e9 / static_cast<double>(datagrams == 0 ? 1 : datagrams));
		state.counters["reads/dgram"]    = perDatagram(spent.reads);
		state.counters["polls/dgram"]    = perDatagram(spent.polls);
		state.counters["syscalls/dgram"] = perDatagram(spent.reads + spent.polls);
		state.counters["allocs/dgram"]   = perDatagram(AllocationCounter::Get() - allocsBefore);
	}

	void BM_UdpSocketReceive(benchmark::State& state)
	{
		const auto burst = static_cast<size_t>(state.range(0));

		DepLibUV::ClassInit();

		{
			CountingListener listener;
			std::string ip{ "127.0.0.1" };
			RTC::UdpSocket socket(&listener, ip, 0, RTC::SocketFlags{});

			socket.SetRecvBufferSize(kRecvBufferSize);

			BurstSender sender(socket.GetLocalPort());
			SyscallCounters spent;
			uint64_t datagrams{ 0u };
			double receiveSeconds{ 0.0 };
			const auto allocsBefore = AllocationCounter::Get();

			for (auto _ : state)
			{
				sender.Send(burst);

				const uint64_t target        = listener.received + burst;
				const SyscallCounters before = counters;
				const auto start             = std::chrono::steady_clock::now();

				while (listener.received < target)
				{
					uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
				}

				const auto end = std::chrono::steady_clock::now();

				spent.reads += counters.reads - before.reads;
				spent.polls += counters.polls - before.polls;
				datagrams += burst;

				const double seconds = std::chrono::duration<double>(end - start).count();

				receiveSeconds += seconds;
				state.SetIterationTime(seconds);
			}

			ReportPerDatagram(state, datagrams, receiveSeconds, spent, allocsBefore);
			benchmark::DoNotOptimize(listener.checksum);
		}

		uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
		DepLibUV::ClassDestroy();
	}
	BENCHMARK(BM_UdpSocketReceive)->Arg(1)->Arg(16)->Arg(64)->UseManualTime();

	// The same bursts through poll() and one recvfrom() per datagram, until the socket is empty.
	void BM_RecvfromLoopReceive(benchmark::State& state)
	{
		const auto burst = static_cast<size_t>(state.range(0));
		const int fd     = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
		const int size   = static_cast<int>(kRecvBufferSize);
		sockaddr_in addr{};
		socklen_t addrLen = sizeof(addr);

		addr.sin_family      = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
		::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
		::getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &addrLen);

		{
			BurstSender sender(ntohs(addr.sin_port));
			std::vector<uint8_t> buffer(65536);
			SyscallCounters spent;
			uint64_t datagrams{ 0u };
			uint64_t received{ 0u };
			double receiveSeconds{ 0.0 };
			uint64_t checksum{ 0u };
			const auto allocsBefore = AllocationCounter::Get();

			for (auto _ : state)
			{
				sender.Send(burst);

				const uint64_t target = received + burst;
				const auto start      = std::chrono::steady_clock::now();

				while (received < target)
				{
					struct pollfd pfd
					{
						fd, POLLIN, 0
					};

					++spent.polls;

					if (::poll(&pfd, 1, 0) <= 0)
					{
						continue;
					}

					while (true)
					{
						struct sockaddr_storage from;
						socklen_t fromLen = sizeof(from);

						++spent.reads;

						const ssize_t len = ::recvfrom(
						  fd,
						  buffer.data(),
						  buffer.size(),
						  0,
						  reinterpret_cast<struct sockaddr*>(&from),
						  &fromLen);

						if (len <= 0)
						{
							break;
						}

						uint64_t seq;

						std::memcpy(&seq, buffer.data(), sizeof(seq));

						checksum += seq + buffer[static_cast<size_t>(len) - 1];
						++received;
					}
				}

				const auto end = std::chrono::steady_clock::now();

				datagrams += burst;

				const double seconds = std::chrono::duration<double>(end - start).count();

				receiveSeconds += seconds;
				state.SetIterationTime(seconds);
			}

			ReportPerDatagram(state, datagrams, receiveSeconds, spent, allocsBefore);
			benchmark::DoNotOptimize(checksum);
		}

		::close(fd);
	}
	BENCHMARK(BM_RecvfromLoopReceive)->Arg(1)->Arg(16)->Arg(64)->UseManualTime();
} // namespace

BENCHMARK_MAIN();
