#include "RTC/congestion/PacketSentCallback.hpp"
#include "RTC/congestion/TransportCongestionControlClient.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/webrtc/SharedClockSource.hpp"
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
	using RTC::PacketSentCallback;
	using RTC::TransportCongestionControlClient;

	class NullListener : public TransportCongestionControlClient::Listener
	{
	 public:
		void OnTransportCongestionControlClientBitrates(
		  TransportCongestionControlClient* /*client*/,
		  const TransportCongestionControlClient::Bitrates& /*bitrates*/) override
		{
		}
		void OnTransportCongestionControlClientSendRtpPacket(
		  TransportCongestionControlClient* /*client*/,
		  RTC::RTP::Packet* /*packet*/,
		  const webrtc::PacedPacketInfo& /*pacingInfo*/) override
		{
		}
	};

	class PacketSentCallbackTest : public ::testing::Test
	{
	 protected:
		void SetUp() override
		{
			this->client->TransportConnected();
			this->record.transport_seq = 1u;
			this->record.ssrc          = 1111u;
			this->record.length        = 1200u;
		}

		ManualShared shared{ 1000000u };
		SharedClockSource clockSource{ &shared };
		NullListener listener;
		std::shared_ptr<TransportCongestionControlClient> client{
			std::make_shared<TransportCongestionControlClient>(
			  &listener, &shared, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u)
		};
		webrtc::PacketSendRecord record;
	};
} // namespace

// A released callback is the next one handed out; told its outcome (sent or not) it goes back.
TEST_F(PacketSentCallbackTest, ReleasedCallbacksAreReused)
{
	// Whatever earlier tests of this thread left in the pool.
	const size_t pooled = PacketSentCallback::GetPooledCount();

	for (const bool sent : { true, false })
	{
		SCOPED_TRACE(sent);

		this->client->InsertPacket(this->record);

		const auto* first = PacketSentCallback::Create(this->client, &this->shared, this->record);

		::SendCallback::Done(first, sent);
		EXPECT_EQ(PacketSentCallback::GetPooledCount(), pooled + 1u);

		++this->record.transport_seq;

		const auto* second = PacketSentCallback::Create(this->client, &this->shared, this->record);

		EXPECT_EQ(second, first);
		EXPECT_EQ(PacketSentCallback::GetPooledCount(), pooled);

		// Released without a call, as a socket closed before sending does.
		::SendCallback::Release(second);
		EXPECT_EQ(PacketSentCallback::GetPooledCount(), pooled + 1u);
	}
}

// A callback in flight never keeps the client alive; called after the client is gone, it does
// nothing.
TEST_F(PacketSentCallbackTest, CallbacksOutliveTheClient)
{
	const auto* cb = PacketSentCallback::Create(this->client, &this->shared, this->record);
	const std::weak_ptr<TransportCongestionControlClient> weak = this->client;

	this->client.reset();
	EXPECT_TRUE(weak.expired());

	::SendCallback::Done(cb, true);
}

// More callbacks in flight at once than the pool keeps: the surplus is deleted on release.
TEST_F(PacketSentCallbackTest, PoolIsBounded)
{
	std::vector<const ::SendCallback*> inFlight;

	for (size_t idx = 0u; idx < PacketSentCallback::MaxPooled + 10u; ++idx)
	{
		inFlight.push_back(PacketSentCallback::Create(this->client, &this->shared, this->record));
	}

	EXPECT_EQ(PacketSentCallback::GetPooledCount(), 0u);

	for (const auto* cb : inFlight)
	{
		::SendCallback::Done(cb, false);
	}

	EXPECT_EQ(PacketSentCallback::GetPooledCount(), PacketSentCallback::MaxPooled);
}
