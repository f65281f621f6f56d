// quorvenal-host: runs the worker as its host would, prints what it says and closes it.
//
//   quorvenal-host WORKER_PATH [WORKER_OPTION...]

#include "test/host/WorkerHost.hpp"
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
	if (argc < 2)
	{
		std::fprintf(stderr, "usage: %s WORKER_PATH [WORKER_OPTION...]\n", argv[0]);

		return 2;
	}

	// Line by line, so the worker's own output interleaves in order.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);

	WorkerHost::Options options;

	options.args.assign(argv + 2, argv + argc);
	options.captureOutput = false;

	if (const char* version = std::getenv("QUORVENAL_VERSION"))
	{
		options.version = version;
	}

	WorkerHost host(argv[1], options);

	if (!host.Start())
	{
		std::fprintf(stderr, "cannot start %s\n", argv[1]);

		return 2;
	}

	std::printf("== worker started [pid:%d]\n", static_cast<int>(host.GetPid()));

	const auto running = host.ReadMessage();

	if (!running)
	{
		std::printf("== no start notification\n");
	}
	else
	{
		std::printf("== start notification\n%s\n", running->ToText().c_str());

		const uint32_t id = host.SendRequest(WorkerHost::Method::WORKER_DUMP);
		const auto dump   = host.ReadResponse(id);

		std::printf("== \"worker.dump\" reply\n%s\n", dump ? dump->ToText().c_str() : "(none)");

		std::printf("== sending \"worker.close\"\n");
		host.SendNotification(WorkerHost::Event::WORKER_CLOSE);
	}

	const int exitCode = host.WaitExit();

	std::printf("== worker exit code: %d\n", exitCode);

	return exitCode == 0 ? 0 : 1;
}
