// Building and reading transport-wide congestion-control feedback, as the receive and send
// sides of congestion control do for every 100 media packets or so, and building the NACK
// that a receive stream sends for a burst of losses.
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "bench/AllocationCounter.hpp"
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace
{
	using RTC::RTCP::FeedbackRtpTransportPacket;

	constexpr size_t PacketsPerFeedback{ 100u };
	constexpr size_t MaxRtcpPacketLen{ 1200u };

	// Arrival of media packet i: mostly 1 ms apart, a loss every 23 packets and a late one
	// (large delta) every 31, so that run-length and vector chunks both occur.
	struct Arrival
	{
		uint16_t sequenceNumber;
		int64_t ms;
	};

	std::vector<Arrival> MakeArrivals()
	{
		std::vector<Arrival> arrivals;
		uint16_t seq = 65500; // crosses the wrap
		int64_t ms   = 1000000;

		for (size_t i = 0; arrivals.size() < PacketsPerFeedback; ++i)
		{
			++seq;
			ms += (i % 31 == 30) ? 90 : 1;

			if (i % 23 == 22)
			{
				continue;
			}

			arrivals.push_back({ seq, ms });
		}

		return arrivals;
	}

	void BuildFeedback(const std::vector<Arrival>& arrivals, uint8_t* buffer, size_t& size)
	{
		FeedbackRtpTransportPacket feedback(0x01020304u, 0u);

		feedback.SetFeedbackPacketCount(7u);
		feedback.SetBase(arrivals.front().sequenceNumber, arrivals.front().ms);

		for (const auto& arrival : arrivals)
		{
			feedback.AddPacket(arrival.sequenceNumber, arrival.ms, MaxRtcpPacketLen);
		}

		feedback.Finish();
		size = feedback.Serialize(buffer);
	}

	void BM_BuildTransportFeedback100(benchmark::State& state)
	{
		const auto arrivals = MakeArrivals();
		size_t size{ 0u };
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			BuildFeedback(arrivals, RTC::RTCP::Buffer, size);
			benchmark::DoNotOptimize(RTC::RTCP::Buffer);
			benchmark::ClobberMemory();
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["bytes"]       = static_cast<double>(size);
	}

	void BM_ParseTransportFeedback100(benchmark::State& state)
	{
		const auto arrivals = MakeArrivals();
		size_t size{ 0u };
		std::vector<uint8_t> datagram(RTC::RTCP::BufferSize);

		BuildFeedback(arrivals, datagram.data(), size);
		datagram.resize(size);

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			auto* packet   = RTC::RTCP::Packet::Parse(datagram.data(), datagram.size());
			auto* feedback = static_cast<FeedbackRtpTransportPacket*>(packet);
			auto results   = feedback->GetPacketResults();

			benchmark::DoNotOptimize(results.data());
			delete packet;
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}
	// A NACK for `range(0)` items (one lost packet each, as the receive stream builds it):
	// one allocation per item, for the item object alone.
	void BM_BuildNack(benchmark::State& state)
	{
		const auto items = static_cast<uint16_t>(state.range(0));
		size_t size{ 0u };
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			RTC::RTCP::FeedbackRtpNackPacket packet(0u, 0x01020304u);

			for (uint16_t i = 0u; i < items; ++i)
			{
				packet.AddItem(new RTC::RTCP::FeedbackRtpNackItem(static_cast<uint16_t>(i * 17u), 0u));
			}

			size = packet.Serialize(RTC::RTCP::Buffer);
			benchmark::DoNotOptimize(RTC::RTCP::Buffer);
			benchmark::ClobberMemory();
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["bytes"]       = static_cast<double>(size);
	}
} // namespace

BENCHMARK(BM_BuildTransportFeedback100);
BENCHMARK(BM_ParseTransportFeedback100);
BENCHMARK(BM_BuildNack)->Arg(1)->Arg(16);

BENCHMARK_MAIN();
