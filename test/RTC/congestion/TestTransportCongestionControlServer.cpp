#include "RTC/congestion/TransportCongestionControlServer.hpp"
#include "core/Utils/UnwrappedSequenceNumber.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/congestion/CongestionTestHelpers.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>

namespace
{
	using CongestionTest::CcPacket;
	using RTC::BweType;
	using RTC::TransportCongestionControlServer;

	constexpr size_t MaxRtcpPacketLen{ 1292u };
	constexpr uint32_t MediaSsrc{ 0x11223344u };

	// A transport-cc server on a manual clock, with a listener that reads its packets back.
	struct Rig
	{
		// A packet with transport-wide sequence number `seq`, arriving now.
		void Receive(uint16_t seq)
		{
			const CcPacket packet(MediaSsrc, seq, std::nullopt);

			this->server.IncomingPacket(this->shared.GetTimeMs(), packet.get());
		}

		void ReceiveWithout()
		{
			const CcPacket packet(MediaSsrc, std::nullopt, std::nullopt);

			this->server.IncomingPacket(this->shared.GetTimeMs(), packet.get());
		}

		// Every reported status by sequence number, received or not, over all feedbacks.
		std::map<uint16_t, std::vector<bool>> Statuses() const
		{
			std::map<uint16_t, std::vector<bool>> statuses;

			for (const auto& feedback : this->listener.feedbacks)
			{
				for (const auto& result : feedback.results)
				{
					statuses[result.sequenceNumber].push_back(result.received);
				}
			}

			return statuses;
		}

		ManualShared shared{ 1000000u };
		SharedClockSource clockSource{ &shared };
		CongestionTest::RecordingListener listener{ &shared };
		TransportCongestionControlServer server{
			&listener, &shared, BweType::TRANSPORT_CC, MaxRtcpPacketLen
		};
	};
} // namespace

TEST(TransportCcServer, FeedbackEvery100MsReadsBackExactly)
{
	Rig rig;

	rig.server.TransportConnected();

	const uint64_t t0 = rig.shared.GetTimeMs();

	rig.Receive(1);
	rig.shared.AdvanceTimeMs(10u);
	rig.Receive(2);
	rig.shared.AdvanceTimeMs(13u);
	rig.Receive(3);

	EXPECT_TRUE(rig.listener.feedbacks.empty());

	rig.shared.AdvanceTimeMs(77u);

	ASSERT_EQ(rig.listener.feedbacks.size(), 1u);

	const auto& feedback = rig.listener.feedbacks[0];

	// A feedback is made before the packets it reports: the first one names no media SSRC,
	// later ones the SSRC of the latest packet.
	EXPECT_EQ(feedback.senderSsrc, 0u);
	EXPECT_EQ(feedback.mediaSsrc, 0u);
	EXPECT_EQ(feedback.feedbackPacketCount, 0u);
	EXPECT_EQ(feedback.baseSequenceNumber, 1u);
	ASSERT_EQ(feedback.results.size(), 3u);

	const uint64_t arrivals[] = { t0, t0 + 10u, t0 + 23u };

	for (size_t i = 0u; i < 3u; ++i)
	{
		EXPECT_EQ(feedback.results[i].sequenceNumber, i + 1u);
		EXPECT_TRUE(feedback.results[i].received);
		// Milliseconds are exact in the 250 us units of the deltas.
		EXPECT_EQ(feedback.results[i].receivedAtMs, static_cast<int64_t>(arrivals[i]));
	}

	// The next interval's packets go into the next feedback, counted on.
	rig.Receive(4);
	rig.shared.AdvanceTimeMs(100u);

	ASSERT_EQ(rig.listener.feedbacks.size(), 2u);
	EXPECT_EQ(rig.listener.feedbacks[1].feedbackPacketCount, 1u);
	EXPECT_EQ(rig.listener.feedbacks[1].baseSequenceNumber, 4u);
	EXPECT_EQ(rig.listener.feedbacks[1].mediaSsrc, MediaSsrc);
	EXPECT_EQ(rig.server.GetPacketLoss(), 0.0);
}

