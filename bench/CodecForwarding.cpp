#include "bench/AllocationCounter.hpp"
#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Codecs/VP9.hpp"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/RTP/Packet.hpp"
#include "core/Utils/BitStream.hpp"
#include <benchmark/benchmark.h>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

// The per-consumer forwarding decision of the VP8, VP9 and AV1 handlers: received packets are
// parsed and given their handler once (as the receive stream does), then each iteration judges
// the next packet for one consumer and, when it passes, restores what the consumer rewrote.
// Picture ids advance through the pool, which holds one whole cycle of them: each lap continues
// the stream where the last one ended, so one consumer context runs on in steady state.
namespace
{
	using Codecs = RTC::RTP::Codecs::EncodingContext;

	constexpr size_t PacketBufferLength{ 256 };
	constexpr uint8_t DependencyDescriptorId{ 7 };

	class Pool
	{
	public:
		using Factory = std::function<std::vector<uint8_t>(size_t index)>;

		Pool(size_t size, const Factory& datagram, const std::function<void(RTC::RTP::Packet*)>& receive)
		  : buffers(size * PacketBufferLength)
		{
			for (size_t i = 0; i < size; ++i)
			{
				const auto bytes = datagram(i);
				uint8_t* buffer  = this->buffers.data() + i * PacketBufferLength;

				std::memcpy(buffer, bytes.data(), bytes.size());

				auto* packet = RTC::RTP::Packet::Parse(buffer, bytes.size(), PacketBufferLength);
				RTC::RTP::HeaderExtensionIds ids;

				ids.dependencyDescriptor = DependencyDescriptorId;
				packet->AssignExtensionIds(ids);
				receive(packet);
				this->packets.emplace_back(packet);
			}
		}

		RTC::RTP::Packet* operator[](size_t index) const
		{
			return this->packets[index].get();
		}

		size_t Size() const
		{
			return this->packets.size();
		}

	private:
		std::vector<uint8_t> buffers;
		std::vector<std::unique_ptr<RTC::RTP::Packet>> packets;
	};

	std::vector<uint8_t> Datagram(size_t index, const std::vector<uint8_t>& descriptor, const std::vector<uint8_t>& extension = {})
	{
		const uint8_t header[] = {
			0x80, 96, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44
		};
		std::vector<uint8_t> bytes;

		bytes.reserve(PacketBufferLength);
		bytes.assign(std::begin(header), std::end(header));

		if (!extension.empty())
		{
			const size_t valuesLength = (2 + extension.size() + 3) / 4 * 4;

			bytes[0] |= 0x10;
			bytes.push_back(0x10);
			bytes.push_back(0x00);
			bytes.push_back(0x00);
			bytes.push_back(static_cast<uint8_t>(valuesLength / 4));
			bytes.push_back(DependencyDescriptorId);
			bytes.push_back(static_cast<uint8_t>(extension.size()));
			bytes.insert(bytes.end(), extension.begin(), extension.end());
			bytes.resize(bytes.size() + valuesLength - 2 - extension.size(), 0);
		}

		bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
		// A typical payload size would not change the decision; 100 bytes keep the pool small.
		bytes.resize(bytes.size() + 100, 0x5A);

		return bytes;
	}

	// Temporal pattern of a 3-layer stream: 0, 2, 1, 2.
	uint8_t TemporalLayerOf(size_t picture)
	{
		static constexpr uint8_t Pattern[] = { 0, 2, 1, 2 };

		return Pattern[picture % 4];
	}

