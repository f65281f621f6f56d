#ifndef QUORVENAL_BENCH_ALLOCATION_COUNTER_HPP
#define QUORVENAL_BENCH_ALLOCATION_COUNTER_HPP

#include <cstdint>

// Counts calls of the global operator new (all forms) made by this process, so a benchmark can
// report heap allocations per iteration next to its time:
//
//   const auto before = AllocationCounter::Get();
//   for (auto _ : state) { ... }
//   state.counters["allocs/iter"] = AllocationCounter::PerIteration(state, before);
namespace AllocationCounter
{
	uint64_t Get();
} // namespace AllocationCounter

#define QV_BENCH_ALLOCS_PER_ITERATION(state, before)                                              \
	benchmark::Counter(                                                                            \
	  static_cast<double>(AllocationCounter::Get() - (before)) /                                   \
	  static_cast<double>((state).iterations() == 0 ? 1 : (state).iterations()))

#endif
