#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "bench/AllocationCounter.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/NullStreamListener.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include <array>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

// The per-packet cost of the RTP streams: a producer's receive stream taking a media packet
// (sequence check, NACK generator, jitter, counters, inactivity timer restart), a consumer's send
// stream taking a forwarded packet and storing it in its retransmission buffer, and a send stream
// answering a NACK of 17 packets.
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
		uint16_t seq{ 0u };

		auto receive = [&]()
		{
			input.packet->SetSequenceNumber(seq);
			input.packet->SetTimestamp(static_cast<uint32_t>(seq) * 3000u);
			benchmark::DoNotOptimize(stream.ReceivePacket(input.packet.get()));
			++seq;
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

		uint16_t seq{ 0u };

		auto send = [&]()
		{
			input.packet->SetSequenceNumber(seq);
			// 30 packets per 3000-unit frame: the 2000 ms window holds 1800 packets.
			input.packet->SetTimestamp(static_cast<uint32_t>(seq / 30u) * 3000u);
			benchmark::DoNotOptimize(
			  stream.ReceivePacket(input.packet.get(), copies[seq % copies.size()]));
			++seq;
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

	void BM_RtpStreamSendReceiveNack(benchmark::State& state)
	{
		ManualShared shared;
		NullStreamListener listener;
		RTC::RTP::RtpStreamSend stream(
		  &listener, &shared, MakeStreamParams("video/H264", 3333u, 90000u), "");
		PacketOnBuffer input(3333u, 1100u);
		std::vector<RTC::RTP::SharedPacket> copies(100);

		stream.SetRtx(97u, 4444u);

		for (uint16_t seq = 0; seq < 100u; ++seq)
		{
			input.packet->SetSequenceNumber(seq);
			input.packet->SetTimestamp(seq * 300u);
			stream.ReceivePacket(input.packet.get(), copies[seq]);
			copies[seq].Assign(input.packet.get());
		}

		RTC::RTCP::FeedbackRtpNackPacket nack(0u, 3333u);

		// 17 packets: 10 and the 16 after it.
		nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(10u, 0xFFFFu));

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			// Past the resend suppression window (100 ms without a round-trip time) every time.
			shared.AdvanceTimeMs(101u);

			stream.ReceiveNack(&nack);
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["resent"] =
		  static_cast<double>(stream.GetPacketsRetransmitted()) /
		  static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
	}
} // namespace

BENCHMARK_CAPTURE(BM_RtpStreamRecvReceivePacket, stream_only, "audio/PCMU");
BENCHMARK_CAPTURE(BM_RtpStreamRecvReceivePacket, vp8, "video/VP8");
BENCHMARK(BM_RtpStreamSendReceivePacket);
BENCHMARK(BM_RtpStreamSendReceiveNack);

BENCHMARK_MAIN();
