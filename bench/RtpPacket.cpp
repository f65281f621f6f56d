#include "bench/AllocationCounter.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include <array>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The per-packet road of the RTP packet: parse a received datagram, read the routing extensions,
// rewrite the extension block into the consumable ids (as a producer does), write the MID, the
// send time and the transport-wide sequence number (as the router and the transport do) and
// serialise it into the send buffer. Also its parts: the parse with the reads a router does, and
// the forwarding of a consumer (parse, new SSRC, sequence number, timestamp and send time,
// serialise) against the copies it cannot avoid, and the parse against the same checks and reads
// written straight over the bytes.
namespace
{
	using Packet        = RTC::RTP::Packet;
	using ExtensionType = RTC::RtpHeaderExtensionType;

	struct Input
	{
		std::vector<uint8_t> datagram;
		RTC::RTP::HeaderExtensionIds ids;
		bool video;
	};

	// One-Byte block as browsers send it, then `payloadLength` payload bytes starting with
	// `descriptor`.
	std::vector<uint8_t> MakeDatagram(
	  uint8_t payloadType, const std::vector<uint8_t>& block, const std::vector<uint8_t>& descriptor, size_t payloadLength)
	{
		std::vector<uint8_t> datagram{ 0x90, payloadType, 0x12, 0x34, 0x00, 0x01, 0x5F, 0x90, 0x1A, 0x2B, 0x3C, 0x4D };

		datagram.push_back(0xBE);
		datagram.push_back(0xDE);
		datagram.push_back(0x00);
		datagram.push_back(static_cast<uint8_t>(block.size() / 4));
		datagram.insert(datagram.end(), block.begin(), block.end());
		datagram.insert(datagram.end(), descriptor.begin(), descriptor.end());
		datagram.resize(datagram.size() + payloadLength - descriptor.size(), 0x5A);

		return datagram;
	}

	Input Vp8Input()
	{
		// abs-send-time (2), transport-wide (3), MID "0" (4), RID "h" (10), video orientation (13).
		const std::vector<uint8_t> block{ 0x22, 0x01, 0x02, 0x03, 0x31, 0x00, 0x10, 0x40, '0', 0xA0, 'h', 0xD0, 0x01, 0x00, 0x00, 0x00 };
		// VP8 payload descriptor with a 15-bit picture id, TL0PICIDX and TID.
		const std::vector<uint8_t> descriptor{ 0x90, 0xE0, 0x81, 0x23, 0x45, 0x40 };
		Input input{ MakeDatagram(96, block, descriptor, 1100), {}, true };

		input.ids.absSendTime       = 2;
		input.ids.transportWideCc01 = 3;
		input.ids.mid               = 4;
		input.ids.rid               = 10;
		input.ids.videoOrientation  = 13;

		return input;
	}

	Input OpusInput()
	{
		// Audio level (1), abs-send-time (2), transport-wide (3), MID "1" (4).
		const std::vector<uint8_t> block{ 0x10, 0x85, 0x22, 0x01, 0x02, 0x03, 0x31, 0x00, 0x10, 0x40, '1', 0x00 };
		const std::vector<uint8_t> descriptor{ 0x78 };
		Input input{ MakeDatagram(111, block, descriptor, 80), {}, false };

		input.ids.ssrcAudioLevel    = 1;
		input.ids.absSendTime       = 2;
		input.ids.transportWideCc01 = 3;
		input.ids.mid               = 4;

		return input;
	}

