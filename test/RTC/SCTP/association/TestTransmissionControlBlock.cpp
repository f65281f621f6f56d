/*
 * Drives one endpoint's transmission control block with a hand-moved clock and hand-built peer
 * packets, and checks what it sends and when. Create() must come first in a test: it wires the
 * endpoint's send callback to a list of raw packets, which the helpers parse again for inspection.
 * Input arrives either as checksummed packets passed to ReceivePacket() or as messages to send,
 * and timers run when the shared clock is advanced. No peer answers by itself, so data stays
 * unacknowledged unless a test feeds a reply.
 */
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include <gtest/gtest.h>

namespace
{
	using namespace SctpTest;

	constexpr uint32_t LocalTag{ 0x11111111u };
	constexpr uint32_t PeerInitialTsn{ 5000u };

	// Holds the clock, the endpoint and the packets it has sent. Many tests clear the sent list
	// partway, so that indexes and counts start from a known point.
	class TcbTest : public ::testing::Test
	{
	 protected:
		void Create(
		  const SctpOptions& options = DefaultOptions(),
		  bool partialReliability    = true,
		  bool zeroChecksum          = false)
		{
			EndpointConfig config;

			config.options                   = options;
			// Interleaving is off, which is why the tests look for DATA and FORWARD-TSN chunks
			// rather than their interleaved forms.
			config.capabilities              = MakeCapabilities(false, partialReliability);
			config.capabilities.zeroChecksum = zeroChecksum;
			config.localVerificationTag      = LocalTag;
			config.remoteInitialTsn          = PeerInitialTsn;

			this->endpoint = std::make_unique<Endpoint>(
			  this->shared,
			  config,
			  [this](const uint8_t* data, size_t len) { this->sent.emplace_back(data, data + len); });
		}

		void TearDown() override
		{
			// The endpoint goes first, while the clock it was built on and the list its send
			// callback writes to still exist.
			this->endpoint.reset();
		}

		std::unique_ptr<Packet> Sent(size_t index) const
		{
			// at() throws when fewer packets were sent than the test expects, instead of reading
			// past the end.
			return std::unique_ptr<Packet>(
			  Packet::Parse(this->sent.at(index).data(), this->sent.at(index).size()));
		}

		std::vector<Chunk::ChunkType> ChunkTypes(size_t index) const
		{
			std::vector<Chunk::ChunkType> types;
			auto packet = Sent(index);

			for (const auto* chunk : *packet)
			{
				types.push_back(chunk->GetType());
			}

			return types;
		}

		std::vector<uint8_t> PeerPacket(const std::function<void(Packet&)>& build) const
		{
			std::vector<uint8_t> buffer(1200u);
			std::unique_ptr<Packet> packet(Packet::Factory(buffer.data(), buffer.size()));

			packet->SetVerificationTag(LocalTag);
			build(*packet);
			// The CRC covers the whole packet, so it is written only after build() has added its
			// chunks. Anything changed later would invalidate it.
			packet->WriteCRC32cChecksum();
			buffer.resize(packet->GetLength());

			return buffer;
		}

		void ReceiveData(uint32_t tsn)
		{
			const auto bytes = PeerPacket(
			  [tsn](Packet& packet)
			  {
				  const uint8_t payload[] = { 1, 2, 3, 4 };
				  auto* chunk             = packet.BuildChunkInPlace<DataChunk>();

				  chunk->SetTsn(tsn);
				  // With both the beginning and end flags set, the chunk is a complete message and
				  // needs no further fragments.
				  chunk->SetB(true);
				  chunk->SetE(true);
				  chunk->SetStreamId(1u);
				  chunk->SetUserDataPayload(payload, sizeof(payload));
				  chunk->Consolidate();
			  });

			this->endpoint->ReceivePacket(bytes.data(), bytes.size());
		}

		void ReceiveHeartbeatAck(const std::vector<uint8_t>& info)
		{
			const auto bytes = PeerPacket(
			  [&info](Packet& packet)
			  {
				  auto* chunk = packet.BuildChunkInPlace<HeartbeatAckChunk>();
				  auto* param = chunk->BuildParameterInPlace<HeartbeatInfoParameter>();

				  param->SetInfo(info.data(), static_cast<uint16_t>(info.size()));
				  // The parameter is finished before the chunk around it, whose length depends on
				  // it.
				  param->Consolidate();
				  chunk->Consolidate();
			  });

			this->endpoint->ReceivePacket(bytes.data(), bytes.size());
		}

