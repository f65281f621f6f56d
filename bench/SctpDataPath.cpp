#include "bench/AllocationCounter.hpp"
#include "core/Settings.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <memory>
#include <vector>

// Messages of 100 bytes, 16 KiB and 256 KiB through two transmission control blocks joined back
// to back, with DATA (arg 0) or I-DATA (arg 1): the sender's queue is kept topped up, the link
// delivers what is in flight once per millisecond of the manual clock, and the receiver hands
// complete messages to its consumer. Each iteration sends one freshly made message. Reported:
// bytes per second, and heap allocations per message, in all and without the three that belong to
// the message itself and not to the stack (the producer's payload, the one-message batch handed to
// the sender, and the payload handed to the consumer).
namespace
{
	using namespace SctpTest;

	// Packets in flight on one direction, in buffers that are reused.
	class Pipe
	{
	 public:
		void Push(const uint8_t* data, size_t len)
		{
			if (this->count == this->slots.size())
			{
				this->slots.emplace_back();
				this->slots.back().reserve(2048u);
			}

			this->slots[this->count++].assign(data, data + len);
		}

		std::vector<std::vector<uint8_t>> slots;
		size_t count{ 0u };
	};

	class Bench
	{
	 public:
		explicit Bench(bool interleaving)
		{
			Settings::configuration.logLevel = Settings::LogLevel::LOG_NONE;

			EndpointConfig configA;
			EndpointConfig configB;

			configA.options = configB.options     = DefaultOptions();
			configA.options.maxReceiverWindowSize = configB.options.maxReceiverWindowSize = 1024u * 1024u;
			configA.capabilities = configB.capabilities = MakeCapabilities(interleaving, true);
			configA.localVerificationTag = configB.remoteVerificationTag = 0x0a0a0a0au;
			configB.localVerificationTag = configA.remoteVerificationTag = 0x0b0b0b0bu;
			configA.localInitialTsn = configB.remoteInitialTsn = 1u;
			configB.localInitialTsn = configA.remoteInitialTsn = 1u;
			configA.remoteAdvertisedReceiverWindowCredit = configB.remoteAdvertisedReceiverWindowCredit =
			  1024u * 1024u;

			this->a = std::make_unique<Endpoint>(
			  this->shared,
			  configA,
			  [this](const uint8_t* data, size_t len) { this->toB.Push(data, len); });
			this->b = std::make_unique<Endpoint>(
			  this->shared,
			  configB,
			  [this](const uint8_t* data, size_t len) { this->toA.Push(data, len); });
			this->b->keepMessages = false;
			this->b->onMessage    = [this](const RTC::SCTP::Message& message)
			{ this->deliveredBytes += message.GetPayloadLength(); };
		}

		~Bench()
		{
			this->a.reset();
			this->b.reset();
		}

		void Send(size_t length)
		{
			std::vector<RTC::SCTP::Message> messages;

			messages.emplace_back(1u, 51u, std::vector<uint8_t>(length, static_cast<uint8_t>(length)));
			this->a->SendMessages(std::move(messages), {});
		}

		// One millisecond: what is in flight arrives, then the clock moves.
		void Round()
		{
			std::swap(this->toB, this->deliveringToB);
			std::swap(this->toA, this->deliveringToA);

			for (size_t i = 0; i < this->deliveringToB.count; ++i)
			{
				this->b->ReceivePacket(
				  this->deliveringToB.slots[i].data(), this->deliveringToB.slots[i].size());
			}

			for (size_t i = 0; i < this->deliveringToA.count; ++i)
			{
				this->a->ReceivePacket(
				  this->deliveringToA.slots[i].data(), this->deliveringToA.slots[i].size());
			}

			this->deliveringToB.count = 0u;
			this->deliveringToA.count = 0u;
			this->shared.AdvanceTimeMs(1u);
		}

		// Keeps at most `queued` bytes waiting in the sender.
		void Drain(size_t queued)
		{
			while (this->a->SendQueue().GetTotalBufferedAmount() > queued)
			{
				Round();
			}
		}

		ManualShared shared;
		Pipe toA;
		Pipe toB;
		Pipe deliveringToA;
		Pipe deliveringToB;
		std::unique_ptr<Endpoint> a;
		std::unique_ptr<Endpoint> b;
		size_t deliveredBytes{ 0u };
	};

	void BM_SctpDataPath(benchmark::State& state)
	{
		const auto length       = static_cast<size_t>(state.range(0));
		const bool interleaving = state.range(1) != 0;
		const size_t queued     = std::max<size_t>(4u * length, 64u * 1024u);
		Bench bench(interleaving);

		// Warm up the pools and the windows.
		for (size_t i = 0; i < std::clamp<size_t>((8u * 1024u * 1024u) / length, 64u, 4096u); ++i)
		{
			bench.Send(length);
			bench.Drain(queued);
		}

		const size_t deliveredBefore = bench.b->receivedMessages;
		const auto allocationsBefore = AllocationCounter::Get();

		for (auto _ : state)
		{
			bench.Send(length);
			bench.Drain(queued);
		}

		const auto allocations = AllocationCounter::Get() - allocationsBefore;
		const auto iterations  = static_cast<double>(state.iterations());

		state.SetBytesProcessed(
		  static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
		state.counters["allocs/msg"]       = static_cast<double>(allocations) / iterations;
		state.counters["stack allocs/msg"] = static_cast<double>(allocations) / iterations - 3.0;
		state.counters["delivered/sent"] =
		  static_cast<double>(bench.b->receivedMessages - deliveredBefore) / iterations;
	}
} // namespace

BENCHMARK(BM_SctpDataPath)
  ->ArgNames({ "bytes", "idata" })
  ->Args({ 100, 0 })
  ->Args({ 16384, 0 })
  ->Args({ 262144, 0 })
  ->Args({ 100, 1 })
  ->Args({ 16384, 1 })
  ->Args({ 262144, 1 });

BENCHMARK_MAIN();
