#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/HeaderExtensionIds.hpp"
#include "RTC/congestion/TransportCongestionControlClient.hpp"
#include "RTC/congestion/TransportCongestionControlServer.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/congestion/CongestionTestHelpers.hpp"
#include "test/RTC/congestion/LinkModel.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include <algorithm>
#include <iterator>
#include <cstdint>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <vector>

// The closed loop of send-side congestion control: a real client as sender (its media and probe
// packets serialised with the transport-wide sequence number), a bottleneck link (capacity over
// time, drop-tail queue, delay, seeded random loss, outages), a real server as receiver whose
// feedback is serialised, parsed and delayed back to the client.
namespace
{
	using RTC::TransportCongestionControlClient;
	using RTC::TransportCongestionControlServer;

	constexpr uint32_t MediaSsrc{ 0x5000u };
	constexpr size_t MediaPayload{ 1100u };
	constexpr int64_t OneWayMs{ 40 };
	constexpr int64_t HostileIntervalMs{ 20 };

	class Loop : public TransportCongestionControlClient::Listener,
	             public TransportCongestionControlServer::Listener
	{
	 public:
		struct Sample
		{
			int64_t atMs;
			uint32_t availableBps;
		};

	 public:
		explicit Loop(int64_t capacityBps, uint32_t seed = 1u)
		    : link({ capacityBps, 40000u, OneWayMs }), random(seed)
		{
			this->ids.transportWideCc01 = CongestionTest::TransportWideCcId;
			this->server.TransportConnected();
			this->client->TransportConnected();
		}

		~Loop() override
		{
			this->client.reset();
		}

	 public:
		// Runs `ms` milliseconds; the media source sends at the available bitrate, at most
		// `appLimitBps` when set.
		void Run(int64_t ms)
		{
			for (int64_t i = 0; i < ms; ++i)
			{
				this->shared.AdvanceTimeMs(1u);

				const int64_t nowMs = this->shared.GetTimeMsInt64();
				uint32_t rateBps    = this->client->GetAvailableBitrate();

				if (this->appLimitBps != 0u)
				{
					rateBps = std::min(rateBps, this->appLimitBps);
				}

				this->budgetBytes = std::min(this->budgetBytes + rateBps / 8000.0, 3000.0);

				while (this->budgetBytes >= MediaPayload + 30u)
				{
					this->budgetBytes -= MediaPayload + 30u;
					SendMedia();
				}

				for (const auto& arrival : this->link.Deliver(nowMs * 1000))
				{
					Arrive(arrival);
				}

				while (!this->feedbacks.empty() && this->feedbacks.front().first <= nowMs)
				{
					if (ReceiveRtcp(this->feedbacks.front().second) != 1u)
					{
						ADD_FAILURE() << "unparsable feedback";
					}

					this->feedbackTimes.push_back(nowMs);
					this->feedbacks.pop_front();
				}

				if (this->hostile && nowMs % HostileIntervalMs == 0)
				{
					this->hostileAccepted += ReceiveRtcp(this->hostile(this->random, this->wideSeq, nowMs));
					++this->hostileSent;
				}

				if (nowMs % 10 == 0)
				{
					this->samples.push_back({ nowMs, this->client->GetAvailableBitrate() });
				}
			}
		}

		int64_t NowMs()
		{
			return this->shared.GetTimeMsInt64();
		}

		// Parses an RTCP datagram as the transport does and hands each transport-wide feedback
		// in it to the client; returns how many there were.
		size_t ReceiveRtcp(std::vector<uint8_t> bytes)
		{
			size_t count{ 0u };
			RTC::RTCP::Packet* packet = RTC::RTCP::Packet::Parse(bytes.data(), bytes.size());

			while (packet)
			{
				auto* next = packet->GetNext();

				if (
				  packet->GetType() == RTC::RTCP::Type::RTPFB &&
				  static_cast<RTC::RTCP::FeedbackRtpPacket*>(packet)->GetMessageType() ==
				    RTC::RTCP::FeedbackRtp::MessageType::TCC)
				{
					this->client->ReceiveRtcpTransportFeedback(
					  static_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet));
					++count;
				}

				delete packet;
				packet = next;
			}

			return count;
		}