		void SendMessages(size_t count, size_t length, const SendMessageOptions& options = {})
		{
			std::vector<RTC::SCTP::Message> messages;

			for (size_t i = 0; i < count; ++i)
			{
				messages.emplace_back(1u, 51u, std::vector<uint8_t>(length, 9u));
			}

			// All messages go in with one call, so the limits on a single send round apply to the
			// whole batch.
			this->endpoint->SendMessages(std::move(messages), options);
		}

		ManualShared shared;
		std::vector<std::vector<uint8_t>> sent;
		std::unique_ptr<Endpoint> endpoint;
	};
} // namespace

TEST_F(TcbTest, SendsAtMostMaxBurstPacketsWithTheDueSackInFront)
{
	Create();

	// The first DATA packet is acked at once, the second is left for a delayed SACK.
	ReceiveData(PeerInitialTsn);
	ReceiveData(PeerInitialTsn + 1u);
	ASSERT_EQ(this->sent.size(), 1u);
	// Drops the immediate SACK for the first packet, so index 0 below is the first packet of the
	// burst.
	this->sent.clear();

	SendMessages(100u, 1000u);

	// Four packets of at most 1191 bytes are 4764 bytes, well under the initial window of 11910,
	// so the burst limit is what stops the sending.
	ASSERT_EQ(this->sent.size(), 4u);
	EXPECT_EQ(ChunkTypes(0).front(), Chunk::ChunkType::SACK);
	EXPECT_EQ(ChunkTypes(1).front(), Chunk::ChunkType::DATA);
	EXPECT_EQ(Sent(0)->GetFirstChunkOfType<SackChunk>()->GetCumulativeTsnAck(), PeerInitialTsn + 1u);
}

TEST_F(TcbTest, SetsTheImmediateAckFlagOnlyUnderTheCwndLimit)
{
	Create();
	SendMessages(1u, 100u);

	// The initial window (11910 bytes) is not below 10 MTUs.
	ASSERT_EQ(this->sent.size(), 1u);
	// Ten times the 1191-byte MTU is exactly 11910, so this case sits on the boundary and the flag
	// needs a window strictly below it.
	EXPECT_FALSE(Sent(0)->GetFirstChunkOfType<DataChunk>()->GetI());

	// After T3 the window is one MTU: the retransmission asks for an immediate SACK.
	this->shared.AdvanceTimeMs(500u);

	ASSERT_EQ(this->sent.size(), 2u);
	EXPECT_TRUE(Sent(1)->GetFirstChunkOfType<DataChunk>()->GetI());
	EXPECT_EQ(this->endpoint->Tcb().GetRetransmissionQueue().GetCwnd(), 1191u);
}

TEST_F(TcbTest, DelayedSackLeavesWithinItsTimeout)
{
	auto options     = DefaultOptions();
	// Lets the RTO drop far enough after an RTT sample for half of it to be under 200 ms, as the
	// second part needs.
	options.minRtoMs = 100u;

	Create(options);

	ReceiveData(PeerInitialTsn);
	ReceiveData(PeerInitialTsn + 1u);
	ASSERT_EQ(this->sent.size(), 1u);

	this->shared.AdvanceTimeMs(199u);
	EXPECT_EQ(this->sent.size(), 1u);
	this->shared.AdvanceTimeMs(1u);
	ASSERT_EQ(this->sent.size(), 2u);
	EXPECT_EQ(ChunkTypes(1), (std::vector<Chunk::ChunkType>{ Chunk::ChunkType::SACK }));

	// With an RTT measured, half the RTO when that is shorter.
	this->endpoint->Tcb().ObserveRttMs(50u);

	const uint64_t halfRtoMs = this->endpoint->Tcb().GetRetransmissionTimeout().GetRtoMs() / 2u;

	// If this did not hold, the steps below would only test the 200 ms limit again.
	ASSERT_LT(halfRtoMs, 200u);

	this->sent.clear();
	ReceiveData(PeerInitialTsn + 2u);
	this->shared.AdvanceTimeMs(halfRtoMs - 1u);
	EXPECT_TRUE(this->sent.empty());
	this->shared.AdvanceTimeMs(1u);
	EXPECT_EQ(this->sent.size(), 1u);
}

