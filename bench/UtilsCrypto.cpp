#include "bench/AllocationCounter.hpp"
#include "core/Utils/Crypto.hpp"
#include <benchmark/benchmark.h>
#include <vector>

// The per-packet checksums and the STUN/cookie HMAC: no heap allocation per call.
namespace
{
	template<uint32_t (*Checksum)(const uint8_t*, size_t)>
	void BM_Checksum(benchmark::State& state)
	{
		const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			benchmark::DoNotOptimize(Checksum(data.data(), data.size()));
		}

		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	void BM_HmacSha1(benchmark::State& state)
	{
		Utils::Crypto::ClassInit();

		const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			benchmark::DoNotOptimize(Utils::Crypto::GetHmacSha1("icepassword0123456789", 21, data.data(), data.size()));
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);

		Utils::Crypto::ClassDestroy();
	}
} // namespace

BENCHMARK(BM_Checksum<Utils::Crypto::GetCRC32c>)->Arg(100)->Arg(1200);
BENCHMARK(BM_Checksum<Utils::Crypto::GetCRC32>)->Arg(100)->Arg(1200);
BENCHMARK(BM_HmacSha1)->Arg(100)->Arg(1200);

BENCHMARK_MAIN();
