// Runs a worker on a thread through quorvenal_worker_run in callback mode: waits for its start
// notification, asks for "worker.dump", closes it with "worker.close" and checks its exit code.
// Exits 0 when all of that happened.

#include "FBS/message_generated.h"
#include "core/Run.hpp"
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <uv.h>
#include <vector>

namespace
{
	// Shared by the main thread and the worker's thread. The mutex guards both queues and the
	// handle.
	struct Channel
	{
		std::mutex mutex;
		std::condition_variable cv;
		std::deque<std::vector<uint8_t>> toWorker;
		std::deque<std::vector<uint8_t>> fromWorker;
		// Null until the worker first calls Read.
		uv_async_t* handle{ nullptr };
	};

	// Must match the new[] in Read, which hands this function out together with each message.
	void Free(uint8_t* message, uint32_t /*messageLen*/, size_t /*messageCtx*/)
	{
		delete[] message;
	}

	// Delivers at most one message per call as a heap copy that the worker releases through the
	// returned function. Null means that nothing is queued.
	ChannelReadFreeFn Read(
	  uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, ChannelReadCtx ctx)
	{
		auto* channel = static_cast<Channel*>(ctx);
		const std::lock_guard<std::mutex> lock(channel->mutex);

		// Stored even when the queue is empty, so that a later Send can wake the worker.
		channel->handle = static_cast<uv_async_t*>(const_cast<void*>(handle));

		if (channel->toWorker.empty())
		{
			return nullptr;
		}

		const auto& bytes = channel->toWorker.front();

		*message    = new uint8_t[bytes.size()];
		*messageLen = static_cast<uint32_t>(bytes.size());
		*messageCtx = 0u;
		std::memcpy(*message, bytes.data(), bytes.size());
		channel->toWorker.pop_front();

		return Free;
	}

	void Write(const uint8_t* message, uint32_t messageLen, ChannelWriteCtx ctx)
	{
		auto* channel = static_cast<Channel*>(ctx);
		const std::lock_guard<std::mutex> lock(channel->mutex);

		// Size prefix first.
		if (messageLen >= 4u)
		{
			// Receive verifies messages without a size prefix, so its four bytes are dropped: 20
			// bytes are queued as 16.
			channel->fromWorker.emplace_back(message + 4, message + messageLen);
			channel->cv.notify_all();
		}
	}

	// Hands a finished (unprefixed) message to the worker and wakes it.
	void Send(Channel& channel, flatbuffers::FlatBufferBuilder& builder)
	{
		const std::lock_guard<std::mutex> lock(channel.mutex);

		channel.toWorker.emplace_back(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());

		// Without a handle the message just stays queued until Read is called. uv_async_send is
		// the libuv call that may be made from another thread.
		if (channel.handle)
		{
			uv_async_send(channel.handle);
		}
	}

	// The next message from the worker, verified.
	bool Receive(Channel& channel, std::vector<uint8_t>& bytes)
	{
		std::unique_lock<std::mutex> lock(channel.mutex);

		// The predicate also covers a message queued before the wait began, and spurious wakeups.
		if (!channel.cv.wait_for(lock, std::chrono::seconds(20), [&] { return !channel.fromWorker.empty(); }))
		{
			return false;
		}

		bytes = std::move(channel.fromWorker.front());
		channel.fromWorker.pop_front();

		// Generated accessors follow offsets without checking bounds, so the buffer is verified
		// before it is read.
		flatbuffers::Verifier verifier(bytes.data(), bytes.size());

		return FBS::Message::VerifyMessageBuffer(verifier);
	}

	// Leaves without unwinding: returning from main would destroy a joinable std::thread, which
	// calls std::terminate. The int return type only allows "return Fail(...)".
	int Fail(const char* what)
	{
		std::fprintf(stderr, "package host: %s\n", what);
		// The worker thread may still be running.
		std::_Exit(1);
	}
} // namespace

int main()
{
	Channel channel;
	// Written by the worker's thread and read only after join(), so it needs no lock.
	int exitCode{ -1 };
	std::thread worker(
	  [&]
	  {
		  char arg0[]    = "quorvenal-worker";
		  char logArg[]  = "--logLevel=warn";
		  char* argv[]   = { arg0, logArg, nullptr };

		  exitCode = quorvenal_worker_run(2, argv, "0.0.0-package", -1, -1, Read, &channel, Write, &channel);
	  });
	std::vector<uint8_t> bytes;

	if (!Receive(channel, bytes))
	{
		return Fail("no start notification");
	}

	// Points into bytes, which the next Receive overwrites.
	const auto* running = FBS::Message::GetMessage(bytes.data())->data_as_Notification();

	if (!running || running->event() != FBS::Notification::NotificationEvent::WORKER_RUNNING)
	{
		return Fail("first message is not the start notification");
	}

	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(FBS::Message::CreateMessage(
	  builder,
	  FBS::Message::MessageBody::Request,
	  FBS::Request::CreateRequestDirect(builder, 1u, FBS::Request::RequestMethod::WORKER_DUMP, "").Union()));
	Send(channel, builder);

	if (!Receive(channel, bytes))
	{
		return Fail("no reply to worker.dump");
	}

	const auto* response = FBS::Message::GetMessage(bytes.data())->data_as_Response();

	if (!response || response->id() != 1u || !response->accepted() || !response->body_as_Worker_WorkerDumpResponse())
	{
		return Fail("worker.dump not answered with a dump");
	}

	// The builder can be reused because Send has queued a copy of the bytes.
	builder.Clear();
	builder.Finish(FBS::Message::CreateMessage(
	  builder,
	  FBS::Message::MessageBody::Notification,
	  FBS::Notification::CreateNotificationDirect(builder, "", FBS::Notification::NotificationEvent::WORKER_CLOSE)
	    .Union()));
	Send(channel, builder);

	worker.join();

	if (exitCode != 0)
	{
		std::fprintf(stderr, "package host: worker exit code %d\n", exitCode);

		return 1;
	}

	std::printf("package host: worker ran and closed\n");

	return 0;
}