		// The available bitrate at `atMs` (the last sample at or before it).
		uint32_t AvailableAt(int64_t atMs) const
		{
			uint32_t value{ 0u };

			for (const auto& sample : this->samples)
			{
				if (sample.atMs > atMs)
				{
					break;
				}

				value = sample.availableBps;
			}

			return value;
		}

		double MeanAvailable(int64_t fromMs, int64_t toMs) const
		{
			double sum{ 0.0 };
			size_t count{ 0u };

			for (const auto& sample : this->samples)
			{
				if (sample.atMs >= fromMs && sample.atMs < toMs)
				{
					sum += sample.availableBps;
					++count;
				}
			}

			return count ? sum / static_cast<double>(count) : 0.0;
		}

		// The first time at or after `fromMs` that the available bitrate met `predicate`; -1 if never.
		template<typename Predicate>
		int64_t FirstTime(int64_t fromMs, Predicate predicate) const
		{
			for (const auto& sample : this->samples)
			{
				if (sample.atMs >= fromMs && predicate(sample.availableBps))
				{
					return sample.atMs;
				}
			}

			return -1;
		}

		// The 95th percentile of the queueing delays (ms) of media packets sent in [fromMs, toMs).
		int64_t QueueDelayP95(int64_t fromMs, int64_t toMs) const
		{
			std::vector<int64_t> delays;

			for (const auto& [sentMs, delayMs] : this->queueDelays)
			{
				if (sentMs >= fromMs && sentMs < toMs)
				{
					delays.push_back(delayMs);
				}
			}

			if (delays.empty())
			{
				return 0;
			}

			std::sort(delays.begin(), delays.end());

			return delays[delays.size() * 95u / 100u];
		}

		/* TransportCongestionControlClient::Listener. */
	 public:
		void OnTransportCongestionControlClientBitrates(
		  TransportCongestionControlClient* /*client*/,
		  const TransportCongestionControlClient::Bitrates& /*bitrates*/) override
		{
			++this->events;
		}

		void OnTransportCongestionControlClientSendRtpPacket(
		  TransportCongestionControlClient* /*client*/,
		  RTC::RTP::Packet* packet,
		  const webrtc::PacedPacketInfo& pacingInfo) override
		{
			if (pacingInfo.cluster_id != webrtc::PacedPacketInfo::NotAProbe)
			{
				this->probeTimes.push_back(this->shared.GetTimeMsInt64());
			}

			Send(packet, pacingInfo);
		}

		/* TransportCongestionControlServer::Listener. */
	 public:
		void OnTransportCongestionControlServerSendRtcpPacket(
		  TransportCongestionControlServer* /*server*/, RTC::RTCP::Packet* packet) override
		{
			const size_t size = packet->Serialize(RTC::RTCP::Buffer);

			if (this->outage)
			{
				return;
			}

			this->feedbacks.emplace_back(
			  this->shared.GetTimeMsInt64() + OneWayMs,
			  std::vector<uint8_t>(RTC::RTCP::Buffer, RTC::RTCP::Buffer + size));
		}

	 private:
		void SendMedia()
		{
			CongestionTest::CcPacket packet(MediaSsrc, 0u, std::nullopt, MediaPayload);

			packet.get()->AssignExtensionIds(this->ids);
			Send(packet.get(), this->client->GetPacingInfo());
		}

