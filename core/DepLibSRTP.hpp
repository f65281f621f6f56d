#ifndef QUORVENAL_DEP_LIBSRTP_HPP
#define QUORVENAL_DEP_LIBSRTP_HPP

#include <cstdint>

// libsrtp set-up: initialised by the first worker of the process, shut down after the last.
class DepLibSRTP
{
public:
	static void ClassInit();
	static void ClassDestroy();
	// Text of a libsrtp status code.
	static const char* GetErrorText(int code);
};

#endif
