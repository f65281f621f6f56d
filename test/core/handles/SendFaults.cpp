#include "test/core/handles/SendFaults.hpp"
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>

namespace
{
	int failCount{ 0 };
	int failError{ 0 };
} // namespace

namespace SendFaults
{
	void FailNext(int count, int error)
	{
		failCount = count;
		failError = error;
	}

	void Clear()
	{
		failCount = 0;
	}
} // namespace SendFaults

// Takes the place of the C library's sendmsg() for the libraries this program loads (libuv sends
// single datagrams with it).
extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags)
{
	using SendmsgFn = ssize_t (*)(int, const struct msghdr*, int);

	static const auto realSendmsg = reinterpret_cast<SendmsgFn>(dlsym(RTLD_NEXT, "sendmsg"));

	if (failCount > 0)
	{
		--failCount;
		errno = failError;

		return -1;
	}

	return realSendmsg(fd, msg, flags);
}
