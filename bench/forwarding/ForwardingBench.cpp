// quorvenal-forwarding-bench: the worker's CPU time per forwarded packet against a minimal relay's.
//
// The worker is started and driven over its channel: a plain transport with a VP8 producer, and N
// plain transports, each with a consumer of it sending to a receiving socket. A load generator
// sends real-size VP8 packets at a fixed rate; after a warm-up, the CPU time of every thread of
// the worker (/proc/PID/task/*/schedstat) is taken over the measured window and divided by the
// packets forwarded (packets in times N). Then quorvenal-relay gets the same stream and the same
// receivers. Every packet must reach every receiver. With --runs K both are measured K times in
// turn and the best figure of each is compared.
//
//   quorvenal-forwarding-bench WORKER RELAY [--consumers N]... [--rate PACKETS_PER_SECOND]
//                              [--seconds S] [--runs K] [--max-ratio R]
//
// Exits 1 when a packet was lost or the best ratio is above --max-ratio, 2 when the run failed.
#include "test/RTC/MediaRoadBodies.hpp"
#include "test/RTC/transports/PlainBodies.hpp"
#include "test/host/PeerProgram.hpp"
#include "test/host/WorkerHost.hpp"
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
	using Method = WorkerHost::Method;
	using Body   = FBS::Request::RequestBody;

	constexpr size_t PayloadLength{ 1100u };
	constexpr size_t PacketsPerFrame{ 66u };
	constexpr uint32_t FrameTicks{ 3000u };
	constexpr double WarmUpSeconds{ 0.5 };

	struct Options
	{
		std::string worker;
		std::string relay;
		std::vector<size_t> consumers;
		unsigned rate{ 2000u };
		double seconds{ 10.0 };
		double maxRatio{ 0.0 };
		unsigned runs{ 1u };
	};

	struct Result
	{
		uint64_t cpuNs{ 0u };
		uint64_t measuredPackets{ 0u };
		uint64_t sent{ 0u };
		uint64_t received{ 0u };

		double NsPerForwarded(size_t consumers) const
		{
			return static_cast<double>(this->cpuNs) /
			       static_cast<double>(this->measuredPackets * consumers);
		}
	};

	[[noreturn]] void Fail(const std::string& what)
	{
		std::fprintf(stderr, "quorvenal-forwarding-bench: %s\n", what.c_str());
		std::exit(2);
	}

	sockaddr_in Loopback(uint16_t port)
	{
		sockaddr_in addr{};

		addr.sin_family      = AF_INET;
		addr.sin_port        = htons(port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		return addr;
	}

	int BoundSocket()
	{
		const int fd     = ::socket(AF_INET, SOCK_DGRAM, 0);
		const auto addr  = Loopback(0);
		const int buffer = 8 * 1024 * 1024;

		if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
		{
			Fail(std::string("bind: ") + std::strerror(errno));
		}

		// The receivers must not be what loses packets.
		::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));

		return fd;
	}

	// The CPU time of every thread of the process so far.
	uint64_t CpuNs(pid_t pid)
	{
		const std::string dir = "/proc/" + std::to_string(pid) + "/task";
		uint64_t total{ 0u };
		DIR* tasks = ::opendir(dir.c_str());

		if (!tasks)
		{
			Fail("cannot read " + dir);
		}

		while (const dirent* entry = ::readdir(tasks))
		{
			if (entry->d_name[0] == '.')
			{
				continue;
			}

			if (FILE* file = std::fopen((dir + "/" + entry->d_name + "/schedstat").c_str(), "r"))
			{
				unsigned long long ns{ 0u };

				if (std::fscanf(file, "%llu", &ns) == 1)
				{
					total += ns;
				}

				std::fclose(file);
			}
		}

		::closedir(tasks);

		return total;
	}

	// Counts the RTP datagrams each receiver gets until stopped.
	class Receivers
	{
	 public:
		explicit Receivers(size_t count) : counts(count, 0u)
		{
			for (size_t i = 0; i < count; ++i)
			{
				this->fds.push_back(BoundSocket());
			}
		}

		~Receivers()
		{
			for (const int fd : this->fds)
			{
				::close(fd);
			}
		}

		uint16_t Port(size_t i) const
		{
			return SocketPeers::LocalPort(this->fds[i]);
		}

		void Start()
		{
			uint8_t datagram[2048];

			// What came late from the previous forwarder.
			for (const int fd : this->fds)
			{
				while (::recv(fd, datagram, sizeof(datagram), MSG_DONTWAIT) >= 0)
				{
				}
			}

			std::fill(this->counts.begin(), this->counts.end(), 0u);
			this->stop   = false;
			this->thread = std::thread([this] { Run(); });
		}

		// Waits until nothing more arrives (a forwarder on a loaded machine may lag).
		void WaitQuiet() const
		{
			uint64_t last = this->total;

			for (int i = 0; i < 30; ++i)
			{
				::usleep(100000);

				const uint64_t now = this->total;

				if (now == last)
				{
					return;
				}

				last = now;
			}
		}

		// The fewest packets any receiver got.
		uint64_t Stop()
		{
			this->stop = true;
			this->thread.join();

			return *std::min_element(this->counts.begin(), this->counts.end());
		}

	 private:
		void Run()
		{
			constexpr size_t Batch{ 64u };
			std::vector<uint8_t> buffers(Batch * 2048u);
			mmsghdr messages[Batch];
			iovec iovecs[Batch];
			// The sockets are swept every millisecond rather than waited on: on loopback a send to a
			// waiting socket wakes its reader in the sender's time (and often preempts the sender),
			// work that a real network takes off the forwarder.
			const timespec pause{ 0, 1000000L };

			while (!this->stop)
			{
				::nanosleep(&pause, nullptr);

				for (size_t i = 0; i < this->fds.size(); ++i)
				{
					while (true)
					{
						for (size_t m = 0; m < Batch; ++m)
						{
							iovecs[m]                      = { buffers.data() + m * 2048u, 2048u };
							messages[m]                    = {};
							messages[m].msg_hdr.msg_iov    = &iovecs[m];
							messages[m].msg_hdr.msg_iovlen = 1;
						}

						const int got = ::recvmmsg(this->fds[i], messages, Batch, MSG_DONTWAIT, nullptr);

						if (got <= 0)
						{
							break;
						}

						for (int m = 0; m < got; ++m)
						{
							const uint8_t* datagram = buffers.data() + static_cast<size_t>(m) * 2048u;

							// RTCP (sender reports) also arrives here.
							if (messages[m].msg_len >= 12u && (datagram[1] < 192u || datagram[1] > 223u))
							{
								++this->counts[i];
								++this->total;
							}
						}
					}
				}
			}
		}

	 private:
		std::vector<int> fds;
		std::vector<uint64_t> counts;
		std::atomic<uint64_t> total{ 0u };
		std::atomic<bool> stop{ false };
		std::thread thread;
	};

	// Sends `count` VP8 packets to `port` at `rate`, the first one a key frame; `onWarm` is called
	// once the first `warmUp` are sent.
	template <typename OnWarm>
	void
	Generate(int fd, uint16_t port, unsigned rate, uint64_t warmUp, uint64_t count, OnWarm onWarm)
	{
		const auto to = Loopback(port);
		Road::RtpSpec spec;

		spec.ssrc        = Road::VideoSsrc;
		spec.payloadType = Road::Vp8PayloadType;
		spec.payload.assign(PayloadLength, 0x5Au);

		timespec next{};

		::clock_gettime(CLOCK_MONOTONIC, &next);

		const long interval = 1000000000L / static_cast<long>(rate);

		for (uint64_t i = 0; i < warmUp + count; ++i)
		{
			if (i == warmUp)
			{
				onWarm();
			}

			const size_t inFrame = i % PacketsPerFrame;

			spec.seq       = static_cast<uint16_t>(1000u + i);
			spec.timestamp = static_cast<uint32_t>(i / PacketsPerFrame) * FrameTicks;
			spec.marker    = inFrame == PacketsPerFrame - 1u;
			// VP8 payload descriptor (S bit on a frame's first packet), then on that packet the
			// payload header: the first frame a key frame.
			spec.payload[0] = inFrame == 0u ? 0x10u : 0x00u;
			spec.payload[1] = i == 0u ? 0x00u : 0x01u;

			const auto packet = Road::BuildRtp(spec);

			::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
			::sendto(
			  fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));

			next.tv_nsec += interval;

			if (next.tv_nsec >= 1000000000L)
			{
				next.tv_nsec -= 1000000000L;
				++next.tv_sec;
			}
		}
	}

	// Drives the stream to a forwarder (`pid`, listening on `port`) and measures it.
	template <typename WhileRunning>
	Result Measure(
	  pid_t pid,
	  uint16_t port,
	  const Options& options,
	  int generatorFd,
	  Receivers& receivers,
	  WhileRunning whileRunning)
	{
		Result result;
		const auto warmUp   = static_cast<uint64_t>(WarmUpSeconds * options.rate);
		const auto measured = static_cast<uint64_t>(options.seconds * options.rate);
		uint64_t cpuStart{ 0u };
		std::atomic<bool> done{ false };

		receivers.Start();

		std::thread generator(
		  [&]
		  {
			  Generate(generatorFd, port, options.rate, warmUp, measured, [&] { cpuStart = CpuNs(pid); });
			  done = true;
		  });

		while (!done)
		{
			whileRunning();
		}

		generator.join();

		receivers.WaitQuiet();

		result.cpuNs           = CpuNs(pid) - cpuStart;
		result.measuredPackets = measured;
		result.sent            = warmUp + measured;
		result.received        = receivers.Stop();

		return result;
	}

	std::optional<WorkerHost::Message> Ask(
	  WorkerHost& host,
	  Method method,
	  const std::string& handlerId,
	  Body bodyType,
	  const WorkerHost::BodyMaker& makeBody)
	{
		auto reply = host.ReadResponse(host.SendRequest(method, handlerId, bodyType, makeBody));

		if (!reply || !reply->Response() || !reply->Response()->accepted())
		{
			Fail(
			  "request to " + handlerId + " refused: " +
			  (reply && reply->Response() && reply->Response()->reason()
			     ? reply->Response()->reason()->str()
			     : "no reply"));
		}

		return reply;
	}

	Result RunWorker(const Options& options, size_t consumers, int generatorFd, Receivers& receivers)
	{
		WorkerHost host(options.worker, {});

		if (!host.Start() || !host.ReadMessage())
		{
			Fail("cannot start " + options.worker);
		}

		Ask(
		  host,
		  Method::WORKER_CREATE_ROUTER,
		  "",
		  Body::Worker_CreateRouterRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Worker::CreateCreateRouterRequestDirect(builder, "r").Union(); });

		PlainHost::PlainSpec in;

		in.listen.recvBufferSize = 8u * 1024u * 1024u;

		const auto created = Ask(
		  host,
		  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
		  "r",
		  Body::Router_CreatePlainTransportRequest,
		  [&in](flatbuffers::FlatBufferBuilder& builder)
		  { return PlainHost::BuildCreatePlain(builder, "in", in).Union(); });
		const uint16_t port =
		  created->Response()->body_as_PlainTransport_DumpResponse()->tuple()->local_port();
		const uint16_t generatorPort = SocketPeers::LocalPort(generatorFd);

		Ask(
		  host,
		  Method::PLAINTRANSPORT_CONNECT,
		  "in",
		  Body::PlainTransport_ConnectRequest,
		  [generatorPort](flatbuffers::FlatBufferBuilder& builder)
		  {
			  return PlainHost::BuildConnectPlain(
			           builder, { "127.0.0.1", generatorPort, std::nullopt, std::nullopt })
			    .Union();
		  });

		const auto produce = Road::VideoProduce();

		Ask(
		  host,
		  Method::TRANSPORT_PRODUCE,
		  "in",
		  Body::Transport_ProduceRequest,
		  [&produce](flatbuffers::FlatBufferBuilder& builder)
		  { return TestBodies::BuildProduceRequest(builder, produce, "camera").Union(); });

		const auto consume = Road::VideoConsume("camera");

		for (size_t i = 0; i < consumers; ++i)
		{
			const std::string transportId = "out" + std::to_string(i);
			const uint16_t receiverPort   = receivers.Port(i);

			Ask(
			  host,
			  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
			  "r",
			  Body::Router_CreatePlainTransportRequest,
			  [&transportId](flatbuffers::FlatBufferBuilder& builder)
			  { return PlainHost::BuildCreatePlain(builder, transportId, {}).Union(); });
			Ask(
			  host,
			  Method::PLAINTRANSPORT_CONNECT,
			  transportId,
			  Body::PlainTransport_ConnectRequest,
			  [receiverPort](flatbuffers::FlatBufferBuilder& builder)
			  {
				  return PlainHost::BuildConnectPlain(
				           builder, { "127.0.0.1", receiverPort, std::nullopt, std::nullopt })
				    .Union();
			  });
			Ask(
			  host,
			  Method::TRANSPORT_CONSUME,
			  transportId,
			  Body::Transport_ConsumeRequest,
			  [&consume, i](flatbuffers::FlatBufferBuilder& builder) {
				  return Road::BuildConsumeRequest(builder, consume, "viewer" + std::to_string(i)).Union();
			  });
		}

		// The channel is read while the stream runs, so that the worker's notifications never fill it.
		const auto result = Measure(
		  host.GetPid(),
		  port,
		  options,
		  generatorFd,
		  receivers,
		  [&host]
		  {
			  host.ReadMessage(50);
			  host.pending.clear();
		  });

		host.SendNotification(WorkerHost::Event::WORKER_CLOSE);

		if (host.WaitExit() != 0)
		{
			Fail("the worker did not exit cleanly");
		}

		return result;
	}

	Result RunRelay(const Options& options, size_t consumers, int generatorFd, Receivers& receivers)
	{
		const uint16_t port = PlainHost::FreeUdpPort();
		std::vector<std::string> args{ options.relay, std::to_string(port) };

		for (size_t i = 0; i < consumers; ++i)
		{
			args.push_back(std::to_string(receivers.Port(i)));
		}

		std::vector<char*> argv;

		for (auto& arg : args)
		{
			argv.push_back(arg.data());
		}

		argv.push_back(nullptr);

		pid_t pid{ -1 };

		if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
		{
			Fail("cannot start " + options.relay);
		}

		// Its sockets bound.
		::usleep(200000);

		const auto result =
		  Measure(pid, port, options, generatorFd, receivers, [] { ::usleep(50000); });

		::kill(pid, SIGTERM);
		::waitpid(pid, nullptr, 0);

		return result;
	}

	Options Parse(int argc, char* argv[])
	{
		Options options;

		if (argc < 3)
		{
			std::fprintf(
			  stderr,
			  "usage: %s WORKER RELAY [--consumers N]... [--rate PACKETS_PER_SECOND] [--seconds S] "
			  "[--runs K] [--max-ratio R]\n",
			  argv[0]);
			std::exit(2);
		}

		options.worker = argv[1];
		options.relay  = argv[2];

		for (int i = 3; i + 1 < argc; i += 2)
		{
			const std::string name = argv[i];
			const char* value      = argv[i + 1];

			if (name == "--consumers")
			{
				options.consumers.push_back(std::strtoul(value, nullptr, 10));
			}
			else if (name == "--rate")
			{
				options.rate = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
			}
			else if (name == "--seconds")
			{
				options.seconds = std::strtod(value, nullptr);
			}
			else if (name == "--runs")
			{
				options.runs = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
			}
			else if (name == "--max-ratio")
			{
				options.maxRatio = std::strtod(value, nullptr);
			}
			else
			{
				Fail("unknown option " + name);
			}
		}

		if (options.consumers.empty())
		{
			options.consumers = { 10u, 50u };
		}

		if (options.rate == 0u || options.seconds <= 0.0 || options.runs == 0u)
		{
			Fail("--rate, --seconds and --runs must be positive");
		}

		return options;
	}
} // namespace

