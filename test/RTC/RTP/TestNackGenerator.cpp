#include "RTC/RTP/NackGenerator.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include <gtest/gtest.h>
#include <vector>

namespace
{
	class NackGeneratorTest : public ::testing::Test, public RTC::NackGenerator::Listener
	{
	 protected:
		struct Nack
		{
			uint64_t atMs;
			std::vector<uint16_t> seqs;

			bool operator==(const Nack& other) const = default;
		};

		void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override
		{
			this->nacks.push_back({ this->shared.GetTimeMs() - this->startMs, seqNumbers });
		}

		void OnNackGeneratorKeyFrameRequired() override
		{
			this->keyFrameRequests++;
		}

		bool Receive(
		  RTC::NackGenerator& generator, uint16_t seq, bool keyFrame = false, bool isRecovered = false)
		{
			TestRtpPacket packet(1234u, 96u, seq, seq * 3000u);

			if (keyFrame)
			{
				packet.SetHandler(true);
			}

			return generator.ReceivePacket(packet.get(), isRecovered);
		}

		std::vector<uint16_t> NackedSeqs() const
		{
			std::vector<uint16_t> all;

			for (const auto& nack : this->nacks)
			{
				all.insert(all.end(), nack.seqs.begin(), nack.seqs.end());
			}

			return all;
		}

		ManualShared shared;
		uint64_t startMs{ shared.GetTimeMs() };
		std::vector<Nack> nacks;
		size_t keyFrameRequests{ 0u };
	};

	struct SequenceCase
	{
		const char* name;
		std::vector<uint16_t> seqs;
		std::vector<uint16_t> expectedNacked;
	};
} // namespace

TEST_F(NackGeneratorTest, ImmediateNacksForSequences)
{
	const std::vector<SequenceCase> cases = {
		{ "in order", { 1, 2, 3, 4, 5 }, {} },
		{ "one missing", { 1, 2, 4 }, { 3 } },
		{ "contiguous wrap", { 65534, 65535, 0, 1 }, {} },
		{ "missing across the wrap", { 65534, 0 }, { 65535 } },
		{ "two gaps", { 100, 102, 103, 104, 106 }, { 101, 105 } },
		{ "gap across the wrap", { 65533, 1 }, { 65534, 65535, 0 } },
		{ "reordered packet fills its gap", { 1, 3, 2, 4 }, { 2 } },
		{ "old packet is ignored", { 10, 11, 5, 12 }, {} },
	};

	for (const auto& sequenceCase : cases)
	{
		RTC::NackGenerator generator(this, &this->shared, 0u);

		this->nacks.clear();

		for (auto seq : sequenceCase.seqs)
		{
			Receive(generator, seq);
		}

		EXPECT_EQ(NackedSeqs(), sequenceCase.expectedNacked) << sequenceCase.name;
	}
}

TEST_F(NackGeneratorTest, RetriesEveryRoundTripUpToTenTimes)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	Receive(generator, 1);
	Receive(generator, 2);
	Receive(generator, 4);

	// The 40 ms timer re-sends once 100 ms (default RTT) have passed since the last request:
	// first at 120 ms (the third tick), then every 120 ms.
	this->shared.AdvanceTimeMs(5000u);

	ASSERT_EQ(this->nacks.size(), 10u);
	EXPECT_EQ(this->nacks[0], (Nack{ 0u, { 3 } }));

	for (size_t i = 1; i < this->nacks.size(); ++i)
	{
		EXPECT_EQ(this->nacks[i], (Nack{ 120u * i, { 3 } }));
	}

	EXPECT_EQ(generator.GetNackListLength(), 0u);
	EXPECT_EQ(this->shared.GetActiveTimerCount(), 0u);
}

TEST_F(NackGeneratorTest, RttChangesTheRetryInterval)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	generator.UpdateRtt(30u);
	Receive(generator, 1);
	Receive(generator, 3);
	this->shared.AdvanceTimeMs(100u);

	// Each 40 ms tick is past the 30 ms RTT.
	EXPECT_EQ(this->nacks, (std::vector<Nack>{ { 0u, { 2 } }, { 40u, { 2 } }, { 80u, { 2 } } }));
}

TEST_F(NackGeneratorTest, LatePacketLeavesTheList)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	Receive(generator, 1);
	Receive(generator, 2);
	Receive(generator, 4);

	EXPECT_TRUE(Receive(generator, 3));
	EXPECT_FALSE(Receive(generator, 3));
	EXPECT_EQ(generator.GetNackListLength(), 0u);

	this->shared.AdvanceTimeMs(1000u);
	EXPECT_EQ(this->nacks.size(), 1u);
}

