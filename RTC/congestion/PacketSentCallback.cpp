#include "RTC/congestion/PacketSentCallback.hpp"
#include <vector>

namespace RTC
{
	namespace
	{
		struct Pool
		{
			~Pool();

			std::vector<std::unique_ptr<PacketSentCallback>> free;
		};

		// Set once the thread's pool is gone: a socket that releases a callback later (at
		// thread exit) deletes it instead.
		thread_local bool poolGone{ false };
		thread_local Pool pool;

		Pool::~Pool()
		{
			poolGone = true;
		}
	} // namespace

	/* Class methods. */

	const ::SendCallback* PacketSentCallback::Create(
	  const std::shared_ptr<RTC::TransportCongestionControlClient>& client,
	  SharedInterface* shared,
	  const webrtc::PacketSendRecord& record)
	{
		PacketSentCallback* cb{ nullptr };

		if (!poolGone && !pool.free.empty())
		{
			cb = pool.free.back().release();
			pool.free.pop_back();
		}
		else
		{
			cb = new PacketSentCallback();
		}

		cb->client = client;
		cb->shared = shared;
		cb->record = record;

		return cb;
	}

	size_t PacketSentCallback::GetPooledCount()
	{
		return poolGone ? 0u : pool.free.size();
	}

	void PacketSentCallback::ReturnToPool(const ::SendCallback* cb)
	{
		// Every callback of this kind came from Create() and is released exactly once.
		auto* self = const_cast<PacketSentCallback*>(static_cast<const PacketSentCallback*>(cb));

		self->client.reset();

		if (poolGone || pool.free.size() >= MaxPooled)
		{
			delete self;

			return;
		}

		pool.free.emplace_back(self);
	}

	/* Instance methods. */

	// The function target holds only `this`, which fits the small-buffer storage.
	PacketSentCallback::PacketSentCallback() : ::SendCallback([this](bool sent) { OnSent(sent); })
	{
		this->release = &PacketSentCallback::ReturnToPool;
	}

	void PacketSentCallback::OnSent(bool sent) const
	{
		if (!sent)
		{
			return;
		}

		if (auto locked = this->client.lock())
		{
			locked->PacketSent(this->record, this->shared->GetTimeMsInt64());
		}
	}
} // namespace RTC
