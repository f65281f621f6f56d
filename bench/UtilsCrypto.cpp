/*
 * Times the CRC32c, CRC32 and HMAC-SHA1 routines with Google Benchmark. The registrations at the
 * end pair a function with packet sizes, and the checksum template takes that function as a
 * template argument. Inputs are built before the allocation count is first read, so their own
 * allocations stay out of the reported figure.
 */
#include "bench/AllocationCounter.hpp"
#include "core/Utils/Crc.hpp"
#include "core/Utils/Crypto.hpp"
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

// The per-packet checksums and the STUN/cookie HMAC: no heap allocation per call. Each checksum
// runs over a rotating set of distinct packets, with the byte-at-a-time table loop alongside as
// the reference.
namespace
{
	constexpr size_t PacketCount{ 64u };

	std::vector<std::vector<uint8_t>> MakePackets(size_t size)
	{
		// The fixed seed gives every checksum form the same bytes in every run, so their timings
		// compare.
		std::mt19937 engine(1234u);
		std::vector<std::vector<uint8_t>> packets(PacketCount, std::vector<uint8_t>(size));

		for (auto& packet : packets)
		{
			for (auto& byte : packet)
			{
				byte = static_cast<uint8_t>(engine());
			}
		}

		return packets;
	}

	template <uint32_t (*Checksum)(const uint8_t*, size_t)> void BM_Checksum(benchmark::State& state)
	{
		const auto packets = MakePackets(static_cast<size_t>(state.range(0)));
		size_t next{ 0u };
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			// Wraps after the last packet: iteration 64 is back at packet 0.
			const auto& packet = packets[next++ % PacketCount];

			// Without a use of the result the compiler could drop the call.
			benchmark::DoNotOptimize(Checksum(packet.data(), packet.size()));
		}

		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	template <uint32_t (*Update)(uint32_t, const uint8_t*, size_t)>
	uint32_t Whole(const uint8_t* data, size_t size)
	{
		// Seeding and finishing here gives the update functions the signature BM_Checksum expects.
		return Utils::Crc::Finish(Update(Utils::Crc::InitialValue, data, size));
	}

	// The forms behind GetCRC32c() and GetCRC32(), one by one.
	constexpr auto Crc32cByteLoop = Whole<Utils::Crc::UpdateCrc32cBytewise>;
	constexpr auto Crc32cSlicing  = Whole<Utils::Crc::UpdateCrc32cSlicing>;
	constexpr auto Crc32ByteLoop  = Whole<Utils::Crc::UpdateCrc32Bytewise>;

	void BM_Crc32cHardware(benchmark::State& state)
	{
		// Checked first, as executing an unsupported instruction would kill the process.
		// SkipWithError() does not leave the function, hence the return.
		if (!Utils::Crc::HasHardwareCrc32c())
		{
			state.SkipWithError("no SSE 4.2 on this CPU");

			return;
		}

		BM_Checksum<Whole<Utils::Crc::UpdateCrc32cHardware>>(state);
	}

	void BM_HmacSha1(benchmark::State& state)
	{
		// Done before the count is read, so setup allocations are not charged to the iterations.
		Utils::Crypto::ClassInit();

		const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			// 21 is the key's length without its terminating null.
			benchmark::DoNotOptimize(
			  Utils::Crypto::GetHmacSha1("icepassword0123456789", 21, data.data(), data.size()));
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);

		Utils::Crypto::ClassDestroy();
	}
} // namespace

BENCHMARK(BM_Checksum<Utils::Crypto::GetCRC32c>)->Arg(100)->Arg(1200);
BENCHMARK(BM_Checksum<Crc32cByteLoop>)->Arg(1200);
BENCHMARK(BM_Checksum<Crc32cSlicing>)->Arg(1200);
BENCHMARK(BM_Crc32cHardware)->Arg(1200);
BENCHMARK(BM_Checksum<Utils::Crypto::GetCRC32>)->Arg(100)->Arg(1200);
BENCHMARK(BM_Checksum<Crc32ByteLoop>)->Arg(1200);
BENCHMARK(BM_HmacSha1)->Arg(100)->Arg(1200);

BENCHMARK_MAIN();
