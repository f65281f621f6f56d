/*
 * Times writing an SCTP packet into a caller's buffer and reading one back. One helper makes the
 * payloads and another writes a whole packet; the build benchmark times that writer, while the
 * parse benchmark runs it beforehand to prepare its input. Both read the allocation counter after
 * setup, so only the loop's allocations are reported.
 */
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "bench/AllocationCounter.hpp"
#include <benchmark/benchmark.h>
#include <vector>

// The SCTP packet on the data path, for a full-size DATA packet (one chunk of 1168 payload
// bytes, 1196 bytes in all): building it with its checksum, and parsing and validating a
// received one. Each iteration takes the next of 64 distinct packets (TSN and payload differ).
namespace
{
	using namespace RTC::SCTP;

	constexpr size_t PacketCount{ 64u };
	constexpr size_t PayloadLength{ 1168u };
	// 12 bytes of common header, 16 of DATA chunk header and 1168 of payload; 1168 is a multiple
	// of 4, so no padding is added.
	constexpr size_t BufferLength{ 1196u };

	void Build(uint8_t* buffer, uint32_t tsn, const std::vector<uint8_t>& payload)
	{
		auto* packet = Packet::Factory(buffer, BufferLength);

		packet->SetSourcePort(5000);
		packet->SetDestinationPort(5000);
		packet->SetVerificationTag(0x01020304u);

		auto* data = packet->BuildChunkInPlace<DataChunk>();

		data->SetTsn(tsn);
		data->SetStreamId(1);
		data->SetPayloadProtocolId(51);
		// B and E together mark an unfragmented message.
		data->SetB(true);
		data->SetE(true);
		data->SetUserDataPayload(payload.data(), static_cast<uint16_t>(payload.size()));
		data->Consolidate();
		// The checksum covers the whole packet, so it comes after every other write.
		packet->WriteCRC32cChecksum();

		// Frees only the object; the finished bytes stay in the caller's buffer.
		delete packet;
	}

	std::vector<std::vector<uint8_t>> Payloads()
	{
		std::vector<std::vector<uint8_t>> payloads(PacketCount, std::vector<uint8_t>(PayloadLength));

		for (size_t i = 0; i < PacketCount; ++i)
		{
			for (size_t j = 0; j < PayloadLength; ++j)
			{
				// Since 31 is odd, the 64 starting bytes differ modulo 256: packet 1 starts at 31,
				// packet 9 at 279 - 256 = 23.
				payloads[i][j] = static_cast<uint8_t>(i * 31u + j);
			}
		}

		return payloads;
	}

	void BM_BuildDataPacket(benchmark::State& state)
	{
		const auto payloads = Payloads();
		std::vector<uint8_t> buffer(BufferLength);
		uint32_t tsn{ 0u };
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			// The TSN also picks the payload: TSN 64 reuses payload 0.
			Build(buffer.data(), tsn, payloads[tsn % PacketCount]);
			benchmark::DoNotOptimize(buffer.data());
			++tsn;
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	void BM_ParseAndValidateDataPacket(benchmark::State& state)
	{
		const auto payloads = Payloads();
		std::vector<std::vector<uint8_t>> packets(PacketCount, std::vector<uint8_t>(BufferLength));

		for (size_t i = 0; i < PacketCount; ++i)
		{
			Build(packets[i].data(), static_cast<uint32_t>(i), payloads[i]);
		}

		size_t next{ 0u };
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			const auto& datagram = packets[next++ % PacketCount];
			auto* packet         = Packet::Parse(datagram.data(), datagram.size());

			benchmark::DoNotOptimize(packet->ValidateCRC32cChecksum());
			// Freed inside the loop, so the timing includes the release.
			delete packet;
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}
} // namespace

BENCHMARK(BM_BuildDataPacket);
BENCHMARK(BM_ParseAndValidateDataPacket);

BENCHMARK_MAIN();