TEST_F(NackGeneratorTest, RecoveredPacketsNewerThanLastSeq)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	Receive(generator, 10);
	// 11 arrives by RTX before its original: recorded, and never requested later.
	EXPECT_TRUE(Receive(generator, 11, false, true));
	EXPECT_FALSE(Receive(generator, 11, false, true));
	EXPECT_TRUE(this->nacks.empty());

	Receive(generator, 13);
	EXPECT_EQ(NackedSeqs(), (std::vector<uint16_t>{ 12 }));
}

TEST_F(NackGeneratorTest, RecoveredSequenceNumberIsNotNacked)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	Receive(generator, 10);
	// Recovered jump: 11..14 become missing, 15 is recorded as recovered.
	EXPECT_TRUE(Receive(generator, 15, false, true));
	EXPECT_EQ(NackedSeqs(), (std::vector<uint16_t>{ 11, 12, 13, 14 }));
	// A recovered packet inside the list leaves it.
	EXPECT_TRUE(Receive(generator, 12, false, true));
	EXPECT_EQ(generator.GetNackListLength(), 3u);
}

TEST_F(NackGeneratorTest, FullListAsksForKeyFrame)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	Receive(generator, 1);
	Receive(generator, 1100);

	EXPECT_EQ(this->keyFrameRequests, 1u);
	EXPECT_TRUE(this->nacks.empty());
	EXPECT_EQ(generator.GetNackListLength(), 0u);
}

TEST_F(NackGeneratorTest, FullListIsCutBackToTheLastKeyFrame)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	Receive(generator, 1);
	// 2..600 missing.
	Receive(generator, 601, /*keyFrame*/ true);
	ASSERT_EQ(generator.GetNackListLength(), 599u);

	// 602..1100 missing would overflow the list: the entries before the key frame go.
	Receive(generator, 1101);

	EXPECT_EQ(this->keyFrameRequests, 0u);
	EXPECT_EQ(generator.GetNackListLength(), 499u);
}

TEST_F(NackGeneratorTest, SendDelayHoldsRequests)
{
	RTC::NackGenerator generator(this, &this->shared, 50u);

	Receive(generator, 1);
	Receive(generator, 3);
	EXPECT_TRUE(this->nacks.empty());

	this->shared.AdvanceTimeMs(45u);
	Receive(generator, 4);
	EXPECT_TRUE(this->nacks.empty());

	// The 80 ms tick is the first one at which the entry is old enough.
	this->shared.AdvanceTimeMs(50u);
	EXPECT_EQ(this->nacks, (std::vector<Nack>{ { 80u, { 2 } } }));
}

TEST_F(NackGeneratorTest, ResetForgetsEverything)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	Receive(generator, 1);
	Receive(generator, 5);
	generator.Reset();

	// First packet again: no gap to 5.
	Receive(generator, 100);
	Receive(generator, 101);
	this->shared.AdvanceTimeMs(1000u);

	EXPECT_EQ(NackedSeqs(), (std::vector<uint16_t>{ 2, 3, 4 }));
	EXPECT_EQ(generator.GetNackListLength(), 0u);
}

TEST_F(NackGeneratorTest, NumbersRecoveredLongAgo)
{
	struct Case
	{
		const char* name;
		// Packets in order after the recovered one before the same number is lost again.
		uint32_t packetsBetween;
	};

	// 15 arrives by RTX; the stream then runs on without any other recovery until 15 comes
	// round again and is lost: it must be requested like any other lost packet.
	const std::vector<Case> cases = {
		{ "recovered one wrap earlier is requested again", 65536u },
		{ "recovered two wraps earlier is requested again", 2u * 65536u },
	};

	for (const auto& testCase : cases)
	{
		RTC::NackGenerator generator(this, &this->shared, 0u);

		Receive(generator, 14);
		Receive(generator, 15, false, true);

		for (uint32_t i = 1u; i < testCase.packetsBetween; ++i)
		{
			Receive(generator, static_cast<uint16_t>(15u + i));
		}

		this->nacks.clear();
		Receive(generator, 16);

		EXPECT_EQ(NackedSeqs(), (std::vector<uint16_t>{ 15 })) << testCase.name;
	}
}
