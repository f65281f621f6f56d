// SCTP on a plain transport between the worker program and libusrsctp, an independent SCTP stack
// that the test runs over a loopback UDP socket of its own: data producers and consumers of the
// plain transport exchange messages with it, streams reset both ways, and a slow receiver makes
// the data consumer's buffered amount rise and fall.
#include "test/RTC/SctpHostFixture.hpp"
#include "test/RTC/transports/PlainBodies.hpp"
#include "test/RTC/transports/UsrsctpUdpPeer.hpp"
#include <gtest/gtest.h>

namespace
{
	class PlainTransportSctpTest : public SctpHostFixture
	{
	 protected:
		void SetUp() override
		{
			StartWorker({ "--logLevel=debug", "--logTags=sctp", "--logTags=message" });
			ExpectAccepted(CreateRouter("r"));
			Road::TransportOptionsSpec direct;

			direct.maxSendMessageSize    = 262144u;
			direct.maxReceiveMessageSize = 262144u;

			ExpectAccepted(CreateDirectTransport("r", "d", direct));
		}

		// A plain transport with SCTP; its local port.
		uint16_t CreateSctpPlain(
		  const std::string& transportId, bool comedia, const TestBodies::SctpTransportSpec& sctp = {})
		{
			PlainHost::PlainSpec spec;

			spec.comedia = comedia;
			spec.sctp    = sctp;

			const auto reply = Request(
			  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
			  "r",
			  Body::Router_CreatePlainTransportRequest,
			  [transportId, spec](flatbuffers::FlatBufferBuilder& builder)
			  { return PlainHost::BuildCreatePlain(builder, transportId, spec).Union(); });

			if (!reply || !reply->Response() || !reply->Response()->accepted())
			{
				ADD_FAILURE() << "plain transport not created";

				return 0u;
			}

			return reply->Response()->body_as_PlainTransport_DumpResponse()->tuple()->local_port();
		}

		void ConnectPlain(const std::string& transportId, uint16_t port)
		{
			PlainHost::ConnectSpec spec;

			spec.port = port;

			ExpectAccepted(Request(
			  Method::PLAINTRANSPORT_CONNECT,
			  transportId,
			  Body::PlainTransport_ConnectRequest,
			  [spec](flatbuffers::FlatBufferBuilder& builder)
			  { return PlainHost::BuildConnectPlain(builder, spec).Union(); }));
		}

		// The messages that the direct data consumer handed to the host so far.
		std::vector<DataMessage> HostMessages(const std::string& dataConsumerId)
		{
			Collect();

			return DataMessages(this->collected)[dataConsumerId];
		}

		std::optional<Message>
		SendOnDataConsumer(const std::string& dataConsumerId, const std::vector<uint8_t>& data)
		{
			return Request(
			  Method::DATACONSUMER_SEND,
			  dataConsumerId,
			  Body::DataConsumer_SendRequest,
			  [data](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::DataConsumer::CreateSendRequestDirect(builder, 53u, &data).Union(); });
		}

		uint32_t BufferedAmount(const std::string& dataConsumerId)
		{
			const auto reply = Request(Method::DATACONSUMER_GET_BUFFERED_AMOUNT, dataConsumerId);

			if (!reply || !reply->Response() || !reply->Response()->accepted())
			{
				ADD_FAILURE() << "no buffered amount";

				return 0u;
			}

			return reply->Response()->body_as_DataConsumer_GetBufferedAmountResponse()->buffered_amount();
		}

		static std::vector<uint8_t> Payload(size_t size, uint8_t seed)
		{
			std::vector<uint8_t> payload(size);

			for (size_t i{ 0u }; i < size; ++i)
			{
				payload[i] = static_cast<uint8_t>(seed + i * 13u);
			}

			return payload;
		}
	};
} // namespace