		// As the transport does: number it, record it, send it, tell the client it left.
		void Send(RTC::RTP::Packet* packet, const webrtc::PacedPacketInfo& pacingInfo)
		{
			++this->wideSeq;

			if (!packet->UpdateTransportWideCc01(this->wideSeq))
			{
				ADD_FAILURE() << "no transport-wide extension";

				return;
			}

			webrtc::PacketSendRecord record;

			record.transport_seq           = this->wideSeq;
			record.ssrc                    = packet->GetSsrc();
			record.has_rtp_sequence_number = true;
			record.rtp_sequence_number     = packet->GetSequenceNumber();
			record.length                  = packet->GetLength();
			record.pacing                  = pacingInfo;

			this->client->InsertPacket(record);

			const int64_t nowMs = this->shared.GetTimeMsInt64();
			const uint64_t id   = this->nextId++;

			this->client->PacketSent(record, nowMs);

			if (packet->GetSsrc() == MediaSsrc)
			{
				this->queueDelays.emplace_back(nowMs, this->link.QueueDelayUs(nowMs * 1000) / 1000);
			}

			if (this->outage || this->lossDistribution(this->random) < this->lossRate)
			{
				return;
			}

			if (this->link.Send(nowMs * 1000, id, packet->GetLength()))
			{
				this->inFlight.emplace(
				  id, std::vector<uint8_t>(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength()));
			}
		}

		void Arrive(const LinkModel::Arrival& arrival)
		{
			auto it = this->inFlight.find(arrival.id);

			if (it == this->inFlight.end())
			{
				return;
			}

			auto bytes = std::move(it->second);

			this->inFlight.erase(it);
			bytes.resize(1500u);

			std::unique_ptr<RTC::RTP::Packet> packet(
			  RTC::RTP::Packet::Parse(bytes.data(), arrival.size, bytes.size()));

			if (!packet)
			{
				ADD_FAILURE() << "unparsable packet";

				return;
			}

			packet->AssignExtensionIds(this->ids);
			this->server.IncomingPacket(this->shared.GetTimeMs(), packet.get());
		}

	 public:
		ManualShared shared{ 1000000u };
		SharedClockSource clockSource{ &shared };
		LinkModel link;
		TransportCongestionControlServer server{ this, &shared, RTC::BweType::TRANSPORT_CC, 1292u };
		std::unique_ptr<TransportCongestionControlClient> client{ std::make_unique<TransportCongestionControlClient>(
		  this, &shared, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u) };
		// Called every HostileIntervalMs: an RTCP datagram of the receiver's, beside its real
		// feedback (the random engine, the last transport-wide sequence number sent, now).
		std::function<std::vector<uint8_t>(std::mt19937&, uint16_t, int64_t)> hostile;
		size_t hostileSent{ 0u };
		size_t hostileAccepted{ 0u };
		uint32_t appLimitBps{ 0u };
		double lossRate{ 0.0 };
		bool outage{ false };
		std::vector<Sample> samples;
		std::vector<std::pair<int64_t, int64_t>> queueDelays;
		// When each probe packet was sent and each real feedback reached the client.
		std::vector<int64_t> probeTimes;
		std::vector<int64_t> feedbackTimes;
		size_t events{ 0u };

	 private:
		RTC::RTP::HeaderExtensionIds ids;
		std::mt19937 random;
		std::uniform_real_distribution<double> lossDistribution{ 0.0, 1.0 };
		double budgetBytes{ 0.0 };
		uint16_t wideSeq{ 0u };
		uint64_t nextId{ 0u };
		std::map<uint64_t, std::vector<uint8_t>> inFlight;
		std::deque<std::pair<int64_t, std::vector<uint8_t>>> feedbacks;
	};
} // namespace

