#include "bench/AllocationCounter.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include <benchmark/benchmark.h>
#include <cstdint>

// A consumer's sequence renumbering: every packet passes Input() but one in `dropEvery` (0: none),
// which is dropped instead (a temporal layer the consumer does not want keeps half of them out).
namespace
{
	void BM_SeqManagerRenumber(benchmark::State& state)
	{
		const auto dropEvery = static_cast<uint32_t>(state.range(0));
		RTC::SeqManager<uint16_t> manager;
		uint16_t input{ 0 };
		uint16_t output{ 0 };
		uint32_t n{ 0 };

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			if (dropEvery != 0 && ++n % dropEvery == 0)
			{
				manager.Drop(input);
			}
			else
			{
				benchmark::DoNotOptimize(manager.Input(input, output));
			}

			++input;
		}

		state.counters["allocs/packet"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}
} // namespace

// No drops, one in ten (10 %), one in two (50 %).
BENCHMARK(BM_SeqManagerRenumber)->ArgName("drop_one_in")->Arg(0)->Arg(10)->Arg(2);

BENCHMARK_MAIN();