// The peer initiates: in comedia mode its INIT gives the transport its tuple.
TEST_F(PlainTransportSctpTest, UsrsctpPeerExchangesMessagesAndResetsStreams)
{
	UsrsctpUdpPeer peer;
	const uint16_t plainPort = CreateSctpPlain("p", /*comedia*/ true);

	ASSERT_NE(plainPort, 0u);

	// Peer to host: stream 1 into an SCTP data producer, out of a direct data consumer.
	ExpectAccepted(ProduceData("p", "dp", SctpChannel(1u)));
	ExpectAccepted(ConsumeData("d", "dd", "dp", { Direct }));
	// Host to peer: a direct data producer into an unordered, partially reliable SCTP data
	// consumer on stream 2.
	ExpectAccepted(ProduceData("d", "hp", { Direct }));
	ExpectAccepted(ConsumeData("p", "pc", "hp", SctpChannel(2u, false, 3u)));

	peer.SetRemotePort(plainPort);
	peer.Connect();

	ASSERT_TRUE(WaitFor([&peer]() { return peer.HasEvent("up"); })) << this->host->Stdout();
	ASSERT_TRUE(WaitForSctpState("p", SctpState::CONNECTED));
	ExpectConnectedOnce(SctpStates("p"));
	EXPECT_EQ(Notifications(this->collected, Event::PLAINTRANSPORT_TUPLE, "p").size(), 1u);

	// Sizes from 1 byte to several packets.
	const std::vector<size_t> sizes = { 1u, 100u, 1200u, 5000u, 65536u, 200000u };

	for (size_t i{ 0u }; i < sizes.size(); ++i)
	{
		ASSERT_TRUE(peer.Send(1u, 53u, Payload(sizes[i], static_cast<uint8_t>(i))));
	}

	ASSERT_TRUE(WaitFor([&]() { return HostMessages("dd").size() >= sizes.size(); }));

	const auto atHost = HostMessages("dd");

	ASSERT_EQ(atHost.size(), sizes.size());

	for (size_t i{ 0u }; i < sizes.size(); ++i)
	{
		EXPECT_EQ(atHost[i], (DataMessage{ 53u, Payload(sizes[i], static_cast<uint8_t>(i)) })) << i;
	}

	// Only pipe transports carry a subchannels header: here a payload that begins like one is
	// the message itself. A message of a stream without data producer is dropped.
	const std::vector<uint8_t> lookalike = { 0xA5, 0xF0, 0x9C, 0xB3, 0xD6, 0xE1, 0xF2, 0x8C, 0x00, 0x01, 0x00, 0x07, 0x42 };

	ASSERT_TRUE(peer.Send(9u, 51u, Payload(10u, 9u)));
	ASSERT_TRUE(peer.Send(1u, 51u, lookalike));
	ASSERT_TRUE(WaitFor([&]() { return HostMessages("dd").size() > sizes.size(); }));
	EXPECT_EQ(HostMessages("dd").back(), (DataMessage{ 51u, lookalike }));
	EXPECT_EQ(Count(this->host->Stderr(), "no suitable DataProducer for received SCTP message [streamId:9]"), 1u);

	for (uint8_t i{ 0u }; i < 20u; ++i)
	{
		SendData("hp", { Payload(1000u + i, i), 51u });
	}

	ASSERT_TRUE(WaitFor([&peer]() { return peer.MessageCount() >= 20u; }));

	for (const auto& message : peer.Messages())
	{
		EXPECT_EQ(message.streamId, 2u);
		EXPECT_EQ(message.ppid, 51u);
	}

	// The peer resets its stream of a data producer: the worker keeps the data producer and
	// resets nothing of its own.
	ASSERT_TRUE(peer.ResetOutgoingStream(1u));
	ASSERT_TRUE(WaitFor([&peer]() { return peer.HasEvent("outgoing reset 1"); }));
	EXPECT_FALSE(peer.HasEvent("incoming reset 1"));
	ExpectAccepted(Request(Method::DATAPRODUCER_DUMP, "dp"));

	// Closing the data consumer resets its stream.
	ExpectAccepted(CloseDataConsumer("p", "pc"));
	EXPECT_TRUE(WaitFor([&peer]() { return peer.HasEvent("incoming reset 2"); }));

	// The peer goes away: the association closes.
	peer.Close();
	EXPECT_TRUE(WaitForSctpState("p", SctpState::CLOSED));

	const auto dump = DumpBase("p");

	ASSERT_NE(dump.base, nullptr);
	EXPECT_EQ(dump.base->sctp_state(), SctpState::CLOSED);
	// The peer's abort is what it reported: not a warning.
	EXPECT_EQ(Count(this->host->Stderr(), "SCTP association closed"), 0u);
}