// Start-up on a 2.5 Mbps link: at least 0.7 of the capacity within 2 s, a mean within 0.8 to
// 1.0 of it over 10 to 60 s, and a p95 queueing delay of at most 150 ms.
TEST(CongestionControlLoop, StartUp)
{
	constexpr int64_t Capacity{ 2500000 };
	Loop loop(Capacity);
	const int64_t startMs = loop.NowMs();

	loop.Run(60000);

	const int64_t reached = loop.FirstTime(startMs, [](uint32_t bps) { return bps >= 0.7 * Capacity; });

	EXPECT_GE(reached, 0);
	EXPECT_LE(reached - startMs, 2000) << reached - startMs;

	const double mean = loop.MeanAvailable(startMs + 10000, startMs + 60000);

	EXPECT_GE(mean, 0.8 * Capacity) << mean;
	EXPECT_LE(mean, 1.0 * Capacity) << mean;
	EXPECT_LE(loop.QueueDelayP95(startMs + 10000, startMs + 60000), 150);
	// The loop was closed: feedback came back and packets crossed the link.
	EXPECT_GT(loop.link.GetDeliveredCount(), 10000u);
	EXPECT_GT(loop.events, 10u);
}

// Capacity steps 1 -> 2.5 -> 0.6 -> 1 Mbps, 30 s each: after each drop the available bitrate is
// within 1.1 of the new capacity within 2 s, after each rise at 0.8 of it within 15 s.
TEST(CongestionControlLoop, CapacitySteps)
{
	const int64_t capacities[] = { 1000000, 2500000, 600000, 1000000 };
	Loop loop(capacities[0]);

	loop.Run(30000);

	for (size_t i = 1u; i < std::size(capacities); ++i)
	{
		SCOPED_TRACE(capacities[i]);

		const int64_t capacity = capacities[i];
		const int64_t changedMs = loop.NowMs();

		loop.link.SetCapacity(capacity);
		loop.Run(30000);

		int64_t at{ -1 };

		if (capacity < capacities[i - 1u])
		{
			at = loop.FirstTime(changedMs, [capacity](uint32_t bps) { return bps <= 1.1 * capacity; });
			EXPECT_GE(at, 0);
			EXPECT_LE(at - changedMs, 2000) << at - changedMs;
		}
		else
		{
			at = loop.FirstTime(changedMs, [capacity](uint32_t bps) { return bps >= 0.8 * capacity; });
			EXPECT_GE(at, 0);
			EXPECT_LE(at - changedMs, 15000) << at - changedMs;
		}
	}
}

// Random loss on a 2.5 Mbps link: with 5 % the estimate holds up; with 20 % it backs off but
// keeps a usable rate.
TEST(CongestionControlLoop, RandomLoss)
{
	struct Case
	{
		double loss;
		double minShare;
		double maxShare;
	};

	const Case cases[] = { { 0.05, 0.5, 1.1 }, { 0.20, 0.01, 0.6 } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.loss);

		constexpr int64_t Capacity{ 2500000 };
		Loop loop(Capacity, 7u);

		loop.lossRate = c.loss;
		loop.Run(30000);

		const double mean = loop.MeanAvailable(loop.NowMs() - 15000, loop.NowMs());

		EXPECT_GE(mean, c.minShare * Capacity) << mean;
		EXPECT_LE(mean, c.maxShare * Capacity) << mean;
		EXPECT_NEAR(loop.client->GetPacketLoss(), c.loss, c.loss / 2.0);
	}
}

// Outages of 5 s and 40 s: the available bitrate never drops to 0 while connected, feedback
// reaches the sender again within 200 ms of the path's return, and the rate within 5 s.
TEST(CongestionControlLoop, Outages)
{
	for (const int64_t outageMs : { 5000, 40000 })
	{
		SCOPED_TRACE(outageMs);

		constexpr int64_t Capacity{ 1500000 };
		Loop loop(Capacity);

		loop.Run(20000);

		const double before = loop.MeanAvailable(loop.NowMs() - 5000, loop.NowMs());
		const int64_t downMs = loop.NowMs();

		loop.outage = true;
		loop.Run(outageMs);
		loop.outage = false;

		const int64_t upMs = loop.NowMs();

		loop.Run(10000);

		EXPECT_EQ(loop.FirstTime(downMs, [](uint32_t bps) { return bps == 0u; }), -1);

		const auto feedback =
		  std::lower_bound(loop.feedbackTimes.begin(), loop.feedbackTimes.end(), upMs);

		ASSERT_NE(feedback, loop.feedbackTimes.end());
		EXPECT_LE(*feedback - upMs, 200) << *feedback - upMs;

		const int64_t back = loop.FirstTime(upMs, [before](uint32_t bps) { return bps >= 0.5 * before; });

		EXPECT_GE(back, 0);
		EXPECT_LE(back - upMs, 5000) << back - upMs;
	}
}

