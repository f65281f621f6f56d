#include "RTC/RTP/RtpStreamRecv.hpp"
#include "test/RTC/RTP/LoopShared.hpp"
#include "test/RTC/RTP/RtpStreamTestHelpers.hpp"
#include "test/RTC/RTP/RtpTestPackets.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <vector>

namespace
{
	// A receive stream with its NACK generator and inactivity watchdog on the real loop.
	class RtpStreamRecvLoopTest : public LoopFixture, public RTC::RTP::RtpStreamRecv::Listener
	{
	 protected:
		void OnRtpStreamScore(
		  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t score, uint8_t /*previousScore*/) override
		{
			this->scores.push_back(score);
		}

		void OnRtpStreamSendRtcpPacket(
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* packet) override
		{
			this->sentRtcp.push_back(CaptureRtcp(packet, RTC::RTCP::Buffer));
		}

		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
		{
			return 0u;
		}

		LoopShared shared;
		std::vector<uint8_t> scores;
		std::vector<SentRtcp> sentRtcp;
	};
} // namespace

TEST_F(RtpStreamRecvLoopTest, NacksUntilTheLimitThenGoesInactive)
{
	RTC::RTP::RtpStreamRecv stream(
	  this, &this->shared, MakeStreamParams("video/VP8", 5555u, 90000u), 0u, true);

	for (uint16_t seq : { 10, 12 })
	{
		TestRtpPacket packet(5555u, 96u, seq, seq * 3000u);

		ASSERT_TRUE(stream.ReceivePacket(packet.get()));
	}

	// The NACK timer runs until 11 was asked for 10 times; the watchdog then finds no media and
	// the loop runs dry.
	RunLoop();

	ASSERT_EQ(this->sentRtcp.size(), 10u);

	for (const auto& nack : this->sentRtcp)
	{
		EXPECT_EQ(nack.packetType, 205u);
		EXPECT_EQ(nack.NackItems(), (std::vector<std::pair<uint16_t, uint16_t>>{ { 11, 0 } }));
	}

	EXPECT_EQ(stream.GetNackCount(), 10u);
	EXPECT_EQ(this->scores, std::vector<uint8_t>{ 0u });
	EXPECT_TRUE(stream.IsInactive());
}