int main(int argc, char* argv[])
{
	const auto options    = Parse(argc, argv);
	const int generatorFd = BoundSocket();
	bool ok{ true };

	std::setvbuf(stdout, nullptr, _IOLBF, 0);

	for (const size_t consumers : options.consumers)
	{
		Receivers receivers(consumers);
		// The least disturbed run of each: other load on the machine only adds CPU time.
		double bestWorker{ 0.0 };
		double bestRelay{ 0.0 };

		for (unsigned run = 1u; run <= options.runs; ++run)
		{
			const auto worker     = RunWorker(options, consumers, generatorFd, receivers);
			const auto relay      = RunRelay(options, consumers, generatorFd, receivers);
			const double workerNs = worker.NsPerForwarded(consumers);
			const double relayNs  = relay.NsPerForwarded(consumers);

			std::printf(
			  "N=%zu %u packets/s %.1f s, run %u: worker %.0f ns/forwarded packet, %llu of %llu "
			  "packets at the worst receiver; relay %.0f ns/forwarded packet, %llu of %llu; ratio "
			  "%.2f\n",
			  consumers,
			  options.rate,
			  options.seconds,
			  run,
			  workerNs,
			  static_cast<unsigned long long>(worker.received),
			  static_cast<unsigned long long>(worker.sent),
			  relayNs,
			  static_cast<unsigned long long>(relay.received),
			  static_cast<unsigned long long>(relay.sent),
			  workerNs / relayNs);

			ok         = ok && worker.received == worker.sent && relay.received == relay.sent;
			bestWorker = run == 1u ? workerNs : std::min(bestWorker, workerNs);
			bestRelay  = run == 1u ? relayNs : std::min(bestRelay, relayNs);
		}

		const double ratio = bestWorker / bestRelay;

		std::printf(
		  "N=%zu best of %u: worker %.0f ns/forwarded packet, relay %.0f ns/forwarded packet, ratio "
		  "%.2f\n",
		  consumers,
		  options.runs,
		  bestWorker,
		  bestRelay,
		  ratio);

		ok = ok && (options.maxRatio <= 0.0 || ratio <= options.maxRatio);
	}

	::close(generatorFd);

	return ok ? 0 : 1;
}
