// Entry point of the worker process: it requires a version in the environment, passes it with two
// fixed descriptors to quorvenal_worker_run(), and exits with the code that returns.
#define QV_CLASS "quorvenal-worker"

#include "core/Logger.hpp"
#include "core/Run.hpp"
#include <cstdlib>
#include <string>

static constexpr int kConsumerChannelFd{ 3 };
static constexpr int kProducerChannelFd{ 4 };
static constexpr int kExitCodeNoVersion{ 41 };

int main(int argc, char* argv[])
{
	const char* envVersion = std::getenv("QUORVENAL_VERSION");

	// Only an unset variable is refused; an empty one passes.
	if (!envVersion)
	{
		QV_ERROR("you don't seem to be my real father!");

		// Leave at once: no static destructors, no exit handlers.
		std::_Exit(kExitCodeNoVersion);
	}

	const std::string version{ envVersion };

	const int exitCode = quorvenal_worker_run(
	  argc,
	  argv,
	  version.c_str(),
	  kConsumerChannelFd,
	  kProducerChannelFd,
	  nullptr,
	  nullptr,
	  nullptr,
	  nullptr);

	std::_Exit(exitCode);
}
