#ifndef QUORVENAL_TEST_WEBRTC_GOOG_CC_CONTROLLER_LOOP_HPP
#define QUORVENAL_TEST_WEBRTC_GOOG_CC_CONTROLLER_LOOP_HPP

#include "webrtc/api/transport/NetworkControl.hpp"
#include "webrtc/api/transport/NetworkTypes.hpp"
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

// A network controller fed synthetic traffic over one bottleneck, on a 1 ms step: packets of
// 1200 bytes go out at the target rate (probe clusters at their own rate), queue at the link's
// capacity (drop-tail beyond `maxQueue`), arrive one way later, and the receiver's feedback of
// every 50 ms comes back one way later still. Only the controller is real.
class ControllerLoop
{
 public:
	static constexpr int64_t PacketBytes{ 1200 };

	struct Sample
	{
		int64_t atMs;
		int64_t targetBps;
	};

 public:
	explicit ControllerLoop(webrtc::NetworkControllerInterface& controller_, int64_t startMs = 10000)
	    : controller(controller_), nowMs(startMs)
	{
	}

 public:
	void Apply(const webrtc::ControlUpdate& update)
	{
		if (update.target)
		{
			this->targetBps = update.target->rate.bps();
			this->samples.push_back({ this->nowMs, this->targetBps });
		}

		for (const auto& probe : update.probes)
		{
			this->probes.push_back(probe);
		}
	}

	// Runs for `ms` milliseconds.
	void Run(int64_t ms)
	{
		const int64_t endMs = this->nowMs + ms;

		for (; this->nowMs < endMs; ++this->nowMs)
		{
			if (this->nowMs % 25 == 0)
			{
				Apply(this->controller.OnProcessTick({ webrtc::TimePoint::Millis(this->nowMs), {} }));
			}

			SendProbes();

			this->budgetBytes += static_cast<double>(this->targetBps) / 8000.0;
			this->budgetBytes = std::min(this->budgetBytes, 4.0 * PacketBytes);

			while (this->budgetBytes >= PacketBytes)
			{
				this->budgetBytes -= PacketBytes;
				Send({});
			}

			if (this->nowMs % 50 == 0)
			{
				MakeFeedback();
			}

			while (!this->feedbacks.empty() &&
			       this->feedbacks.front().processed_at.ms() <= this->nowMs)
			{
				Apply(this->controller.OnFeedbackReport(this->feedbacks.front()));
				this->feedbacks.pop_front();
			}
		}
	}

	// The mean target over [fromMs, toMs).
	double MeanTargetBps(int64_t fromMs, int64_t toMs) const
	{
		double sum{ 0.0 };
		int64_t current{ 0 };
		size_t next{ 0u };

		for (int64_t t = 0; t < toMs; t += 10)
		{
			while (next < this->samples.size() && this->samples[next].atMs <= t)
			{
				current = this->samples[next++].targetBps;
			}

			if (t >= fromMs)
			{
				sum += static_cast<double>(current);
			}
		}

		return sum / static_cast<double>((toMs - fromMs) / 10);
	}

	webrtc::NetworkControllerInterface& controller;
	int64_t nowMs;
	int64_t capacityBps{ 1000000 };
	int64_t oneWayMs{ 25 };
	int64_t maxQueueMs{ 300 };
	// Set to drop everything sent (an outage).
	bool blackHole{ false };
	int64_t targetBps{ 0 };
	std::vector<Sample> samples;
	std::vector<webrtc::ProbeClusterRequest> probes;
	int64_t packetsSent{ 0 };
	int64_t packetsLost{ 0 };

 private:
	void Send(const webrtc::PacedPacketInfo& pacing)
	{
		webrtc::DeliveryResult result;
		const double serviceUs = static_cast<double>(PacketBytes) * 8e6 / static_cast<double>(this->capacityBps);

		result.packet.sent_at       = webrtc::TimePoint::Millis(this->nowMs);
		result.packet.size          = webrtc::DataAmount::Bytes(PacketBytes);
		result.packet.pacing        = pacing;
		result.packet.transport_seq = this->seq++;
		this->inFlightBytes += PacketBytes;
		result.packet.in_flight = webrtc::DataAmount::Bytes(this->inFlightBytes);

		const double nowUs   = static_cast<double>(this->nowMs) * 1000.0;
		const double startUs = std::max(nowUs, this->linkFreeAtUs);

		if (this->blackHole || startUs - nowUs > static_cast<double>(this->maxQueueMs) * 1000.0)
		{
			++this->packetsLost;
		}
		else
		{
			this->linkFreeAtUs = startUs + serviceUs;
			result.received_at = webrtc::TimePoint::Micros(
			  static_cast<int64_t>(this->linkFreeAtUs) + this->oneWayMs * 1000);
		}

		++this->packetsSent;
		this->pending.push_back(result);
		Apply(this->controller.OnSentPacketRecord(result.packet));
	}

	void SendProbes()
	{
		while (!this->probes.empty())
		{
			const auto probe = this->probes.front();

			this->probes.erase(this->probes.begin());

			// A cluster's packets at its rate, at least its minimum count and 15 ms worth.
			const int64_t bytes = std::max<int64_t>(probe.rate.bps() * 15 / 8000, PacketBytes * 5);
			webrtc::PacedPacketInfo pacing;

			pacing.send_bitrate_bps   = static_cast<int32_t>(probe.rate.bps());
			pacing.cluster_id         = probe.cluster_id;
			pacing.cluster_min_probes = probe.min_probes;
			pacing.cluster_min_bytes  = static_cast<int32_t>(probe.rate.bps() * 15 / 8000);

			for (int64_t sent = 0; sent < bytes; sent += PacketBytes)
			{
				Send(pacing);
			}
		}
	}

	// The receiver reports every packet that arrived by now, and as lost every one sent before
	// the last arrival that did not arrive.
	void MakeFeedback()
	{
		webrtc::FeedbackReport report;
		const webrtc::TimePoint now = webrtc::TimePoint::Millis(this->nowMs);
		webrtc::TimePoint lastArrival{ webrtc::TimePoint::MinusInfinity() };

		for (const auto& result : this->pending)
		{
			if (result.received_at <= now)
			{
				lastArrival = std::max(lastArrival, result.received_at);
			}
		}

		if (lastArrival.IsInfinite())
		{
			return;
		}

		std::deque<webrtc::DeliveryResult> rest;

		for (const auto& result : this->pending)
		{
			if (result.received_at <= now || result.packet.sent_at + webrtc::TimeDelta::Millis(
			                                   this->oneWayMs) < lastArrival)
			{
				report.results.push_back(result);
				this->inFlightBytes -= PacketBytes;
			}
			else
			{
				rest.push_back(result);
			}
		}

		this->pending.assign(rest.begin(), rest.end());
		report.processed_at = now + webrtc::TimeDelta::Millis(this->oneWayMs);
		report.in_flight_after = webrtc::DataAmount::Bytes(this->inFlightBytes);
		this->feedbacks.push_back(report);
	}

	int64_t seq{ 0 };
	double budgetBytes{ 0.0 };
	double linkFreeAtUs{ 0.0 };
	int64_t inFlightBytes{ 0 };
	std::vector<webrtc::DeliveryResult> pending;
	std::deque<webrtc::FeedbackReport> feedbacks;
};

#endif