TEST_F(TcbTest, SendsForwardTsnAtMostOncePerSmoothedRtt)
{
	Create();

	SendMessageOptions noRetransmission;

	// With no retransmissions allowed, the expiry of T3 abandons the message instead of resending
	// it.
	noRetransmission.maxRetransmissions = 0u;

	SendMessages(1u, 100u, noRetransmission);
	// T3 abandons the message: the retransmission round carries a FORWARD-TSN.
	this->shared.AdvanceTimeMs(500u);

	const auto countForwardTsns = [this]()
	{
		size_t count{ 0u };

		for (size_t i = 0; i < this->sent.size(); ++i)
		{
			count += Sent(i)->GetFirstChunkOfType<ForwardTsnChunk>() ? 1u : 0u;
		}

		return count;
	};

	ASSERT_EQ(countForwardTsns(), 1u);
	EXPECT_EQ(
	  Sent(this->sent.size() - 1u)->GetFirstChunkOfType<ForwardTsnChunk>()->GetNewCumulativeTsn(),
	  1000u);

	// Before min(srtt, 200 ms) has passed: none; then one again.
	this->shared.AdvanceTimeMs(199u);
	// A new message gives the endpoint a reason to send. The FORWARD-TSN is still due because no
	// SACK has confirmed the skipped TSN, so only the elapsed time decides: not at 199 ms, but at
	// 200 ms.
	SendMessages(1u, 100u);
	EXPECT_EQ(countForwardTsns(), 1u);
	this->shared.AdvanceTimeMs(1u);
	SendMessages(1u, 100u);
	EXPECT_EQ(countForwardTsns(), 2u);
}

TEST_F(TcbTest, WhileCookieEchoedEachCallSendsOnePacketStartingWithTheCookie)
{
	Create(DefaultOptions(), true, true);

	this->endpoint->Tcb().SetRemoteStateCookie({ 1, 2, 3, 4, 5, 6, 7, 8 });
	SendMessages(50u, 1000u);

	// Without the cookie this backlog would leave as a burst of several packets.
	ASSERT_EQ(this->sent.size(), 1u);

	const auto types = ChunkTypes(0);

	EXPECT_EQ(types.front(), Chunk::ChunkType::COOKIE_ECHO);
	EXPECT_EQ(types.back(), Chunk::ChunkType::DATA);
	// Checksummed even with zero checksum negotiated.
	EXPECT_TRUE(Sent(0)->ValidateCRC32cChecksum());
	// A zero field is what packets carry once zero checksum is in use, as the end of this test
	// shows.
	EXPECT_NE(Sent(0)->GetChecksum(), 0u);

	// T3 does nothing then; asking for a COOKIE-ACK too is refused.
	this->shared.AdvanceTimeMs(600u);
	EXPECT_EQ(this->sent.size(), 1u);
	EXPECT_THROW(
	  this->endpoint->Tcb().SendBufferedPackets(this->shared.GetTimeMs(), true), QuorvenalError);

	// Once established, packets carry a zero checksum.
	this->endpoint->Tcb().ClearRemoteStateCookie();
	this->shared.AdvanceTimeMs(1000u);
	ASSERT_GE(this->sent.size(), 2u);
	EXPECT_EQ(Sent(1)->GetChecksum(), 0u);
}

TEST_F(TcbTest, HeartbeatsAfterAnIdleIntervalAndPostponedByData)
{
	Create();

	// 30000 ms plus the RTO (500) after creation.
	this->shared.AdvanceTimeMs(30499u);
	EXPECT_TRUE(this->sent.empty());
	this->shared.AdvanceTimeMs(1u);
	ASSERT_EQ(this->sent.size(), 1u);
	EXPECT_EQ(ChunkTypes(0), (std::vector<Chunk::ChunkType>{ Chunk::ChunkType::HEARTBEAT_REQUEST }));

	// Sending data starts the interval again.
	this->sent.clear();
	this->shared.AdvanceTimeMs(20000u);
	SendMessages(1u, 10u);
	this->sent.clear();
	this->shared.AdvanceTimeMs(30499u);

	// The unacknowledged message may be retransmitted meanwhile, so the list need not be empty; it
	// just must not hold a heartbeat. Had the send at 20000 ms not restarted the interval, one
	// would have left 10500 ms later.
	for (size_t i = 0; i < this->sent.size(); ++i)
	{
		EXPECT_FALSE(Sent(i)->GetFirstChunkOfType<HeartbeatRequestChunk>());
	}
}

