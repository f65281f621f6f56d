// The send side's record of packets for transport-wide feedback: the cost per sent packet
// (recording it, its sent notice, and its share of the feedback that acknowledges it), and the
// cost of one hostile feedback claiming 65535 statuses against a full history.
#include "webrtc/transport/TransportFeedbackAdapter.hpp"
#include "bench/AllocationCounter.hpp"
#include "test/webrtc/MapKeyValueConfig.hpp"
#include "test/webrtc/transport/FeedbackBytes.hpp"
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace
{
	using FeedbackBytes::Feedback;
	using webrtc::PacketSendRecord;
	using webrtc::SentPacketNotice;
	using webrtc::TimePoint;
	using webrtc::TransportFeedbackAdapter;

	const MapKeyValueConfig NoTrials;

	// 10000 packets a second; a feedback every 100 packets (10 ms), one packet in 50 lost.
	constexpr int64_t PacketsPerMs{ 10 };
	constexpr uint32_t PacketsPerFeedback{ 100u };
	constexpr uint32_t LossEvery{ 50u };
	constexpr int64_t OneWayDelayMs{ 30 };

	void RecordAndSend(TransportFeedbackAdapter& adapter, uint16_t seq, int64_t nowMs)
	{
		PacketSendRecord record;

		record.transport_seq = seq;
		record.length        = 1200u;
		adapter.AddPacket(record, 0u, TimePoint::Millis(nowMs));

		SentPacketNotice notice;

		notice.id         = seq;
		notice.sent_at_ms = nowMs;
		benchmark::DoNotOptimize(adapter.ProcessSentPacket(notice));
	}

	// The receiver's feedback for `count` packets from `first`, sent at `firstSentMs`; built
	// outside the timed region (it is the receiver's work).
	FeedbackBytes::Wire BuildFeedback(uint64_t first, uint32_t count, int64_t firstSentMs)
	{
		std::vector<FeedbackBytes::Arrival> arrivals;

		arrivals.reserve(count);

		for (uint32_t i = 0u; i < count; ++i)
		{
			if ((first + i) % LossEvery == LossEvery - 1u)
			{
				continue;
			}

			arrivals.push_back({ static_cast<uint16_t>(first + i),
			                     firstSentMs + OneWayDelayMs + static_cast<int64_t>(i) / PacketsPerMs });
		}

		return FeedbackBytes::Build(arrivals);
	}

	void BM_PerSentPacket(benchmark::State& state)
	{
		TransportFeedbackAdapter adapter(&NoTrials);
		uint64_t seq{ 0u };
		uint64_t feedbackFirst{ 0u };
		uint64_t adapterAllocations{ 0u };
		uint64_t feedbacks{ 0u };

		// Warm up: the history grows to its working size once.
		const auto step = [&](bool counted)
		{
			const int64_t nowMs   = 1000 + static_cast<int64_t>(seq) / PacketsPerMs;
			const uint64_t before = AllocationCounter::Get();

			RecordAndSend(adapter, static_cast<uint16_t>(seq), nowMs);

			if (counted)
			{
				adapterAllocations += AllocationCounter::Get() - before;
			}

			++seq;

			if (seq - feedbackFirst == PacketsPerFeedback)
			{
				if (counted)
				{
					state.PauseTiming();
				}

				const auto feedback = BuildFeedback(
				  feedbackFirst,
				  PacketsPerFeedback,
				  1000 + static_cast<int64_t>(feedbackFirst) / PacketsPerMs);

				if (counted)
				{
					state.ResumeTiming();
				}

				const uint64_t beforeFeedback = AllocationCounter::Get();

				benchmark::DoNotOptimize(adapter.ProcessTransportFeedback(
				  *feedback, TimePoint::Millis(nowMs + 2 * OneWayDelayMs)));

				if (counted)
				{
					adapterAllocations += AllocationCounter::Get() - beforeFeedback;
					++feedbacks;
				}

				feedbackFirst = seq;
			}
		};

		for (int i = 0; i < 200000; ++i)
		{
			step(false);
		}

		for (auto _ : state)
		{
			step(true);
		}

		state.counters["allocs/packet"] = benchmark::Counter(
		  static_cast<double>(adapterAllocations) /
		  static_cast<double>(state.iterations() == 0 ? 1 : state.iterations()));
		state.counters["feedbacks"]       = static_cast<double>(feedbacks);
		state.counters["history"]         = static_cast<double>(adapter.GetHistory().Size());
		state.counters["ring"]            = static_cast<double>(adapter.GetHistory().Capacity());
		state.counters["in_flight_bytes"] = static_cast<double>(adapter.GetOutstandingData().bytes());
	}
	BENCHMARK(BM_PerSentPacket);

	// range(0) packets sent and none acknowledged; then the same 40-byte-class feedback again and
	// again: 65535 statuses from the oldest, all lost but the last (beyond the newest sent).
	void BM_HostileFeedback(benchmark::State& state)
	{
		TransportFeedbackAdapter adapter(&NoTrials);
		const auto sent = static_cast<uint32_t>(state.range(0));

		for (uint32_t i = 0u; i < sent; ++i)
		{
			RecordAndSend(adapter, static_cast<uint16_t>(i), 1000 + i / PacketsPerMs);
		}

		std::vector<uint16_t> chunks(8u, FeedbackBytes::RunChunk(Feedback::Status::NotReceived, 8191u));

		chunks.push_back(FeedbackBytes::TwoBitChunk({ Feedback::Status::NotReceived,
		                                              Feedback::Status::NotReceived,
		                                              Feedback::Status::NotReceived,
		                                              Feedback::Status::NotReceived,
		                                              Feedback::Status::NotReceived,
		                                              Feedback::Status::NotReceived,
		                                              Feedback::Status::SmallDelta }));

		const auto feedback          = FeedbackBytes::Raw(0u, 65535u, 100u, chunks, { 4u });
		int64_t nowMs                = 1000 + sent / PacketsPerMs;
		const uint64_t lookupsBefore = adapter.GetHistory().GetLookups();
		const uint64_t before        = AllocationCounter::Get();
		size_t results{ 0u };

		for (auto _ : state)
		{
			const auto report = adapter.ProcessTransportFeedback(*feedback, TimePoint::Millis(nowMs++));

			results = report ? report->results.size() : 0u;
			benchmark::DoNotOptimize(report);
		}

		const auto iterations = static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());

		state.counters["allocs/feedback"]  = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["lookups/feedback"] = benchmark::Counter(
		  static_cast<double>(adapter.GetHistory().GetLookups() - lookupsBefore) / iterations);
		state.counters["results"] = static_cast<double>(results);
	}
	BENCHMARK(BM_HostileFeedback)->Arg(1000)->Arg(32768);
} // namespace

BENCHMARK_MAIN();
