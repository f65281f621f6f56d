#include "RTC/RTP/KeyFrameRequestManager.hpp"
#include "RTC/RTP/NackGenerator.hpp"
#include "test/RTC/RTP/LoopShared.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <vector>

namespace
{
	// The generator and the key-frame manager on the real loop: each runs its timers until it
	// has nothing left to do, and the loop then runs dry.
	class NackGeneratorLoopTest : public LoopFixture,
	                              public RTC::NackGenerator::Listener,
	                              public RTC::KeyFrameRequestManager::Listener
	{
	 protected:
		void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override
		{
			this->nackTimesMs.push_back(NowMs());
			this->nackedSeqs.insert(this->nackedSeqs.end(), seqNumbers.begin(), seqNumbers.end());
		}

		void OnNackGeneratorKeyFrameRequired() override
		{
		}

		void OnKeyFrameNeeded(RTC::KeyFrameRequestManager* /*manager*/, uint32_t /*ssrc*/) override
		{
			this->keyFrameTimesMs.push_back(NowMs());
		}

		LoopShared shared;
		std::vector<uint64_t> nackTimesMs;
		std::vector<uint16_t> nackedSeqs;
		std::vector<uint64_t> keyFrameTimesMs;
	};
} // namespace

TEST_F(NackGeneratorLoopTest, RetriesUntilTheLimitOnRealTimers)
{
	RTC::NackGenerator generator(this, &this->shared, 0u);

	generator.UpdateRtt(20u);

	for (uint16_t seq : { 1, 2, 4 })
	{
		TestRtpPacket packet(1u, 96u, seq, seq);

		generator.ReceivePacket(packet.get(), false);
	}

	RunLoop();

	// Once at once and then on the timer until the tenth request drops the entry.
	EXPECT_EQ(this->nackedSeqs, std::vector<uint16_t>(10u, 3u));
	EXPECT_EQ(generator.GetNackListLength(), 0u);

	// Never two requests within the round-trip time.
	for (size_t i = 1; i < this->nackTimesMs.size(); ++i)
	{
		EXPECT_GE(this->nackTimesMs[i] - this->nackTimesMs[i - 1], 20u);
	}
}

TEST_F(NackGeneratorLoopTest, KeyFrameRequestRetriesOnceOnRealTimers)
{
	RTC::KeyFrameRequestManager manager(this, &this->shared, 0u);

	manager.KeyFrameNeeded(1234u);
	RunLoop();

	// At once and once more when no key frame came; then the request is dropped.
	EXPECT_EQ(this->keyFrameTimesMs.size(), 2u);
}
