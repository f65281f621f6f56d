#include "RTC/congestion/TransportCongestionControlServer.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/congestion/CongestionTestHelpers.hpp"
#include "test/RTC/congestion/LinkModel.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace
{
	using CongestionTest::CcPacket;
	using RTC::BweType;
	using RTC::TransportCongestionControlServer;

	constexpr uint32_t MediaSsrc{ 0x5566AABBu };
	constexpr size_t PayloadSize{ 1200u };
	constexpr int64_t StartBps{ 300000 };

	// A sender that follows the REMBs it gets, behind a link model, in front of a REMB-mode
	// server. Like a browser it probes exponentially first: at 3, 6 and 12 times its start rate.
	struct RembRig
	{
		explicit RembRig(const LinkModel::Config& config) : link(config)
		{
			this->server.TransportConnected();
			this->nextSendUs = Now() * 1000;

			// Clusters of 6 packets, 100, 300 and 500 ms in.
			for (int cluster = 0; cluster < 3; ++cluster)
			{
				const int64_t rateBps = StartBps * (3 << cluster);
				const int64_t startUs = Now() * 1000 + 100000 + cluster * 200000;

				for (int i = 0; i < 6; ++i)
				{
					this->probeTimesUs.push_back(
					  startUs + i * static_cast<int64_t>(PayloadSize) * 8 * 1000000 / rateBps);
				}
			}
		}

		int64_t Now()
		{
			return static_cast<int64_t>(this->shared.GetTimeMs());
		}

		int64_t MediaIntervalUs() const
		{
			return static_cast<int64_t>(PayloadSize) * 8 * 1000000 / this->targetBps;
		}

		void Send(int64_t atUs)
		{
			this->link.Send(atUs, this->nextId++, PayloadSize);
		}

		// Runs the path for `ms` milliseconds, one millisecond at a time.
		void Run(int64_t ms)
		{
			for (int64_t i = 0; i < ms; ++i)
			{
				const int64_t nowUs = Now() * 1000;

				// The sender adopts each new REMB (a 0 announces that a limit was lifted).
				if (this->listener.rembs.size() > this->rembsSeen)
				{
					const auto bitrate = this->listener.rembs.back().bitrate;

					if (bitrate > 0u)
					{
						this->targetBps = static_cast<int64_t>(bitrate);
					}

					this->rembsSeen = this->listener.rembs.size();
				}

				// Media waits while a probe cluster goes out (the probes stand in for it).
				while (!this->probeTimesUs.empty() && this->probeTimesUs.front() < nowUs + 1000)
				{
					Send(this->probeTimesUs.front());
					this->nextSendUs =
					  std::max(this->nextSendUs, this->probeTimesUs.front() + MediaIntervalUs());
					this->probeTimesUs.erase(this->probeTimesUs.begin());
				}

				while (this->nextSendUs < nowUs + 1000)
				{
					Send(std::max(this->nextSendUs, nowUs));
					this->nextSendUs += MediaIntervalUs();
				}

				for (const auto& arrival : this->link.Deliver(nowUs))
				{
					const CcPacket packet(
					  MediaSsrc, std::nullopt, CongestionTest::AbsSendTime(arrival.sentAtUs), PayloadSize);

					this->server.IncomingPacket(this->shared.GetTimeMs(), packet.get());
				}

				this->shared.AdvanceTimeMs(1u);
			}
		}

		// The REMBs sent within [fromMs, toMs) after the start.
		std::vector<CongestionTest::ParsedRemb> RembsBetween(int64_t fromMs, int64_t toMs) const
		{
			std::vector<CongestionTest::ParsedRemb> rembs;

			for (const auto& remb : this->listener.rembs)
			{
				const auto at = static_cast<int64_t>(remb.atMs) - this->startMs;

				if (at >= fromMs && at < toMs)
				{
					rembs.push_back(remb);
				}
			}

			return rembs;
		}

		ManualShared shared{ 1000000u };
		SharedClockSource clockSource{ &shared };
		CongestionTest::RecordingListener listener{ &shared };
		TransportCongestionControlServer server{ &listener, &shared, BweType::REMB, 1292u };
		LinkModel link;
		const int64_t startMs{ Now() };
		int64_t targetBps{ StartBps };
		int64_t nextSendUs{ 0 };
		std::vector<int64_t> probeTimesUs;
		uint64_t nextId{ 0u };
		size_t rembsSeen{ 0u };
	};

	// A drop-tail queue of about 100 ms at the capacity, 40 ms one way.
	LinkModel::Config Path(int64_t capacityBps)
	{
		return { capacityBps, static_cast<size_t>(capacityBps / 80), 40 };
	}
} // namespace

