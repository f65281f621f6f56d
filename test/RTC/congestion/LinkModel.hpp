#ifndef QUORVENAL_TEST_RTC_CONGESTION_LINK_MODEL_HPP
#define QUORVENAL_TEST_RTC_CONGESTION_LINK_MODEL_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// A network path for congestion-control tests: a bottleneck of a given capacity behind a
// drop-tail queue, then a fixed propagation delay. Packets are opaque (an id and a size); times
// are microseconds on the test's manual clock, which the test advances and polls.
//
//   LinkModel link({ 1000000, 30000, 40 });
//   link.Send(nowUs, id, 1200);       // false: dropped at the full queue
//   for (const auto& arrival : link.Deliver(nowUs)) ...
class LinkModel
{
 public:
	struct Config
	{
		// Bits per second.
		int64_t capacityBps;
		// Bytes the queue holds, the packet in service included.
		size_t queueBytes;
		int64_t propagationDelayMs;
	};

	struct Arrival
	{
		uint64_t id;
		size_t size;
		int64_t sentAtUs;
		int64_t arrivedAtUs;
	};

 public:
	explicit LinkModel(const Config& config_) : config(config_)
	{
	}

 public:
	// Later packets are served at the new capacity; packets already queued keep their times.
	void SetCapacity(int64_t capacityBps)
	{
		this->config.capacityBps = capacityBps;
	}

	int64_t GetCapacity() const
	{
		return this->config.capacityBps;
	}

	// Enqueues a packet sent at `nowUs` (not before the previous one); false when the queue has
	// no room for it.
	bool Send(int64_t nowUs, uint64_t id, size_t size)
	{
		Drain(nowUs);

		if (this->queuedBytes + size > this->config.queueBytes)
		{
			++this->dropped;

			return false;
		}

		const int64_t serviceUs =
		  static_cast<int64_t>(size) * 8 * 1000000 / std::max<int64_t>(this->config.capacityBps, 1);
		const int64_t departureUs = std::max(nowUs, this->lastDepartureUs) + serviceUs;

		this->lastDepartureUs = departureUs;
		this->queuedBytes += size;
		this->queue.push_back(
		  { { id, size, nowUs, departureUs + this->config.propagationDelayMs * 1000 }, departureUs });
		++this->sent;

		return true;
	}

	// The packets that have arrived by `nowUs`, in arrival order.
	const std::vector<Arrival>& Deliver(int64_t nowUs)
	{
		Drain(nowUs);

		this->delivered.clear();

		while (!this->inFlight.empty() && this->inFlight.front().arrivedAtUs <= nowUs)
		{
			this->delivered.push_back(this->inFlight.front());
			this->inFlight.pop_front();
		}

		this->deliveredCount += this->delivered.size();

		return this->delivered;
	}

	// The queueing delay a packet sent at `nowUs` would see.
	int64_t QueueDelayUs(int64_t nowUs) const
	{
		return std::max<int64_t>(0, this->lastDepartureUs - nowUs);
	}

	size_t GetSentCount() const
	{
		return this->sent;
	}
	size_t GetDroppedCount() const
	{
		return this->dropped;
	}
	size_t GetDeliveredCount() const
	{
		return this->deliveredCount;
	}

 private:
	struct Queued
	{
		Arrival arrival;
		int64_t departureUs;
	};

 private:
	// Moves the packets that left the bottleneck by `nowUs` onto the propagation stage.
	void Drain(int64_t nowUs)
	{
		while (!this->queue.empty() && this->queue.front().departureUs <= nowUs)
		{
			this->queuedBytes -= this->queue.front().arrival.size;
			this->inFlight.push_back(this->queue.front().arrival);
			this->queue.pop_front();
		}
	}

 private:
	Config config;
	std::deque<Queued> queue;
	std::deque<Arrival> inFlight;
	std::vector<Arrival> delivered;
	size_t queuedBytes{ 0u };
	int64_t lastDepartureUs{ 0 };
	size_t sent{ 0u };
	size_t dropped{ 0u };
	size_t deliveredCount{ 0u };
};

#endif