// Probing up while application-limited: a source held to 300 kbps on a 2.5 Mbps link leaves the
// sender in ALR, where periodic probes find the room above the media rate (a mean of at least 0.7
// of the capacity over 10 to 30 s) without going past the link; once the source may use the
// estimate, it holds 0.8 of the capacity within 5 s with a p95 queueing delay of at most 150 ms.
TEST(CongestionControlLoop, ProbingWhileApplicationLimited)
{
	constexpr int64_t Capacity{ 2500000 };
	constexpr uint32_t AppLimit{ 300000u };
	Loop loop(Capacity);
	const int64_t startMs = loop.NowMs();

	loop.appLimitBps = AppLimit;
	loop.Run(30000);

	const int64_t limitedEndMs = loop.NowMs();
	const auto laterProbes = std::count_if(
	  loop.probeTimes.begin(),
	  loop.probeTimes.end(),
	  [startMs](int64_t atMs) { return atMs >= startMs + 10000; });

	EXPECT_GT(laterProbes, 0);
	EXPECT_EQ(loop.FirstTime(startMs, [](uint32_t bps) { return bps > 1.1 * Capacity; }), -1);

	const double limitedMean = loop.MeanAvailable(startMs + 10000, limitedEndMs);

	EXPECT_GE(limitedMean, 0.7 * Capacity) << limitedMean;

	loop.appLimitBps = 0u;
	loop.Run(20000);

	const int64_t reached =
	  loop.FirstTime(limitedEndMs, [](uint32_t bps) { return bps >= 0.8 * Capacity; });

	EXPECT_GE(reached, 0);
	EXPECT_LE(reached - limitedEndMs, 5000) << reached - limitedEndMs;
	EXPECT_LE(loop.QueueDelayP95(limitedEndMs, loop.NowMs()), 150);
}