TEST_F(TcbTest, HeartbeatAcksFeedRttAndTheErrorCounter)
{
	Create();

	// Bound by reference, so each later check sees the current count.
	const auto& counter = this->endpoint->Tcb().GetRetransmissionErrorCounter();

	// One unanswered heartbeat counts an error.
	this->shared.AdvanceTimeMs(30500u + 500u);
	ASSERT_EQ(counter.GetCounter(), 1u);

	// Info of 4 bytes: "wrong length", counter unchanged.
	ReceiveHeartbeatAck({ 0, 0, 0, 1 });
	ASSERT_FALSE(this->endpoint->errors.empty());
	EXPECT_EQ(
	  this->endpoint->errors.back().second, "ignoring Heartbeat Info parameter with wrong length");
	EXPECT_EQ(counter.GetCounter(), 1u);

	// An echoed time of 0 clears the counter without an RTT sample.
	ReceiveHeartbeatAck({ 0, 0, 0, 0, 0, 0, 0, 0 });
	EXPECT_EQ(counter.GetCounter(), 0u);
	EXPECT_EQ(this->endpoint->Tcb().GetRetransmissionTimeout().GetRtoMs(), 500u);

	// The echoed send time gives the RTT.
	const uint64_t sentAt = this->shared.GetTimeMs() - 120u;
	std::vector<uint8_t> info(8u);

	Utils::Byte::Set8Bytes(info.data(), 0, sentAt);
	ReceiveHeartbeatAck(info);
	// The first sample becomes the smoothed RTT unchanged. Getting exactly 120 also shows that the
	// zero timestamp before it was not taken as a sample.
	EXPECT_EQ(this->endpoint->Tcb().GetRetransmissionTimeout().GetSrttMs(), 120u);
}

TEST_F(TcbTest, AnswersAHeartbeatWithItsParameters)
{
	Create();

	const auto bytes = PeerPacket(
	  [](Packet& packet)
	  {
		  auto* chunk = packet.BuildChunkInPlace<HeartbeatRequestChunk>();

		  for (const uint8_t value : { 1u, 2u })
		  {
			  auto* param          = chunk->BuildParameterInPlace<HeartbeatInfoParameter>();
			  // Three bytes of info plus the 4-byte header make 7, so each parameter needs a byte
			  // of padding before the next one can be found.
			  const uint8_t info[] = { value, value, value };

			  param->SetInfo(info, sizeof(info));
			  param->Consolidate();
		  }

		  chunk->Consolidate();
	  });

	this->endpoint->ReceivePacket(bytes.data(), bytes.size());

	ASSERT_EQ(this->sent.size(), 1u);

	// The packet is kept in a variable because the chunk pointer taken from it is used in several
	// statements below.
	const auto answer = Sent(0);
	const auto* ack   = answer->GetFirstChunkOfType<HeartbeatAckChunk>();

	ASSERT_TRUE(ack);
	ASSERT_EQ(ack->GetParametersCount(), 2u);
	EXPECT_EQ(static_cast<const HeartbeatInfoParameter*>(ack->GetParameterAt(1))->GetInfo()[0], 2u);
}

TEST_F(TcbTest, TheEleventhUnansweredHeartbeatClosesTheAssociation)
{
	Create();

	// A heartbeat every 30500 ms, each timing out 500 ms later: ten errors are tolerated.
	this->shared.AdvanceTimeMs(10u * 30500u + 500u);

	ASSERT_TRUE(this->endpoint->HasTcb());
	EXPECT_EQ(this->endpoint->Tcb().GetRetransmissionErrorCounter().GetCounter(), 10u);

	// Moves to 336000 ms: the eleventh heartbeat left at 335500 ms and now times out, one error
	// beyond the limit.
	this->shared.AdvanceTimeMs(30500u);

	// The control block is gone at this point, so the reason is read from the endpoint and Tcb()
	// must not be used.
	EXPECT_FALSE(this->endpoint->HasTcb());
	EXPECT_EQ(this->endpoint->closedKind, Types::ErrorKind::TOO_MANY_RETRIES);
}
