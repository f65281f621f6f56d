// Shares one libsrtp initialization among several users by counting them under a mutex. The first
// ClassInit() starts the library and the matching last ClassDestroy() shuts it down, so each
// successful init needs one destroy. GetErrorText() stands apart from this: it reads a constant
// table and needs neither the lock nor an initialized library.
#define QV_CLASS "DepLibSRTP"

#include "core/DepLibSRTP.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <srtp2/srtp.h>
#include <mutex>

namespace
{
	// Guards the count together with the library calls, so a second thread cannot return from
	// ClassInit() while the first is still initializing.
	std::mutex globalSyncMutex;
	uint64_t globalInstances{ 0u };

	// By status code. libsrtp 2.5 defines codes 0 to 27; 28 and 29 belong to later versions and are
	// kept so every code reads the same whatever the library.
	constexpr const char* kErrors[] = {
		"nothing to report",                       // 0
		"unspecified failure",                     // 1
		"unsupported parameter",                   // 2
		"couldn't allocate memory",                // 3
		"couldn't deallocate properly",            // 4
		"couldn't initialize",                     // 5
		"can't process as much data as requested", // 6
		"authentication failure",                  // 7
		"cipher failure",                          // 8
		"replay check failed (bad index)",         // 9
		"replay check failed (index too old)",     // 10
		"algorithm failed test routine",           // 11
		"unsupported operation",                   // 12
		"no appropriate context found",            // 13
		"unable to perform desired validation",    // 14
		"can't use key any more",                  // 15
		"error in use of socket",                  // 16
		"error in use POSIX signals",              // 17
		"nonce check failed",                      // 18
		"couldn't read data",                      // 19
		"couldn't write data",                     // 20
		"error parsing data",                      // 21
		"error encoding data",                     // 22
		"error while using semaphores",            // 23
		"error while using pfkey",                 // 24
		"error MKI present in packet is invalid",  // 25
		"packet index is too old to consider",     // 26
		"packet index advanced, reset needed",     // 27
		"out buffer is too small",                 // 28
		"unsupported cryptex operation",           // 29
	};

	// Tie a few table positions to the library's own constants, so that a renumbering of these
	// codes stops the build instead of giving wrong texts.
	static_assert(srtp_err_status_ok == 0 && srtp_err_status_fail == 1);
	static_assert(srtp_err_status_auth_fail == 7 && srtp_err_status_replay_fail == 9);
	static_assert(srtp_err_status_pkt_idx_adv == 27);
} // namespace

void DepLibSRTP::ClassInit()
{
	const std::lock_guard<std::mutex> lock(globalSyncMutex);

	if (globalInstances == 0u)
	{
		QV_DEBUG_TAG(info, "libsrtp version: \"%s\"", srtp_get_version_string());

		const srtp_err_status_t err = srtp_init();

		if (err != srtp_err_status_ok)
		{
			// Throwing here skips the increment, so the count stays 0 and the next ClassInit()
			// tries again.
			QV_THROW_ERROR("srtp_init() failed: %s", DepLibSRTP::GetErrorText(err));
		}
	}

	++globalInstances;
}

void DepLibSRTP::ClassDestroy()
{
	const std::lock_guard<std::mutex> lock(globalSyncMutex);

	// A surplus call does nothing; decrementing an unsigned 0 would wrap to a huge count and the
	// library would not be initialized again.
	if (globalInstances == 0u)
	{
		return;
	}

	// With two users, the first call lowers the count to 1 and the second reaches 0 and shuts
	// down.
	if (--globalInstances == 0u)
	{
		srtp_shutdown();
	}
}

const char* DepLibSRTP::GetErrorText(int code)
{
	// Code 29 is the last with a text; 30 or -1 gets the fallback. The result is never null, so it
	// can go straight into a "%s".
	if (code < 0 || static_cast<size_t>(code) >= std::size(kErrors))
	{
		return "unknown libsrtp error";
	}

	return kErrors[code];
}