TEST(TransportCongestionControlServerRemb, TracksTheCapacity)
{
	struct Case
	{
		int64_t capacityBps;
	};

	const Case cases[] = { { 800000 }, { 2500000 }, { 6000000 } };

	for (const auto& c : cases)
	{
		RembRig rig(Path(c.capacityBps));

		rig.Run(10000);

		ASSERT_FALSE(rig.listener.rembs.empty()) << c.capacityBps;

		const auto& remb = rig.listener.rembs.back();

		EXPECT_GE(static_cast<double>(remb.bitrate), 0.7 * c.capacityBps) << c.capacityBps;
		EXPECT_EQ(remb.ssrcs, std::vector<uint32_t>{ MediaSsrc });
		EXPECT_EQ(remb.senderSsrc, 0u);
		// The REMB's 18-bit mantissa rounds the estimate down.
		EXPECT_LE(remb.bitrate, rig.server.GetAvailableIncomingBitrate());
		EXPECT_GE(remb.bitrate, rig.server.GetAvailableIncomingBitrate() * 0.9999);

		// And keeps tracking it.
		rig.Run(5000);

		for (const auto& later : rig.RembsBetween(10000, 15000))
		{
			EXPECT_GE(static_cast<double>(later.bitrate), 0.7 * c.capacityBps) << c.capacityBps;
			EXPECT_LE(static_cast<double>(later.bitrate), 1.6 * c.capacityBps) << c.capacityBps;
		}
	}
}

TEST(TransportCongestionControlServerRemb, FollowsTheCapacityDown)
{
	constexpr int64_t CapacityBps{ 2500000 };

	RembRig rig(Path(CapacityBps));

	rig.Run(15000);
	rig.link.SetCapacity(CapacityBps / 2);
	rig.Run(2000);

	const auto rembs = rig.RembsBetween(15000, 17000);

	ASSERT_FALSE(rembs.empty());
	EXPECT_LE(static_cast<double>(rembs.back().bitrate), 1.2 * CapacityBps / 2);

	// It settles at the new capacity rather than collapsing.
	rig.Run(8000);

	for (const auto& remb : rig.RembsBetween(20000, 25000))
	{
		EXPECT_GE(static_cast<double>(remb.bitrate), 0.5 * CapacityBps / 2);
		EXPECT_LE(static_cast<double>(remb.bitrate), 1.6 * CapacityBps / 2);
	}
}

TEST(TransportCongestionControlServerRemb, Cadence)
{
	RembRig rig(Path(2500000));

	rig.Run(15000);

	const auto rembs = rig.RembsBetween(5000, 15000);

	ASSERT_GE(rembs.size(), 20u);

	// One at each feedback interval (200 ms at these rates), the next packet after it; sooner
	// only when an overuse may lower the rate again.
	size_t regular{ 0u };

	for (size_t i = 1u; i < rembs.size(); ++i)
	{
		const uint64_t interval = rembs[i].atMs - rembs[i - 1].atMs;

		EXPECT_LE(interval, 220u);

		if (interval > 200u)
		{
			++regular;
		}
	}

	EXPECT_GE(regular, (rembs.size() - 1u) / 2u);
	EXPECT_LE(rembs.size(), 10000u / 200u + 20u);
}

TEST(TransportCongestionControlServerRemb, LimitationRemb)
{
	RembRig rig(Path(2500000));

	rig.Run(5000);
	rig.server.SetMaxIncomingBitrate(500000u);

	// In REMB mode the limit caps the estimates; no separate limitation REMB is sent.
	const size_t before = rig.listener.rembs.size();

	rig.Run(5000);

	ASSERT_GT(rig.listener.rembs.size(), before);

	for (size_t i = before; i < rig.listener.rembs.size(); ++i)
	{
		EXPECT_LE(rig.listener.rembs[i].bitrate, 500000u);
		EXPECT_FALSE(rig.listener.rembs[i].ssrcs.empty());
	}

	// Lifting it sends one REMB of 0 at once, without SSRCs; estimates follow, no more zeros.
	const size_t atLift = rig.listener.rembs.size();

	rig.server.SetMaxIncomingBitrate(0u);

	ASSERT_EQ(rig.listener.rembs.size(), atLift + 1u);
	EXPECT_EQ(rig.listener.rembs.back().bitrate, 0u);
	EXPECT_TRUE(rig.listener.rembs.back().ssrcs.empty());

	rig.Run(5000);

	for (size_t i = atLift + 1u; i < rig.listener.rembs.size(); ++i)
	{
		EXPECT_GT(rig.listener.rembs[i].bitrate, 0u);
	}

	EXPECT_GT(rig.listener.rembs.back().bitrate, 500000u);
}

TEST(TransportCongestionControlServerRemb, PacketsWithoutAbsSendTimeAreIgnored)
{
	ManualShared shared(1000000u);
	const SharedClockSource clockSource(&shared);
	CongestionTest::RecordingListener listener(&shared);
	TransportCongestionControlServer server(&listener, &shared, BweType::REMB, 1292u);

	server.TransportConnected();

	for (int i = 0; i < 10000; ++i)
	{
		const CcPacket packet(MediaSsrc, static_cast<uint16_t>(i), std::nullopt, PayloadSize);

		server.IncomingPacket(shared.GetTimeMs(), packet.get());
		shared.AdvanceTimeMs(1u);
	}

	EXPECT_TRUE(listener.rembs.empty());
	EXPECT_TRUE(listener.feedbacks.empty());
	EXPECT_EQ(server.GetRembEstimator()->GetStreamCount(), 0u);
	EXPECT_EQ(server.GetAvailableIncomingBitrate(), 0u);
}
