// The receive side of congestion control per received packet: REMB mode under a flood of
// random SSRCs (the per-packet cost must not grow with the number of SSRCs seen), and
// transport-wide feedback mode with its feedback built every 100 ms.
#include "RTC/RTP/Packet.hpp"
#include "RTC/congestion/TransportCongestionControlServer.hpp"
#include "bench/AllocationCounter.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{
	constexpr size_t PayloadLength{ 1000u };
	// 10000 packets a second.
	constexpr size_t PacketsPerMs{ 10u };

	class CountingListener : public RTC::TransportCongestionControlServer::Listener
	{
	 public:
		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* /*server*/, RTC::RTCP::Packet* packet) override
		{
			benchmark::DoNotOptimize(packet->GetSize());
			++this->sent;
		}

		size_t sent{ 0u };
	};

	// One RTP packet on its own buffer with abs-send-time (id 4) and transport-wide-cc (id 5).
	class BenchPacket
	{
	 public:
		BenchPacket()
		{
			this->packet.reset(RTC::RTP::Packet::Factory(this->buffer.data(), this->buffer.size()));
			this->packet->SetPayloadType(96u);
			this->packet->SetPayloadLength(PayloadLength);

			const uint8_t abs[3]                                             = { 0u, 0u, 0u };
			const uint8_t wide[2]                                            = { 0u, 0u };
			const std::vector<RTC::RTP::Packet::GenericExtension> extensions = {
				{ RTC::RtpHeaderExtensionType::ABS_SEND_TIME, 4u, 3u, abs },
				{ RTC::RtpHeaderExtensionType::TRANSPORT_WIDE_CC_01, 5u, 2u, wide },
			};

			this->packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::OneByte, extensions);
		}

		RTC::RTP::Packet* get() const
		{
			return this->packet.get();
		}

	 private:
		alignas(4) std::array<uint8_t, 1500> buffer{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// Every packet from a new random SSRC. range(0): random SSRCs flooded before measuring, after
	// 7 s of one stream, past the estimator's start (probing until it has an estimate, which
	// starts from the throughput after 5 s).
	void BM_RembRandomSsrcFlood(benchmark::State& state)
	{
		ManualShared shared(1000000u);
		const SharedClockSource clockSource(&shared);
		CountingListener listener;
		RTC::TransportCongestionControlServer server(&listener, &shared, RTC::BweType::REMB, 1292u);
		BenchPacket packet;
		std::mt19937 random(1234u);
		uint64_t count{ 0u };

		const auto receive = [&](uint32_t ssrc)
		{
			packet.get()->SetSsrc(ssrc);
			packet.get()->SetSequenceNumber(static_cast<uint16_t>(count));
			packet.get()->UpdateAbsSendTime(shared.GetTimeMs());
			server.IncomingPacket(shared.GetTimeMs(), packet.get());

			if (++count % PacketsPerMs == 0u)
			{
				shared.AdvanceTimeMs(1u);
			}
		};

		for (size_t i = 0; i < 7000u * PacketsPerMs; ++i)
		{
			receive(1u);
		}

		for (int64_t i = 0; i < state.range(0); ++i)
		{
			receive(static_cast<uint32_t>(random()));
		}

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			receive(static_cast<uint32_t>(random()));
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["ssrcs"] = static_cast<double>(server.GetRembEstimator()->GetStreamCount());
		state.counters["rembs"] = static_cast<double>(listener.sent);
	}

	// In-order packets of one stream with a loss every 50; the timer builds and sends the
	// feedback every 100 ms.
	void BM_TransportCcIncomingPacket(benchmark::State& state)
	{
		ManualShared shared(1000000u);
		CountingListener listener;
		RTC::TransportCongestionControlServer server(
		  &listener, &shared, RTC::BweType::TRANSPORT_CC, 1292u);
		BenchPacket packet;
		uint16_t wideSeq{ 0u };
		uint64_t count{ 0u };

		packet.get()->SetSsrc(0x11223344u);
		server.TransportConnected();

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			if (++wideSeq % 50u == 0u)
			{
				++wideSeq;
			}

			packet.get()->UpdateTransportWideCc01(wideSeq);
			server.IncomingPacket(shared.GetTimeMs(), packet.get());

			if (++count % PacketsPerMs == 0u)
			{
				shared.AdvanceTimeMs(1u);
			}
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["feedbacks"]   = static_cast<double>(listener.sent);
		state.counters["arrivals"]    = static_cast<double>(server.GetArrivalCount());
	}
} // namespace

BENCHMARK(BM_RembRandomSsrcFlood)->Arg(0)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TransportCcIncomingPacket);

BENCHMARK_MAIN();