// The worker initiates once it is connected and has a data channel; the peer then stops reading,
// and the data consumer's buffered amount rises until the send buffer is full and falls again
// when the peer reads.
TEST_F(PlainTransportSctpTest, SlowReceiverRaisesAndLowersTheBufferedAmount)
{
	UsrsctpUdpPeer peer(/*receiveBuffer*/ 65536);
	TestBodies::SctpTransportSpec sctp;

	sctp.sendBufferSize          = 300000u;
	sctp.perStreamSendQueueLimit = 300000u;

	const uint16_t plainPort = CreateSctpPlain("p", /*comedia*/ false, sctp);

	ASSERT_NE(plainPort, 0u);

	peer.SetRemotePort(plainPort);
	ConnectPlain("p", peer.GetPort());

	// Connected but without a data channel: the association waits.
	::usleep(200000);
	EXPECT_TRUE(SctpStates("p").empty());

	ExpectAccepted(ProduceData("d", "hp", { Direct }));
	ExpectAccepted(ConsumeData("p", "pc", "hp", SctpChannel(3u)));

	ASSERT_TRUE(WaitFor([&peer]() { return peer.HasEvent("up"); })) << this->host->Stdout();
	ASSERT_TRUE(WaitForSctpState("p", SctpState::CONNECTED));

	constexpr uint32_t Threshold{ 20000u };

	ExpectAccepted(Request(
	  Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD,
	  "pc",
	  Body::DataConsumer_SetBufferedAmountLowThresholdRequest,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  { return FBS::DataConsumer::CreateSetBufferedAmountLowThresholdRequest(builder, Threshold).Union(); }));

	{
		const auto reply = Request(Method::DATACONSUMER_DUMP, "pc");

		ASSERT_TRUE(reply && reply->Response() && reply->Response()->accepted());
		EXPECT_EQ(reply->Response()->body_as_DataConsumer_DumpResponse()->buffered_amount_low_threshold(), Threshold);
	}

	peer.SetPaused(true);

	// 20000-byte messages until the send buffer refuses one.
	size_t accepted{ 0u };
	bool full{ false };

	for (size_t i{ 0u }; i < 100u && !full; ++i)
	{
		const auto reply = SendOnDataConsumer("pc", Payload(20000u, static_cast<uint8_t>(i)));

		ASSERT_TRUE(reply && reply->Response());

		if (reply->Response()->accepted())
		{
			++accepted;
		}
		else
		{
			EXPECT_EQ(reply->Response()->reason()->str(), "sctpsendbufferfull");
			full = true;
		}
	}

	ASSERT_TRUE(full) << accepted << " messages accepted";
	EXPECT_GT(BufferedAmount("pc"), Threshold);

	Collect();
	EXPECT_EQ(Notifications(this->collected, Event::DATACONSUMER_SCTP_SENDBUFFER_FULL, "pc").size(), 1u);

	// While the peer's window was still open the amount may have fallen already.
	const size_t lowBefore = Notifications(this->collected, Event::DATACONSUMER_BUFFERED_AMOUNT_LOW, "pc").size();

	// The peer reads again: everything accepted arrives, and the buffered amount falls through
	// the threshold once.
	peer.SetPaused(false);

	ASSERT_TRUE(WaitFor([&]() { return peer.MessageCount() >= accepted; }, 20000)) << peer.MessageCount();
	ASSERT_TRUE(WaitFor(
	  [&]()
	  {
		  Collect();

		  return Notifications(this->collected, Event::DATACONSUMER_BUFFERED_AMOUNT_LOW, "pc").size() > lowBefore;
	  }));

	const auto low = Notifications(this->collected, Event::DATACONSUMER_BUFFERED_AMOUNT_LOW, "pc");

	EXPECT_EQ(low.size(), lowBefore + 1u);
	EXPECT_LE(low.back()->body_as_DataConsumer_BufferedAmountLowNotification()->buffered_amount(), Threshold);
	EXPECT_EQ(peer.MessageCount(), accepted);
	EXPECT_TRUE(WaitFor([this]() { return BufferedAmount("pc") == 0u; }));
}

// A plain transport without SCTP learns no comedia tuple from SCTP-looking packets.
TEST_F(PlainTransportSctpTest, WithoutAnAssociationSctpLearnsNoTuple)
{
	UsrsctpUdpPeer peer;
	PlainHost::PlainSpec spec;

	spec.comedia = true;

	const auto reply = Request(
	  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
	  "r",
	  Body::Router_CreatePlainTransportRequest,
	  [spec](flatbuffers::FlatBufferBuilder& builder) { return PlainHost::BuildCreatePlain(builder, "p", spec).Union(); });

	ASSERT_TRUE(reply && reply->Response() && reply->Response()->accepted());

	peer.SetRemotePort(reply->Response()->body_as_PlainTransport_DumpResponse()->tuple()->local_port());
	peer.Connect();

	EXPECT_TRUE(WaitFor([this]() { return Contains(this->host->Stdout(), "ignoring SCTP packet (SCTP not enabled)"); }));

	Collect();
	EXPECT_TRUE(Notifications(this->collected, Event::PLAINTRANSPORT_TUPLE, "p").empty());
	EXPECT_TRUE(Notifications(this->collected, Event::TRANSPORT_SCTP_STATE_CHANGE, "p").empty());

	// Neither data producers nor data consumers of type SCTP exist there.
	ExpectError(
	  ProduceData("p", "dp", SctpChannel(1u)), "Error", "SCTP not enabled and not a direct Transport");
}