	template<typename Context>
	void RunForwarding(
	  benchmark::State& state,
	  const Pool& pool,
	  const std::function<std::unique_ptr<Context>()>& makeContext)
	{
		auto context       = makeContext();
		size_t index       = 0;
		uint64_t forwarded = 0;
		const auto before  = AllocationCounter::Get();

		for (auto _ : state)
		{
			if (index == pool.Size())
			{
				index = 0;
			}

			auto* packet = pool[index++];
			bool marker  = false;

			if (packet->ProcessPayload(context.get(), marker))
			{
				++forwarded;
				packet->RestorePayload();
			}

			benchmark::DoNotOptimize(marker);
		}

		state.counters["allocs/packet"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);
		state.counters["forwarded"] = benchmark::Counter(
		  static_cast<double>(forwarded) / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations()));
	}

	void BM_VP8ForwardingDecision(benchmark::State& state)
	{
		// One packet per picture: 15-bit picture id, TL0PICIDX, TID with layer sync.
		static const Pool pool(
		  size_t{ 1 } << 15,
		  [](size_t i) {
			  const uint8_t tid = TemporalLayerOf(i);

			  return Datagram(
			    i,
			    { 0x90,
			      0xE0,
			      static_cast<uint8_t>(0x80 | ((i >> 8) & 0x7F)),
			      static_cast<uint8_t>(i),
			      static_cast<uint8_t>((i + 3) / 4),
			      static_cast<uint8_t>(tid << 6 | (tid != 0 ? 0x20 : 0x00)),
			      0x01 });
		  },
		  [](RTC::RTP::Packet* packet) { RTC::RTP::Codecs::VP8::ProcessRtpPacket(packet); });

		RunForwarding<RTC::RTP::Codecs::VP8::EncodingContext>(state, pool, [] {
			auto context = std::make_unique<RTC::RTP::Codecs::VP8::EncodingContext>(Codecs::Params{ 1, 3, false });

			context->SetTargetSpatialLayer(0);
			context->SetTargetTemporalLayer(1);
			context->SetCurrentTemporalLayer(0);

			return context;
		});
	}

	void BM_VP9ForwardingDecision(benchmark::State& state)
	{
		// Three spatial layers per picture, non-flexible mode.
		static const Pool pool(
		  size_t{ 3 } << 15,
		  [](size_t i) {
			  const size_t picture = i / 3;
			  const uint8_t sid    = static_cast<uint8_t>(i % 3);
			  const uint8_t tid    = TemporalLayerOf(picture);
			  const bool key       = picture % 512 == 0;
			  // I, L, B and E (each layer frame in one packet), P but on key pictures.
			  const uint8_t flags = static_cast<uint8_t>(0xAC | (key ? 0x00 : 0x40));

			  return Datagram(
			    i,
			    { flags,
			      static_cast<uint8_t>(0x80 | ((picture >> 8) & 0x7F)),
			      static_cast<uint8_t>(picture),
			      static_cast<uint8_t>(tid << 5 | 0x10 | sid << 1),
			      static_cast<uint8_t>(picture / 4) });
		  },
		  [](RTC::RTP::Packet* packet) { RTC::RTP::Codecs::VP9::ProcessRtpPacket(packet); });

		RunForwarding<RTC::RTP::Codecs::VP9::EncodingContext>(state, pool, [] {
			auto context = std::make_unique<RTC::RTP::Codecs::VP9::EncodingContext>(Codecs::Params{ 3, 3, false });

			context->SetTargetSpatialLayer(1);
			context->SetTargetTemporalLayer(1);

			return context;
		});
	}

	// Dependency descriptor bits, most significant first.
	class Bits
	{
	public:
		Bits()
		{
			this->stream.Reset();
		}

		Bits& Put(uint32_t count, uint32_t value)
		{
			this->stream.PutBits(count, value);

			return *this;
		}

		std::vector<uint8_t> Bytes() const
		{
			return { this->stream.GetData(), this->stream.GetData() + (this->stream.GetOffset() + 7) / 8 };
		}

	private:
		Utils::BitStream stream;
	};

	// L2T3 key frame: six templates S0T0..S1T2, six decode targets, no chains.
	std::vector<uint8_t> Av1KeyFrameDescriptor(uint16_t frameNumber)
	{
		Bits bits;

		bits.Put(1, 1).Put(1, 1).Put(6, 0).Put(16, frameNumber).Put(1, 1).Put(1, 0).Put(3, 0);
		bits.Put(6, 0).Put(5, 5);

		for (uint32_t idc : { 1, 1, 2, 1, 1, 3 })
		{
			bits.Put(2, idc);
		}
		for (int i = 0; i < 36; ++i)
		{
			bits.Put(2, 2);
		}
		for (int i = 0; i < 6; ++i)
		{
			bits.Put(1, 0);
		}

		// ns(7) = 0: no chains.
		bits.Put(2, 0);

		return bits.Bytes();
	}

	void BM_AV1ForwardingDecision(benchmark::State& state)
	{
		static std::shared_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;
		// Two spatial layers per frame (one packet each); the first is a key frame.
		static const Pool pool(
		  size_t{ 2 } << 16,
		  [](size_t i) {
			  const size_t frame     = i / 2;
			  const uint8_t spatial  = static_cast<uint8_t>(i % 2);
			  const uint8_t temporal = TemporalLayerOf(frame);

			  if (i == 0)
			  {
				  return Datagram(i, { 0x10 }, Av1KeyFrameDescriptor(0));
			  }

			  return Datagram(
			    i,
			    { 0x10 },
			    Bits()
			      .Put(1, spatial == 0)
			      .Put(1, 1)
			      .Put(6, spatial * 3u + temporal)
			      .Put(16, static_cast<uint32_t>(frame))
			      .Bytes());
		  },
		  [](RTC::RTP::Packet* packet) { RTC::RTP::Codecs::AV1::ProcessRtpPacket(packet, structure); });

		RunForwarding<RTC::RTP::Codecs::AV1::EncodingContext>(state, pool, [] {
			auto context = std::make_unique<RTC::RTP::Codecs::AV1::EncodingContext>(Codecs::Params{ 2, 3, false });

			context->SetTargetSpatialLayer(1);
			context->SetTargetTemporalLayer(1);

			return context;
		});
	}
} // namespace

BENCHMARK(BM_VP8ForwardingDecision);
BENCHMARK(BM_VP9ForwardingDecision);
BENCHMARK(BM_AV1ForwardingDecision);

BENCHMARK_MAIN();
