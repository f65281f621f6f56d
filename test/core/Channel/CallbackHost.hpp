#ifndef QUORVENAL_TEST_CALLBACK_HOST_HPP
#define QUORVENAL_TEST_CALLBACK_HOST_HPP

#include "core/Run.hpp"
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <uv.h>
#include <vector>

// The host side of a channel in callback mode: messages queued for the worker (without length
// prefix) and the messages it wrote (with it), safe to use from the host's own thread.
class CallbackHost
{
public:
	static ChannelReadFreeFn Read(
	  uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, ChannelReadCtx ctx)
	{
		auto* host = static_cast<CallbackHost*>(ctx);
		const std::lock_guard<std::mutex> lock(host->mutex);

		host->handle = static_cast<uv_async_t*>(const_cast<void*>(handle));
		++host->readCalls;

		if (host->incoming.empty())
		{
			return nullptr;
		}

		auto* held = new Held{ host->incoming.front(), std::move(host->incoming.front()), host };

		host->incoming.pop_front();

		*message    = held->bytes.data();
		*messageLen = static_cast<uint32_t>(held->bytes.size());
		*messageCtx = reinterpret_cast<size_t>(held);
		++host->handedOut;

		return Free;
	}

	static void Write(const uint8_t* message, uint32_t messageLen, ChannelWriteCtx ctx)
	{
		auto* host = static_cast<CallbackHost*>(ctx);
		const std::lock_guard<std::mutex> lock(host->mutex);

		host->outgoing.emplace_back(message, message + messageLen);
		host->cv.notify_all();
	}

public:
	// Queues a size-prefixed frame (as built for the pipes) without its prefix and wakes the
	// worker. The wake-up happens under the lock, so the worker cannot close (and free the
	// async handle) before it.
	void Push(const std::vector<uint8_t>& frame)
	{
		const std::lock_guard<std::mutex> lock(this->mutex);

		this->incoming.emplace_back(frame.begin() + 4, frame.end());

		if (this->handle)
		{
			uv_async_send(this->handle);
		}
	}

	// The next message written, without its 4-byte prefix.
	std::optional<std::vector<uint8_t>> Pop(int timeoutMs = 5000)
	{
		std::unique_lock<std::mutex> lock(this->mutex);

		if (!this->cv.wait_for(
		      lock, std::chrono::milliseconds(timeoutMs), [this] { return !this->outgoing.empty(); }))
		{
			return std::nullopt;
		}

		auto frame = std::move(this->outgoing.front());

		this->outgoing.pop_front();

		uint32_t len{ 0u };

		std::memcpy(&len, frame.data(), sizeof(len));

		if (len + 4u != frame.size())
		{
			return std::nullopt;
		}

		return std::vector<uint8_t>(frame.begin() + 4, frame.end());
	}

private:
	struct Held
	{
		// What the worker was given, to tell whether it wrote into the host's buffer.
		std::vector<uint8_t> original;
		std::vector<uint8_t> bytes;
		CallbackHost* host;
	};

	static void Free(uint8_t* message, uint32_t messageLen, size_t messageCtx)
	{
		auto* held = reinterpret_cast<Held*>(messageCtx);

		{
			const std::lock_guard<std::mutex> lock(held->host->mutex);

			// Released with the values the read gave.
			if (message == held->bytes.data() && messageLen == held->bytes.size())
			{
				++held->host->freed;
			}

			if (held->bytes != held->original)
			{
				++held->host->modified;
			}
		}

		delete held;
	}

public:
	std::mutex mutex;
	std::condition_variable cv;
	std::deque<std::vector<uint8_t>> incoming;
	std::deque<std::vector<uint8_t>> outgoing;
	uv_async_t* handle{ nullptr };
	size_t readCalls{ 0u };
	size_t handedOut{ 0u };
	size_t freed{ 0u };
	// Messages whose bytes the worker changed before releasing them.
	size_t modified{ 0u };
};

// One in-process worker on a thread of its own, driven through the callbacks. The descriptors
// are handed to the run function, which must leave them alone in callback mode.
struct InProcessWorker
{
	explicit InProcessWorker(int fd, std::vector<std::string> extraArgs = { "--rtcMinPort=20000" })
	  : spareFd(fd), args(std::move(extraArgs))
	{
		this->thread = std::thread(
		  [this]
		  {
			  std::string arg0 = "quorvenal-worker";
			  std::vector<char*> argv{ arg0.data() };

			  for (auto& arg : this->args)
			  {
				  argv.push_back(arg.data());
			  }

			  argv.push_back(nullptr);

			  this->exitCode = quorvenal_worker_run(
			    static_cast<int>(argv.size() - 1u),
			    argv.data(),
			    "0.0.0-test",
			    this->spareFd,
			    this->spareFd,
			    CallbackHost::Read,
			    &this->host,
			    CallbackHost::Write,
			    &this->host);
		  });
	}

	int spareFd;
	std::vector<std::string> args;
	CallbackHost host;
	int exitCode{ -1 };
	std::thread thread;
};

#endif
