#ifndef QUORVENAL_TEST_FUZZ_FUZZ_CHECK_HPP
#define QUORVENAL_TEST_FUZZ_FUZZ_CHECK_HPP

#include <cstdio>
#include <cstdlib>

namespace FuzzCheck
{
	// Aborts (a fuzzer finding) when an invariant of a target does not hold.
	inline void Check(bool condition, const char* invariant)
	{
		if (!condition)
		{
			std::fprintf(stderr, "invariant does not hold: %s\n", invariant);
			std::abort();
		}
	}
} // namespace FuzzCheck

#endif
