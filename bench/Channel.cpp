/*
 * Times a ChannelSocket whose read and write callbacks work on memory in this process, so no pipe
 * or peer adds to the cost. The request benchmark arms a flag, which ReadOne consumes to hand over
 * one prebuilt message; the notification benchmark only writes. Both keep the channel in an inner
 * scope, so it is closed and destroyed before DepLibUV::ClassDestroy.
 */
#include "bench/AllocationCounter.hpp"
#include "FBS/message_generated.h"
#include "core/Channel/ChannelNotification.hpp"
#include "core/Channel/ChannelRequest.hpp"
#include "core/Channel/ChannelSocket.hpp"
#include "core/Channel/NotificationSender.hpp"
#include "core/DepLibUV.hpp"
#include <benchmark/benchmark.h>
#include <vector>

// The channel's per-message road in callback mode: read one request, dispatch it, build and send
// its reply; and emit one notification. Neither should allocate once the builders are warm.
namespace
{
	std::vector<uint8_t> requestBytes;
	size_t writtenBytes{ 0u };

	// Nothing to release: the message points into requestBytes, which outlives the read.
	void FreeMessage(uint8_t* /*message*/, uint32_t /*messageLen*/, size_t /*messageCtx*/)
	{
	}

	// Hands out the message once per arming: the flag is cleared, so another call gets null,
	// meaning nothing to read.
	ChannelReadFreeFn ReadOne(
	  uint8_t** message, uint32_t* messageLen, size_t* /*messageCtx*/, const void* /*handle*/, ChannelReadCtx ctx)
	{
		auto* pending = static_cast<bool*>(ctx);

		if (!*pending)
		{
			return nullptr;
		}

		*pending    = false;
		*message    = requestBytes.data();
		*messageLen = static_cast<uint32_t>(requestBytes.size());

		return FreeMessage;
	}

	void Write(const uint8_t* /*message*/, uint32_t messageLen, ChannelWriteCtx /*ctx*/)
	{
		writtenBytes += messageLen;
	}

	class Listener : public Channel::ChannelSocket::Listener
	{
	public:
		void HandleRequest(Channel::ChannelRequest* request) override
		{
			// No handler work is done here, so the iteration measures the channel's own cost.
			request->Accept();
		}
		void HandleNotification(Channel::ChannelNotification* /*notification*/) override
		{
		}
		void OnChannelClosed(Channel::ChannelSocket* /*channel*/) override
		{
		}
	};

	std::vector<uint8_t> BuildRequest()
	{
		flatbuffers::FlatBufferBuilder builder;

		const auto request = FBS::Request::CreateRequestDirect(
		  builder, 1, FBS::Request::RequestMethod::PRODUCER_DUMP, "producer-0123");

		// FlatBuffers cannot nest tables under construction, so the request is complete before the
		// message wrapping it is started.
		builder.Finish(FBS::Message::CreateMessage(builder, FBS::Message::MessageBody::Request, request.Union()));

		// Copied out because the builder frees its buffer on return.
		return { builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize() };
	}

	void BM_ChannelRequestRoundTrip(benchmark::State& state)
	{
		DepLibUV::ClassInit();

		requestBytes = BuildRequest();

		bool pending{ false };
		Listener listener;

		{
			Channel::ChannelSocket channel(ReadOne, &pending, Write, nullptr);

			channel.SetListener(&listener);

			const auto before = AllocationCounter::Get();

			for (auto _ : state)
			{
				// Without re-arming, later iterations would time an empty read.
				pending = true;

				benchmark::DoNotOptimize(channel.CallbackRead());
			}

			state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);

			channel.Close();
			// libuv runs close callbacks from its loop, so one non-blocking pass follows Close
			// while the channel still exists.
			uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
		}

		DepLibUV::ClassDestroy();
		benchmark::DoNotOptimize(writtenBytes);
	}
	BENCHMARK(BM_ChannelRequestRoundTrip);

	void BM_NotificationEmit(benchmark::State& state)
	{
		DepLibUV::ClassInit();

		// Stays false, so a read would find nothing.
		bool pending{ false };

		{
			Channel::ChannelSocket channel(ReadOne, &pending, Write, nullptr);
			NotificationSender sender(&channel);
			const std::string id{ "consumer-0123" };

			// Taken after the setup, whose allocations would otherwise be averaged into the
			// result.
			const auto before = AllocationCounter::Get();

			for (auto _ : state)
			{
				sender.Emit(id, FBS::Notification::NotificationEvent::CONSUMER_PRODUCER_PAUSE);
			}

			state.counters["allocs/iter"] = QV_BENCH_ALLOCS_PER_ITERATION(state, before);

			channel.Close();
			uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
		}

		DepLibUV::ClassDestroy();
		benchmark::DoNotOptimize(writtenBytes);
	}
	BENCHMARK(BM_NotificationEmit);
} // namespace

BENCHMARK_MAIN();