// Hostile feedback beside the real one, every 20 ms for 30 s on a 2.5 Mbps link: whatever it
// claims, the sender neither stops nor runs past the link. Datagrams the parser refuses and
// claims about packets never sent change nothing (the estimate is that of a run without them);
// claims about packets really sent, which the receiver is free to make, may hold the estimate
// down, but it keeps rising, and once they stop the real feedback brings it to 0.8 of the
// capacity within 40 s (the pace of a sender that saw congestion, about 8 % a second).
TEST(CongestionControlLoop, HostileFeedbackBesideTheRealOne)
{
	using Generator = std::function<std::vector<uint8_t>(std::mt19937&, uint16_t, int64_t)>;

	// A transport-wide feedback of `count` packets from `base`, received `stepMs` apart from
	// `referenceMs` on.
	const auto feedback = [](uint16_t base, uint16_t count, int64_t referenceMs, int64_t stepMs)
	{
		RTC::RTCP::FeedbackRtpTransportPacket packet(0x1111u, MediaSsrc);

		packet.SetBase(base, referenceMs);

		for (uint16_t i = 0u; i < count; ++i)
		{
			if (
			  packet.AddPacket(static_cast<uint16_t>(base + i), referenceMs + i * stepMs, 1200u) !=
			  RTC::RTCP::FeedbackRtpTransportPacket::AddPacketResult::SUCCESS)
			{
				break;
			}
		}

		packet.Finish();

		const size_t size = packet.Serialize(RTC::RTCP::Buffer);

		return std::vector<uint8_t>(RTC::RTCP::Buffer, RTC::RTCP::Buffer + size);
	};

	struct Case
	{
		const char* name;
		// Whether the client must be handed the datagrams (false: the parser refuses them).
		bool parsed;
		// Whether they concern only packets never sent or nothing at all.
		bool harmless;
		Generator hostile;
	};

	const Case cases[] = {
		{ "random bytes under a feedback header",
		  false,
		  true,
		  [](std::mt19937& random, uint16_t /*lastSeq*/, int64_t /*nowMs*/)
		  {
			  std::vector<uint8_t> bytes(20u + 4u * (random() % 40u));

			  for (auto& byte : bytes)
			  {
				  byte = static_cast<uint8_t>(random());
			  }

			  // V=2, FMT=15, PT=205, the length of the words that follow.
			  bytes[0] = 0x8Fu;
			  bytes[1] = 205u;
			  bytes[2] = 0u;
			  bytes[3] = static_cast<uint8_t>(bytes.size() / 4u - 1u);
			  // A status count that the chunks cannot cover.
			  bytes[14] = 0xFFu;
			  bytes[15] = 0xFFu;

			  return bytes;
		  } },
		{ "packets never sent",
		  true,
		  true,
		  [feedback](std::mt19937& random, uint16_t lastSeq, int64_t nowMs)
		  {
			  return feedback(
			    static_cast<uint16_t>(lastSeq + 1000u + random() % 20000u), 100u, nowMs, 1);
		  } },
		{ "recent packets received all at once",
		  true,
		  false,
		  [feedback](std::mt19937& /*random*/, uint16_t lastSeq, int64_t nowMs)
		  { return feedback(static_cast<uint16_t>(lastSeq - 60u), 50u, nowMs, 0); } },
		{ "recent packets received far in the future",
		  true,
		  false,
		  [feedback](std::mt19937& random, uint16_t lastSeq, int64_t nowMs)
		  {
			  return feedback(
			    static_cast<uint16_t>(lastSeq - 60u), 50u, nowMs + 100000 + random() % 1000000, 250);
		  } },
	};

	constexpr int64_t Capacity{ 2500000 };
	Loop clean(Capacity);

	clean.Run(30000);

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Loop loop(Capacity);
		const int64_t startMs = loop.NowMs();

		loop.hostile = c.hostile;
		loop.Run(30000);

		EXPECT_GT(loop.hostileSent, 1000u);
		EXPECT_EQ(loop.hostileAccepted, c.parsed ? loop.hostileSent : 0u);
		EXPECT_EQ(loop.FirstTime(startMs, [](uint32_t bps) { return bps == 0u; }), -1);
		EXPECT_EQ(loop.FirstTime(startMs, [](uint32_t bps) { return bps > 1.1 * Capacity; }), -1);

		if (c.harmless)
		{
			ASSERT_EQ(loop.samples.size(), clean.samples.size());

			for (size_t idx = 0u; idx < loop.samples.size(); ++idx)
			{
				ASSERT_EQ(loop.samples[idx].availableBps, clean.samples[idx].availableBps)
				  << loop.samples[idx].atMs - startMs;
			}

			continue;
		}

		const int64_t stoppedMs = loop.NowMs();

		EXPECT_GT(loop.AvailableAt(stoppedMs), loop.AvailableAt(startMs + 5000));

		loop.hostile = nullptr;
		loop.Run(40000);

		const int64_t back =
		  loop.FirstTime(stoppedMs, [](uint32_t bps) { return bps >= 0.8 * Capacity; });

		EXPECT_GE(back, 0);
		EXPECT_LE(back - stoppedMs, 40000) << back - stoppedMs;
		EXPECT_EQ(loop.FirstTime(startMs, [](uint32_t bps) { return bps == 0u; }), -1);
		EXPECT_EQ(loop.FirstTime(startMs, [](uint32_t bps) { return bps > 1.1 * Capacity; }), -1);
	}
}