	void BM_ParseRewriteSerialize(benchmark::State& state, Input (*makeInput)())
	{
		const Input input = makeInput();
		std::vector<uint8_t> receiveBuffer(2048);
		std::vector<uint8_t> sendBuffer(2048);
		std::string mid;
		std::string rid;
		uint8_t scratch[64];
		uint16_t wideSeqNumber{ 0 };
		uint64_t nowMs{ 1'000'000 };

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			// The datagram as the socket hands it over.
			std::memcpy(receiveBuffer.data(), input.datagram.data(), input.datagram.size());

			std::unique_ptr<Packet> packet(
			  Packet::Parse(receiveBuffer.data(), input.datagram.size(), receiveBuffer.size()));

			packet->AssignExtensionIds(input.ids);
			packet->ReadMid(mid);
			packet->ReadRid(rid);

			// Consumable ids: values copied out of the block first, MID reserved as 8 bytes.
			Packet::GenericExtension extensions[5]{};
			size_t count{ 0 };
			size_t used{ 8 };
			uint8_t len;

			std::memset(scratch, 0, 8);
			extensions[count++] = { ExtensionType::MID, 1, 8, scratch };

			if (input.video)
			{
				extensions[count++] = { ExtensionType::ABS_SEND_TIME, 4, 3, scratch + used };
				used += 3;
				extensions[count++] = { ExtensionType::TRANSPORT_WIDE_CC_01, 5, 2, scratch + used };
				used += 2;

				if (const uint8_t* value = packet->GetExtensionValue(input.ids.videoOrientation, len))
				{
					std::memcpy(scratch + used, value, len);
					extensions[count++] = { ExtensionType::VIDEO_ORIENTATION, 8, len, scratch + used };
					used += len;
				}
			}
			else if (const uint8_t* value = packet->GetExtensionValue(input.ids.ssrcAudioLevel, len))
			{
				std::memcpy(scratch + used, value, len);
				extensions[count++] = { ExtensionType::SSRC_AUDIO_LEVEL, 6, len, scratch + used };
				used += len;
			}

			packet->SetExtensions(Packet::ExtensionsType::OneByte, std::span(extensions, count));

			// Router (consumer's MID) and transport (send time, transport-wide number).
			packet->UpdateMid("0");
			packet->UpdateAbsSendTime(nowMs++);
			packet->UpdateTransportWideCc01(wideSeqNumber++);

			packet->Serialize(sendBuffer.data(), sendBuffer.size());

			benchmark::DoNotOptimize(sendBuffer.data());
			benchmark::ClobberMemory();
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		state.counters["allocs/packet"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	// The datagram the socket hands over: a copy of the input whose sequence number and
	// timestamp advance like a stream's.
	struct Receiver
	{
		explicit Receiver(const Input& input_) : input(input_), buffer(2048)
		{
		}

		size_t Receive()
		{
			std::memcpy(this->buffer.data(), this->input.datagram.data(), this->input.datagram.size());
			Utils::Byte::Set2Bytes(this->buffer.data(), 2, static_cast<uint16_t>(this->index));
			Utils::Byte::Set4Bytes(this->buffer.data(), 4, this->index * (this->input.video ? 3000u : 960u));
			++this->index;

			return this->input.datagram.size();
		}

		const Input& input;
		std::vector<uint8_t> buffer;
		uint32_t index{ 0u };
	};

	// Parse and the reads of the router: sequence number, timestamp, MID, RID, send time and
	// transport-wide number.
	void BM_Parse(benchmark::State& state, Input (*makeInput)())
	{
		const Input input = makeInput();
		Receiver receiver(input);
		std::string mid;
		std::string rid;
		uint32_t absSendTime{ 0u };
		uint16_t wideSeqNumber{ 0u };

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			const size_t len = receiver.Receive();
			std::unique_ptr<Packet> packet(Packet::Parse(receiver.buffer.data(), len, receiver.buffer.size()));

			packet->AssignExtensionIds(input.ids);
			benchmark::DoNotOptimize(packet->GetSequenceNumber());
			benchmark::DoNotOptimize(packet->GetTimestamp());
			benchmark::DoNotOptimize(packet->ReadMid(mid));
			benchmark::DoNotOptimize(packet->ReadRid(rid));
			benchmark::DoNotOptimize(packet->ReadAbsSendTime(absSendTime));
			benchmark::DoNotOptimize(packet->ReadTransportWideCc01(wideSeqNumber));
			benchmark::DoNotOptimize(packet->GetPayloadLength());
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		state.counters["allocs/packet"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	// The reference for BM_Parse: the same checks and reads written straight over the bytes,
	// without a packet object (One-Byte extensions only, as the inputs have).
	struct MinimalParse
	{
		uint16_t seq;
		uint32_t timestamp;
		std::array<int16_t, 15> offsets;
		size_t payloadLength;
	};

	bool ParseMinimal(const uint8_t* data, size_t len, MinimalParse& out)
	{
		if (len < 12 || (data[0] >> 6) != 2)
		{
			return false;
		}

		size_t pos = 12 + 4 * size_t{ data[0] & 0x0Fu };

		out.offsets.fill(-1);

		if (data[0] & 0x10u)
		{
			if (len < pos + 4)
			{
				return false;
			}

			const size_t end = pos + 4 + 4 * size_t{ Utils::Byte::Get2Bytes(data, pos + 2) };

			if (len < end)
			{
				return false;
			}

			if (Utils::Byte::Get2Bytes(data, pos) == 0xBEDE)
			{
				for (size_t i = pos + 4; i < end;)
				{
					const uint8_t id = data[i] >> 4;

					if (id == 0)
					{
						++i;

						continue;
					}

					if (id == 15)
					{
						break;
					}

					const size_t elementLength = (data[i] & 0x0Fu) + 1u;

					if (i + 1 + elementLength > end)
					{
						return false;
					}

					out.offsets[id] = static_cast<int16_t>(i);
					i += 1 + elementLength;
				}
			}

			pos = end;
		}

		const size_t padding = (data[0] & 0x20u) ? data[len - 1] : 0u;

		if ((data[0] & 0x20u) && (padding == 0 || len - pos < padding))
		{
			return false;
		}

		out.seq           = Utils::Byte::Get2Bytes(data, 2);
		out.timestamp     = Utils::Byte::Get4Bytes(data, 4);
		out.payloadLength = len - pos - padding;

		return true;
	}

	void BM_ParseMinimal(benchmark::State& state, Input (*makeInput)())
	{
		const Input input = makeInput();
		Receiver receiver(input);
		std::string mid;
		std::string rid;
		MinimalParse parsed{};

		auto value = [&](uint8_t id, uint8_t& len) -> const uint8_t*
		{
			if (id == 0 || id > 14 || parsed.offsets[id] < 0)
			{
				return nullptr;
			}

			const uint8_t* element = receiver.buffer.data() + parsed.offsets[id];

			len = static_cast<uint8_t>((element[0] & 0x0Fu) + 1u);

			return element + 1;
		};

		for (auto _ : state)
		{
			const size_t len = receiver.Receive();

			if (!ParseMinimal(receiver.buffer.data(), len, parsed))
			{
				state.SkipWithError("parse failed");

				break;
			}

			uint8_t valueLength{ 0 };

			benchmark::DoNotOptimize(parsed.seq);
			benchmark::DoNotOptimize(parsed.timestamp);

			if (const uint8_t* v = value(input.ids.mid, valueLength))
			{
				mid.assign(reinterpret_cast<const char*>(v), valueLength);
			}

			if (const uint8_t* v = value(input.ids.rid, valueLength))
			{
				rid.assign(reinterpret_cast<const char*>(v), valueLength);
			}

			if (const uint8_t* v = value(input.ids.absSendTime, valueLength); v && valueLength == 3)
			{
				benchmark::DoNotOptimize(Utils::Byte::Get3Bytes(v, 0));
			}

			if (const uint8_t* v = value(input.ids.transportWideCc01, valueLength); v && valueLength == 2)
			{
				benchmark::DoNotOptimize(Utils::Byte::Get2Bytes(v, 0));
			}

			benchmark::DoNotOptimize(mid.data());
			benchmark::DoNotOptimize(rid.data());
			benchmark::DoNotOptimize(parsed.payloadLength);
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}

	// What a consumer does to a forwarded packet: parse, rewrite SSRC, sequence number,
	// timestamp and send time, serialise into the send buffer.
	void BM_Forward(benchmark::State& state, Input (*makeInput)())
	{
		const Input input = makeInput();
		Receiver receiver(input);
		std::vector<uint8_t> sendBuffer(2048);
		uint64_t nowMs{ 1'000'000 };
		uint16_t seq{ 1000u };

		const auto before = AllocationCounter::Get();

		for (auto _ : state)
		{
			const size_t len = receiver.Receive();
			std::unique_ptr<Packet> packet(Packet::Parse(receiver.buffer.data(), len, receiver.buffer.size()));

			packet->AssignExtensionIds(input.ids);
			packet->SetSsrc(0xCAFEBABEu);
			packet->SetSequenceNumber(seq++);
			packet->SetTimestamp(packet->GetTimestamp() + 12345u);
			packet->UpdateAbsSendTime(nowMs++);
			packet->Serialize(sendBuffer.data(), sendBuffer.size());

			benchmark::DoNotOptimize(sendBuffer.data());
			benchmark::ClobberMemory();
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
		state.counters["allocs/packet"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
	}

	// The floor of the forwarding: the datagram copied in and copied to the send buffer.
	void BM_CopyOnly(benchmark::State& state, Input (*makeInput)())
	{
		const Input input = makeInput();
		Receiver receiver(input);
		std::vector<uint8_t> sendBuffer(2048);

		for (auto _ : state)
		{
			const size_t len = receiver.Receive();

			std::memcpy(sendBuffer.data(), receiver.buffer.data(), len);
			benchmark::DoNotOptimize(sendBuffer.data());
			benchmark::ClobberMemory();
		}

		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
	}
} // namespace

BENCHMARK_CAPTURE(BM_Parse, vp8, Vp8Input);
BENCHMARK_CAPTURE(BM_Parse, opus, OpusInput);
BENCHMARK_CAPTURE(BM_ParseMinimal, vp8, Vp8Input);
BENCHMARK_CAPTURE(BM_ParseMinimal, opus, OpusInput);
BENCHMARK_CAPTURE(BM_Forward, vp8, Vp8Input);
BENCHMARK_CAPTURE(BM_Forward, opus, OpusInput);
BENCHMARK_CAPTURE(BM_CopyOnly, vp8, Vp8Input);
BENCHMARK_CAPTURE(BM_CopyOnly, opus, OpusInput);
BENCHMARK_CAPTURE(BM_ParseRewriteSerialize, vp8, Vp8Input);
BENCHMARK_CAPTURE(BM_ParseRewriteSerialize, opus, OpusInput);

BENCHMARK_MAIN();
