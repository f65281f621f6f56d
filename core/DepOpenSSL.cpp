#define QV_CLASS "DepOpenSSL"

#include "core/DepOpenSSL.hpp"
#include "core/Logger.hpp"
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <mutex>

namespace
{
	std::once_flag globalInitOnce;
} // namespace

void DepOpenSSL::ClassInit()
{
	std::call_once(
	  globalInitOnce,
	  []()
	  {
		  QV_DEBUG_TAG(info, "openssl version: \"%s\"", OpenSSL_version(OPENSSL_VERSION));
		  QV_DEBUG_TAG(info, "openssl CPU info: \"%s\"", OpenSSL_version(OPENSSL_CPU_INFO));

		  // OpenSSL 3 seeds itself from the system; an early poll only makes a failure visible sooner.
		  (void)RAND_poll();
	  });
}
