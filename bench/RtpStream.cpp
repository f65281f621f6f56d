#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "bench/AllocationCounter.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/NullStreamListener.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

// The per-packet cost of the RTP streams: a producer's receive stream taking a media packet
// (sequence check, NACK generator, jitter, counters, inactivity timer restart), a consumer's send
// stream taking a forwarded packet and storing it in its retransmission buffer, and a send stream
// answering a NACK of 1, 17 and 100 lost packets with RTX.
namespace
{
	struct PacketOnBuffer
	{
		PacketOnBuffer(uint32_t ssrc, size_t payloadLength)
		{
			this->packet.reset(RTC::RTP::Packet::Factory(this->buffer.data(), this->buffer.size()));
			this->packet->SetSsrc(ssrc);
			this->packet->SetPayloadType(96u);
			this->packet->SetPayloadLength(payloadLength);
			std::memset(this->packet->GetPayload(), 0x5A, payloadLength);
		}

		alignas(4) std::array<uint8_t, 1500> buffer{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// With a codec the receive stream also attaches the codec's payload-descriptor handler (its
	// allocation is the codec's); "audio/PCMU" has none, so that case is the stream alone.
	void BM_RtpStreamRecvReceivePacket(benchmark::State& state, const char* mimeType)
	{
		ManualShared shared;
		NullStreamListener listener;
		RTC::RTP::RtpStreamRecv stream(
		  &listener, &shared, MakeStreamParams(mimeType, 1111u, 90000u), 0u, true);
		PacketOnBuffer input(1111u, 1100u);
		// 32 bits, so the timestamp keeps advancing over sequence number wraps.
		uint32_t index{ 0u };

		// One packet per ms: timestamp and clock advance together, as in a real stream.
		auto receive = [&]()
		{
			input.packet->SetSequenceNumber(static_cast<uint16_t>(index));
			input.packet->SetTimestamp(index * 90u);
			shared.AdvanceTimeMs(1u);
			benchmark::DoNotOptimize(stream.ReceivePacket(input.packet.get()));
			++index;
		};

		for (int i = 0; i < 10000; ++i)
		{
			receive();
		}

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			receive();
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	void BM_RtpStreamSendReceivePacket(benchmark::State& state)
	{
		ManualShared shared;
		NullStreamListener listener;
		RTC::RTP::RtpStreamSend stream(
		  &listener, &shared, MakeStreamParams("video/H264", 2222u, 90000u), "");
		PacketOnBuffer input(2222u, 1100u);
		// The router's shared copies, made once: the stream only keeps a share of each.
		std::vector<RTC::RTP::SharedPacket> copies(4096);

		for (auto& copy : copies)
		{
			copy.Assign(input.packet.get());
		}

		// 32 bits, so the timestamp keeps advancing over sequence number wraps.
		uint32_t index{ 0u };

		auto send = [&]()
		{
			input.packet->SetSequenceNumber(static_cast<uint16_t>(index));
			// 30 packets per 3000-unit frame: the 2000 ms window holds 1800 packets.
			input.packet->SetTimestamp((index / 30u) * 3000u);
			benchmark::DoNotOptimize(
			  stream.ReceivePacket(input.packet.get(), copies[index % copies.size()]));
			++index;
		};

		for (int i = 0; i < 10000; ++i)
		{
			send();
		}

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			send();
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["buffered"] = static_cast<double>(stream.GetRetransmissionBuffer()->GetSize());
	}

	// A NACK of `range(0)` consecutive lost packets, each resent as RTX.
	void BM_RtpStreamSendReceiveNack(benchmark::State& state)
	{
		const auto lost = static_cast<uint16_t>(state.range(0));
		ManualShared shared;
		NullStreamListener listener;
		RTC::RTP::RtpStreamSend stream(
		  &listener, &shared, MakeStreamParams("video/H264", 3333u, 90000u), "");
		PacketOnBuffer input(3333u, 1100u);
		constexpr uint16_t Stored{ 200u };
		constexpr uint16_t FirstLost{ 10u };
		std::vector<RTC::RTP::SharedPacket> copies(Stored);

		stream.SetRtx(97u, 4444u);

		for (uint16_t seq = 0; seq < Stored; ++seq)
		{
			input.packet->SetSequenceNumber(seq);
			input.packet->SetTimestamp(seq * 300u);
			stream.ReceivePacket(input.packet.get(), copies[seq]);
			copies[seq].Assign(input.packet.get());
		}

		RTC::RTCP::FeedbackRtpNackPacket nack(0u, 3333u);

		// Items of up to 17 packets each: the packet id and the 16 after it.
		for (uint16_t first = 0u; first < lost; first += 17u)
		{
			const uint16_t rest = std::min<uint16_t>(16u, static_cast<uint16_t>(lost - first - 1u));

			nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(
			  static_cast<uint16_t>(FirstLost + first), static_cast<uint16_t>((1u << rest) - 1u)));
		}

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			// Past the resend suppression window (100 ms without a round-trip time) every time.
			shared.AdvanceTimeMs(101u);

			stream.ReceiveNack(&nack);
		}

		const double iterations = static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["resent"] = static_cast<double>(stream.GetPacketsRetransmitted()) / iterations;
		// Seconds of CPU time per resent packet.
		state.counters["time/resent"] = benchmark::Counter(
		  iterations * lost, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	}
} // namespace

BENCHMARK_CAPTURE(BM_RtpStreamRecvReceivePacket, stream_only, "audio/PCMU");
BENCHMARK_CAPTURE(BM_RtpStreamRecvReceivePacket, vp8, "video/VP8");
BENCHMARK(BM_RtpStreamSendReceivePacket);
BENCHMARK(BM_RtpStreamSendReceiveNack)->Arg(1)->Arg(17)->Arg(100);

BENCHMARK_MAIN();
