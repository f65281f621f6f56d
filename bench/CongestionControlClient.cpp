// The send side of congestion control: the cost per sent packet (the pacer's budget, the send
// record, the done callback as a transport makes it, the sent notice, and the packet's share of
// the feedback that acknowledges it) and the cost of one controller tick (every 25 ms per
// transport), each with its heap allocations once warm.
#include "RTC/congestion/PacketSentCallback.hpp"
#include "RTC/congestion/TransportCongestionControlClient.hpp"
#include "bench/AllocationCounter.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include "test/webrtc/transport/FeedbackBytes.hpp"
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
	// 2000 packets a second (about 20 Mbps of 1200-byte packets); a feedback every 100 packets.
	constexpr uint64_t PacketsPerFeedback{ 100u };
	constexpr int64_t PacketIntervalUs{ 500 };
	constexpr int64_t OneWayDelayMs{ 30 };

	class NullListener : public RTC::TransportCongestionControlClient::Listener
	{
	 public:
		void OnTransportCongestionControlClientBitrates(
		  RTC::TransportCongestionControlClient* /*client*/,
		  const RTC::TransportCongestionControlClient::Bitrates& /*bitrates*/) override
		{
			++this->events;
		}
		void OnTransportCongestionControlClientSendRtpPacket(
		  RTC::TransportCongestionControlClient* /*client*/,
		  RTC::RTP::Packet* /*packet*/,
		  const webrtc::PacedPacketInfo& /*pacingInfo*/) override
		{
			++this->probes;
		}

		uint64_t events{ 0u };
		uint64_t probes{ 0u };
	};

	struct Rig
	{
		Rig()
		{
			this->client->TransportConnected();
		}

		ManualShared shared{ 1000000u };
		SharedClockSource clockSource{ &shared };
		NullListener listener;
		std::shared_ptr<RTC::TransportCongestionControlClient> client{
			std::make_shared<RTC::TransportCongestionControlClient>(
			  &listener, &shared, RTC::BweType::TRANSPORT_CC, 1000000u, 0u, 0u)
		};
	};

	FeedbackBytes::Wire BuildFeedback(uint64_t first, uint64_t count, int64_t firstSentMs)
	{
		std::vector<FeedbackBytes::Arrival> arrivals;

		for (uint64_t i = 0u; i < count; ++i)
		{
			arrivals.push_back({ static_cast<uint16_t>(first + i),
			                     firstSentMs + OneWayDelayMs +
			                       static_cast<int64_t>(i) * PacketIntervalUs / 1000 });
		}

		return FeedbackBytes::Build(arrivals);
	}

	void BM_PerSentPacket(benchmark::State& state)
	{
		Rig rig;
		uint64_t seq{ 1u };
		uint64_t feedbackFirst{ 1u };
		int64_t feedbackFirstMs{ 0 };
		int64_t nowUs = static_cast<int64_t>(rig.shared.GetTimeUs());
		uint64_t allocations{ 0u };
		uint64_t feedbackAllocations{ 0u };

		const auto step = [&](bool counted)
		{
			const uint64_t before = AllocationCounter::Get();
			webrtc::PacketSendRecord record;

			record.transport_seq           = static_cast<uint16_t>(seq);
			record.ssrc                    = 1111u;
			record.has_rtp_sequence_number = true;
			record.rtp_sequence_number     = static_cast<uint16_t>(seq);
			record.length                  = 1200u;
			record.pacing                  = rig.client->GetPacingInfo();

			rig.client->InsertPacket(record);

			// The done callback as the transport makes it, called and released by the socket.
			::SendCallback::Done(
			  RTC::PacketSentCallback::Create(rig.client, &rig.shared, record), true);

			if (counted)
			{
				allocations += AllocationCounter::Get() - before;
			}

			if (seq - feedbackFirst + 1u == PacketsPerFeedback)
			{
				if (counted)
				{
					state.PauseTiming();
				}

				const auto feedback = BuildFeedback(feedbackFirst, PacketsPerFeedback, feedbackFirstMs);

				if (counted)
				{
					state.ResumeTiming();
				}

				const uint64_t beforeFeedback = AllocationCounter::Get();

				rig.client->ReceiveRtcpTransportFeedback(feedback.packet.get());

				if (counted)
				{
					feedbackAllocations += AllocationCounter::Get() - beforeFeedback;
				}

				feedbackFirst   = seq + 1u;
				feedbackFirstMs = rig.shared.GetTimeMsInt64();
			}

			++seq;
			nowUs += PacketIntervalUs;

			// The clock moves in whole ms; the client's timer ticks on the way.
			const auto targetMs = static_cast<uint64_t>(nowUs / 1000);

			if (targetMs > rig.shared.GetTimeMs())
			{
				rig.shared.AdvanceTimeMs(targetMs - rig.shared.GetTimeMs());
			}
		};

		for (int i = 0; i < 20000; ++i)
		{
			step(false);
		}

		for (auto _ : state)
		{
			step(true);
		}

		const auto iterations = static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());

		// The send path (record, pacer budget, done callback, sent notice), then the packet's share
		// of the feedback that acknowledges it.
		state.counters["allocs/packet"]          = static_cast<double>(allocations) / iterations;
		state.counters["feedback_allocs/packet"] = static_cast<double>(feedbackAllocations) / iterations;
		state.counters["available_bps"] = static_cast<double>(rig.client->GetAvailableBitrate());
	}
	BENCHMARK(BM_PerSentPacket);

	// One tick of the controller and one pacer run, with no traffic.
	void BM_ControllerTick(benchmark::State& state)
	{
		Rig rig;

		// Past the start-up probes.
		rig.shared.AdvanceTimeMs(10000u);

		const uint64_t before = AllocationCounter::Get();

		for (auto _ : state)
		{
			rig.shared.AdvanceTimeMs(RTC::TransportCongestionControlClient::MaxProcessIntervalMs);
		}

		state.counters["allocs/tick"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["probes"]      = static_cast<double>(rig.listener.probes);
	}
	BENCHMARK(BM_ControllerTick);
} // namespace

BENCHMARK_MAIN();