TEST(TransportCcServer, ArrivalOrders)
{
	struct Arrival
	{
		uint16_t seq;
		uint64_t afterMs;
	};

	struct Expected
	{
		uint16_t seq;
		bool received;
		// From the first arrival; ignored when not received.
		int64_t atMs;
	};

	struct Case
	{
		const char* name;
		std::vector<Arrival> arrivals;
		std::vector<Expected> expected;
		double loss;
	};

	// clang-format off
	const Case cases[] = {
		{ "in order", { { 1, 0 }, { 2, 10 }, { 3, 10 } },
		  { { 1, true, 0 }, { 2, true, 10 }, { 3, true, 20 } }, 0.0 },
		{ "a loss", { { 1, 0 }, { 3, 20 } },
		  { { 1, true, 0 }, { 2, false, 0 }, { 3, true, 20 } }, 1.0 / 3 },
		{ "a duplicate keeps the first arrival", { { 1, 0 }, { 2, 10 }, { 2, 5 }, { 3, 5 } },
		  { { 1, true, 0 }, { 2, true, 10 }, { 3, true, 20 } }, 0.0 },
		{ "reordered packets are reported in sequence order", { { 1, 0 }, { 3, 10 }, { 2, 10 }, { 4, 10 } },
		  { { 1, true, 0 }, { 2, true, 20 }, { 3, true, 10 }, { 4, true, 30 } }, 0.0 },
		{ "across the wrap", { { 65534, 0 }, { 65535, 1 }, { 1, 1 } },
		  { { 65534, true, 0 }, { 65535, true, 1 }, { 0, false, 0 }, { 1, true, 2 } }, 1.0 / 4 },
		{ "a reordered start moves the base back", { { 5, 0 }, { 4, 3 }, { 6, 3 } },
		  { { 4, true, 3 }, { 5, true, 0 }, { 6, true, 6 } }, 0.0 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		ManualShared shared(1000000u);
		CongestionTest::RecordingListener listener(&shared);
		TransportCongestionControlServer server(
		  &listener, &shared, BweType::TRANSPORT_CC, MaxRtcpPacketLen);

		server.TransportConnected();

		const auto t0 = static_cast<int64_t>(shared.GetTimeMs());

		for (const auto& arrival : c.arrivals)
		{
			shared.AdvanceTimeMs(arrival.afterMs);

			const CcPacket packet(MediaSsrc, arrival.seq, std::nullopt);

			server.IncomingPacket(shared.GetTimeMs(), packet.get());
		}

		shared.AdvanceTimeMs(100u - (shared.GetTimeMs() - static_cast<uint64_t>(t0)));

		ASSERT_EQ(listener.feedbacks.size(), 1u) << c.name;

		const auto& results = listener.feedbacks[0].results;

		ASSERT_EQ(results.size(), c.expected.size()) << c.name;

		for (size_t i = 0u; i < results.size(); ++i)
		{
			EXPECT_EQ(results[i].sequenceNumber, c.expected[i].seq) << c.name << ", " << i;
			EXPECT_EQ(results[i].received, c.expected[i].received) << c.name << ", " << i;

			if (c.expected[i].received)
			{
				EXPECT_EQ(results[i].receivedAtMs, t0 + c.expected[i].atMs) << c.name << ", " << i;
			}
		}

		EXPECT_DOUBLE_EQ(server.GetPacketLoss(), c.loss) << c.name;
	}
}

TEST(TransportCcServer, NothingWhileIdleOrDisconnected)
{
	Rig rig;

	// Not connected: no timer, no feedback.
	rig.Receive(1);
	rig.shared.AdvanceTimeMs(1000u);
	EXPECT_TRUE(rig.listener.feedbacks.empty());
	EXPECT_EQ(rig.shared.GetActiveTimerCount(), 0u);

	rig.server.TransportConnected();

	// Connected and nothing received since: the pending arrival is reported once, then nothing.
	rig.shared.AdvanceTimeMs(1000u);
	EXPECT_EQ(rig.listener.feedbacks.size(), 1u);

	// Packets without the extension are not recorded.
	rig.ReceiveWithout();
	rig.shared.AdvanceTimeMs(1000u);
	EXPECT_EQ(rig.listener.feedbacks.size(), 1u);

	rig.Receive(2);
	rig.server.TransportDisconnected();
	rig.shared.AdvanceTimeMs(1000u);
	EXPECT_EQ(rig.listener.feedbacks.size(), 1u);

	// Reconnected, the count goes on.
	rig.server.TransportConnected();
	rig.shared.AdvanceTimeMs(100u);
	ASSERT_EQ(rig.listener.feedbacks.size(), 2u);
	EXPECT_EQ(rig.listener.feedbacks[1].feedbackPacketCount, 1u);
	EXPECT_EQ(rig.listener.feedbacks[1].baseSequenceNumber, 2u);
}

TEST(TransportCcServer, ResumesAtOnceAfterALongGap)
{
	struct Case
	{
		const char* name;
		// The gap comes within one feedback interval, or between two.
		bool sameInterval;
	};

	const Case cases[] = { { "gap between feedbacks", false }, { "gap within one feedback", true } };

	for (const auto& c : cases)
	{
		ManualShared shared(1000000u);
		CongestionTest::RecordingListener listener(&shared);
		TransportCongestionControlServer server(
		  &listener, &shared, BweType::TRANSPORT_CC, MaxRtcpPacketLen);
		const auto receive = [&](uint16_t seq)
		{
			const CcPacket packet(MediaSsrc, seq, std::nullopt);

			server.IncomingPacket(shared.GetTimeMs(), packet.get());
		};

		server.TransportConnected();

		for (uint16_t seq = 1u; seq <= 50u; ++seq)
		{
			receive(seq);
			shared.AdvanceTimeMs(1u);
		}

		if (!c.sameInterval)
		{
			shared.AdvanceTimeMs(8000u);
		}

		// 10000 sequence numbers later (an outage at more than 1000 packets a second).
		for (uint16_t seq = 10051u; seq <= 10100u; ++seq)
		{
			receive(seq);
			shared.AdvanceTimeMs(1u);
		}

		shared.AdvanceTimeMs(100u);

		// Every received packet reported received, exactly once, and nothing reported lost.
		std::map<uint16_t, size_t> received;

		for (const auto& feedback : listener.feedbacks)
		{
			for (const auto& result : feedback.results)
			{
				EXPECT_TRUE(result.received) << c.name << ", seq " << result.sequenceNumber;
				++received[result.sequenceNumber];
			}
		}

		EXPECT_EQ(received.size(), 100u) << c.name;

		for (const auto& [seq, times] : received)
		{
			EXPECT_EQ(times, 1u) << c.name << ", seq " << seq;
		}

		// Feedback resumed at the first timer run after the gap.
		ASSERT_GE(listener.feedbacks.size(), 2u) << c.name;
		EXPECT_EQ(listener.feedbacks.back().results.back().sequenceNumber, 10100u) << c.name;
		EXPECT_EQ(server.GetPacketLoss(), 0.0) << c.name;
	}
}

TEST(TransportCcServer, ALatePacketLongAfterTheOthers)
{
	Rig rig;

	rig.server.TransportConnected();

	rig.Receive(5);
	rig.shared.AdvanceTimeMs(100u);
	ASSERT_EQ(rig.listener.feedbacks.size(), 1u);

	// Packet 4 shows up 9 s later (more than the 8.19 s a feedback delta can span); 5 is still
	// held, and a new packet follows.
	rig.shared.AdvanceTimeMs(9000u);
	rig.Receive(4);
	rig.Receive(6);
	rig.shared.AdvanceTimeMs(100u);

	const auto statuses = rig.Statuses();

	ASSERT_TRUE(statuses.count(4u));
	ASSERT_TRUE(statuses.count(6u));
	EXPECT_EQ(statuses.at(4u), std::vector<bool>{ true });
	EXPECT_EQ(statuses.at(6u).back(), true);

	for (const auto& [seq, received] : statuses)
	{
		for (const bool r : received)
		{
			EXPECT_TRUE(r) << "seq " << seq;
		}
	}
}

TEST(TransportCcServer, SizeAndStatusCountLimits)
{
	struct Case
	{
		const char* name;
		uint16_t count;
		// Sequence-number step: 1 fills bytes, 8192 fills statuses (8191 lost between).
		uint16_t step;
		// The arrival time advances every `msEvery` packets (0: never).
		uint16_t msEvery;
	};

	const Case cases[] = {
		{ "many packets exceed 1292 bytes", 3000u, 1u, 0u },
		{ "large deltas exceed 1292 bytes", 1000u, 1u, 1u },
		{ "gaps exceed the status count", 20u, 8192u, 0u },
		{ "gaps just fill the status count", 20u, 8190u, 0u },
	};

	for (const auto& c : cases)
	{
		ManualShared shared(1000000u);
		CongestionTest::RecordingListener listener(&shared);
		TransportCongestionControlServer server(
		  &listener, &shared, BweType::TRANSPORT_CC, MaxRtcpPacketLen);
		// By unwrapped sequence number: the gap cases wrap the 16-bit space.
		std::set<int64_t> sent;
		int64_t seq{ 100 };

		server.TransportConnected();

		for (uint16_t i = 0u; i < c.count; ++i)
		{
			const CcPacket packet(MediaSsrc, static_cast<uint16_t>(seq), std::nullopt);

			server.IncomingPacket(shared.GetTimeMs(), packet.get());
			sent.insert(seq);
			seq += c.step;

			// Large deltas: 70 ms and 1 ms alternately would exceed a small delta.
			if (c.msEvery != 0u && i % c.msEvery == 0u)
			{
				shared.SetTimeMs(shared.GetTimeMs() + ((i % 2u) ? 70u : 0u));
			}
		}

		shared.AdvanceTimeMs(100u);

		ASSERT_GE(listener.feedbacks.size(), 2u) << c.name;

		Utils::UnwrappedSequenceNumber<uint16_t> unwrapper;
		std::map<int64_t, size_t> received;
		uint8_t expectedCount{ 0u };

		unwrapper.Unwrap(100u);

		for (const auto& feedback : listener.feedbacks)
		{
			EXPECT_LE(feedback.size, MaxRtcpPacketLen) << c.name;
			EXPECT_EQ(feedback.results.size(), feedback.packetStatusCount) << c.name;
			EXPECT_EQ(feedback.feedbackPacketCount, expectedCount++) << c.name;

			for (const auto& result : feedback.results)
			{
				const int64_t unwrapped = unwrapper.Unwrap(result.sequenceNumber);

				if (result.received)
				{
					++received[unwrapped];
				}
				else
				{
					EXPECT_FALSE(sent.count(unwrapped)) << c.name << ", seq " << unwrapped;
				}
			}
		}

		EXPECT_EQ(received.size(), sent.size()) << c.name;

		for (const auto& [s, times] : received)
		{
			EXPECT_TRUE(sent.count(s)) << c.name << ", seq " << s;
			EXPECT_EQ(times, 1u) << c.name << ", seq " << s;
		}
	}
}

TEST(TransportCcServer, LimitationRembs)
{
	Rig rig;

	rig.server.TransportConnected();
	rig.server.SetMaxIncomingBitrate(300000u);

	// Announced with the next packet, then at most every 1500 ms.
	EXPECT_TRUE(rig.listener.rembs.empty());

	uint16_t seq{ 1u };

	for (int i = 0; i < 40; ++i)
	{
		rig.Receive(seq++);
		rig.shared.AdvanceTimeMs(100u);
	}

	ASSERT_EQ(rig.listener.rembs.size(), 3u);

	for (const auto& remb : rig.listener.rembs)
	{
		EXPECT_EQ(remb.bitrate, 300000u);
		EXPECT_TRUE(remb.ssrcs.empty());
		EXPECT_EQ(remb.senderSsrc, 0u);
		EXPECT_EQ(remb.mediaSsrc, 0u);
	}

	EXPECT_EQ(rig.listener.rembs[1].atMs - rig.listener.rembs[0].atMs, 1600u);

	// Lifted: a REMB of 0 at once, then three more on packets at least 1500 ms apart.
	rig.listener.rembs.clear();
	rig.server.SetMaxIncomingBitrate(0u);
	ASSERT_EQ(rig.listener.rembs.size(), 1u);

	for (int i = 0; i < 100; ++i)
	{
		rig.Receive(seq++);
		rig.shared.AdvanceTimeMs(100u);
	}

	ASSERT_EQ(rig.listener.rembs.size(), 4u);

	for (size_t i = 0u; i < 4u; ++i)
	{
		EXPECT_EQ(rig.listener.rembs[i].bitrate, 0u);

		if (i > 0u)
		{
			EXPECT_GT(rig.listener.rembs[i].atMs - rig.listener.rembs[i - 1].atMs, 1500u);
		}
	}
}

TEST(TransportCcServer, LossAverageWeighsNewerFeedbacksMore)
{
	Rig rig;

	rig.server.TransportConnected();

	// Feedback 1: no loss. Feedback 2: 1 of 2 lost (seq 3 missing, 4 received).
	rig.Receive(1);
	rig.Receive(2);
	rig.shared.AdvanceTimeMs(100u);
	rig.Receive(4);
	rig.shared.AdvanceTimeMs(100u);

	EXPECT_DOUBLE_EQ(rig.server.GetPacketLoss(), (1 * 0.0 + 2 * 0.5) / 3);

	// 25 more lossless feedbacks: only the last 24 count.
	uint16_t seq{ 5u };

	for (int i = 0; i < 25; ++i)
	{
		rig.Receive(seq++);
		rig.shared.AdvanceTimeMs(100u);
	}

	EXPECT_DOUBLE_EQ(rig.server.GetPacketLoss(), 0.0);
}

TEST(TransportCongestionControlServer, ArrivalsStayBoundedUnderHostileNumbering)
{
	ManualShared shared(1000000u);
	CongestionTest::RecordingListener listener(&shared);
	TransportCongestionControlServer server(
	  &listener, &shared, BweType::TRANSPORT_CC, MaxRtcpPacketLen);

	server.TransportConnected();

	// Descending numbers: each one becomes the next feedback's start, so the history rule
	// prunes nothing.
	uint16_t seq{ 0u };

	for (int i = 0; i < 40000; ++i)
	{
		const CcPacket packet(MediaSsrc, seq--, std::nullopt);

		server.IncomingPacket(shared.GetTimeMs(), packet.get());

		if (i % 1000 == 0)
		{
			shared.AdvanceTimeMs(100u);
		}
	}

	EXPECT_LE(server.GetArrivalCount(), TransportCongestionControlServer::MaxArrivalEntries);
	EXPECT_FALSE(listener.feedbacks.empty());
}
