#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/SdesPacket.hpp"
#include "RTC/RTCP/SenderReportPacket.hpp"
#include "bench/AllocationCounter.hpp"
#include "core/Utils/Byte.hpp"
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

// Receiving a typical compound packet (SR + SDES with a CNAME) and building the periodic
// compound packet of a transport. Parsing does not copy the datagram: its allocations are the
// packet, report, chunk and item objects only.
namespace
{
	std::vector<uint8_t> SrSdesDatagram()
	{
		std::vector<uint8_t> bytes(28 + 4 + 24, 0);
		auto* data = bytes.data();

		// SR, count 0, length 6.
		data[0] = 0x80;
		data[1] = 200;
		Utils::Byte::Set2Bytes(data, 2, 6);
		Utils::Byte::Set4Bytes(data, 4, 0x11223344);
		Utils::Byte::Set4Bytes(data, 8, 3900000000u);
		Utils::Byte::Set4Bytes(data, 12, 0x80000000u);
		Utils::Byte::Set4Bytes(data, 16, 90000);
		Utils::Byte::Set4Bytes(data, 20, 1000);
		Utils::Byte::Set4Bytes(data, 24, 1200000);

		// SDES, one chunk with a 16 character CNAME (22 bytes, a null octet, one pad).
		data[28] = 0x81;
		data[29] = 202;
		Utils::Byte::Set2Bytes(data, 30, 6);
		Utils::Byte::Set4Bytes(data, 32, 0x11223344);
		data[36] = 1;
		data[37] = 16;

		const std::string cname = "0123456789abcdef";

		std::copy(cname.begin(), cname.end(), bytes.begin() + 38);

		return bytes;
	}

	void DeleteChain(RTC::RTCP::Packet* packet)
	{
		while (packet)
		{
			auto* next = packet->GetNext();

			delete packet;
			packet = next;
		}
	}

	void BM_ParseSrSdes(benchmark::State& state)
	{
		const auto datagram = SrSdesDatagram();
		const auto before   = AllocationCounter::Get();

		for (auto _ : state)
		{
			auto* packet = RTC::RTCP::Packet::Parse(datagram.data(), datagram.size());

			if (!packet || !packet->GetNext())
			{
				state.SkipWithError("parse failed");
				DeleteChain(packet);

				break;
			}

			benchmark::DoNotOptimize(packet->GetNext()->GetSize());
			DeleteChain(packet);
		}

		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * datagram.size()));
		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	// The same compound, read as a receiving transport does: the sender's SSRC, NTP time, RTP
	// timestamp and counts of each report, and each chunk's SSRC and CNAME.
	void BM_ParseSrSdesReadFields(benchmark::State& state)
	{
		auto datagram     = SrSdesDatagram();
		uint32_t ntpSec   = 3900000000u;
		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			// A fresh report each time: the NTP time advances.
			Utils::Byte::Set4Bytes(datagram.data(), 8, ntpSec++);

			auto* packet = RTC::RTCP::Packet::Parse(datagram.data(), datagram.size());

			if (!packet)
			{
				state.SkipWithError("parse failed");

				break;
			}

			for (auto* current = packet; current; current = current->GetNext())
			{
				if (current->GetType() == RTC::RTCP::Type::SR)
				{
					for (const auto* report : static_cast<RTC::RTCP::SenderReportPacket*>(current)->GetReports())
					{
						benchmark::DoNotOptimize(report->GetSsrc());
						benchmark::DoNotOptimize(report->GetNtpSec());
						benchmark::DoNotOptimize(report->GetNtpFrac());
						benchmark::DoNotOptimize(report->GetRtpTs());
						benchmark::DoNotOptimize(report->GetPacketCount());
						benchmark::DoNotOptimize(report->GetOctetCount());
					}
				}
				else if (current->GetType() == RTC::RTCP::Type::SDES)
				{
					for (const auto* chunk : static_cast<RTC::RTCP::SdesPacket*>(current)->GetChunks())
					{
						benchmark::DoNotOptimize(chunk->GetSsrc());

						for (const auto* item : chunk->GetItems())
						{
							if (item->GetType() == RTC::RTCP::SdesItem::Type::CNAME)
							{
								benchmark::DoNotOptimize(item->GetValue());
								benchmark::DoNotOptimize(item->GetLength());
							}
						}
					}
				}
			}

			DeleteChain(packet);
		}

		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * datagram.size()));
		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	// One consumer with `range(0)` send streams and one producer with as many receive streams.
	void BM_BuildAndSerializeCompound(benchmark::State& state)
	{
		const auto streams      = static_cast<size_t>(state.range(0));
		const std::string cname = "0123456789abcdef";
		const auto before       = AllocationCounter::Get();

		for (auto _ : state)
		{
			RTC::RTCP::CompoundPacket packet;
			std::vector<RTC::RTCP::SenderReport*> senderReports;
			std::vector<RTC::RTCP::SdesChunk*> chunks;
			std::vector<RTC::RTCP::ReceiverReport*> receiverReports;

			for (size_t i = 0; i < streams; ++i)
			{
				auto* senderReport = new RTC::RTCP::SenderReport();
				auto* chunk        = new RTC::RTCP::SdesChunk(static_cast<uint32_t>(i));

				senderReport->SetSsrc(static_cast<uint32_t>(i));
				chunk->AddItem(new RTC::RTCP::SdesItem(
				  RTC::RTCP::SdesItem::Type::CNAME, static_cast<uint8_t>(cname.size()), cname.c_str()));
				senderReports.push_back(senderReport);
				chunks.push_back(chunk);
				receiverReports.push_back(new RTC::RTCP::ReceiverReport());
			}

			packet.AddSenderReports(senderReports, chunks, {});
			packet.AddReceiverReports(receiverReports, new RTC::RTCP::ReceiverReferenceTime());
			packet.Serialize(RTC::RTCP::Buffer);

			benchmark::DoNotOptimize(RTC::RTCP::Buffer);
		}

		state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}
} // namespace

BENCHMARK(BM_ParseSrSdes);
BENCHMARK(BM_ParseSrSdesReadFields);
BENCHMARK(BM_BuildAndSerializeCompound)->Arg(1)->Arg(8);

BENCHMARK_MAIN();
