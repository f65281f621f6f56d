#include "bench/AllocationCounter.hpp"
#include "RTC/RTP/SeqManager.hpp"
#include <benchmark/benchmark.h>
#include <cstdint>

// A consumer's sequence renumbering: every packet passes Input(), one in `dropEvery` is dropped
// first (a temporal layer the consumer does not want keeps half of them out).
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

BENCHMARK(BM_SeqManagerRenumber)->Arg(0)->Arg(2)->Arg(10);

BENCHMARK_MAIN();
