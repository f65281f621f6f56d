// Data messages between two worker programs through pipe transports with SCTP: the subchannels
// of each message travel in a header in front of its payload and decide which data consumers of
// the other worker receive it. One data producer feeds direct, SCTP (to libusrsctp) and pipe
// data consumers at once.
#include "test/RTC/SctpHostFixture.hpp"
#include "test/RTC/transports/PlainBodies.hpp"
#include "test/RTC/transports/UsrsctpUdpPeer.hpp"
#include <gtest/gtest.h>
#include <utility>

namespace
{
	class PipeTransportSctpTest : public SctpHostFixture
	{
	 protected:
		void SetUp() override
		{
			StartWorker({ "--logLevel=warn", "--logTags=sctp", "--logTags=message" });

			// The second worker, driven through the same helpers while it is the current host.
			WorkerHost::Options options;

			options.args  = { "--logLevel=warn", "--logTags=sctp", "--logTags=message" };
			this->other   = std::make_unique<WorkerHost>(QUORVENAL_WORKER_PATH, options);

			ASSERT_TRUE(this->other->Start());
			ASSERT_TRUE(this->other->ReadMessage().has_value());
		}

		void TearDown() override
		{
			if (this->other)
			{
				this->other->SendNotification(Event::WORKER_CLOSE);

				EXPECT_TRUE(this->other->WaitChannelEnd());
				EXPECT_EQ(this->other->WaitExit(), 0) << this->other->Stderr();
			}

			SctpHostFixture::TearDown();
		}

		// Makes the other worker the current host (and back).
		void SwitchWorker()
		{
			std::swap(this->host, this->other);
			std::swap(this->collected, this->otherCollected);
		}

		// A pipe transport with SCTP on router "r"; its local port.
		uint16_t CreateSctpPipe(const std::string& transportId)
		{
			TestBodies::SctpTransportSpec sctp;

			sctp.isDataChannel = false;

			const auto reply = Request(
			  Method::ROUTER_CREATE_PIPE_TRANSPORT,
			  "r",
			  Body::Router_CreatePipeTransportRequest,
			  [transportId, sctp](flatbuffers::FlatBufferBuilder& builder)
			  {
				  const auto base       = PlainHost::BuildBaseOptions(builder, sctp);
				  const auto listenInfo = PlainHost::BuildListenInfo(builder, {});
				  const auto options    = FBS::PipeTransport::CreatePipeTransportOptions(builder, base, listenInfo);

				  return FBS::Router::CreateCreatePipeTransportRequestDirect(builder, transportId.c_str(), options)
				    .Union();
			  });

			if (!reply || !reply->Response() || !reply->Response()->accepted())
			{
				ADD_FAILURE() << "pipe transport not created";

				return 0u;
			}

			return reply->Response()->body_as_PipeTransport_DumpResponse()->tuple()->local_port();
		}

		void ConnectPipe(const std::string& transportId, uint16_t port)
		{
			ExpectAccepted(Request(
			  Method::PIPETRANSPORT_CONNECT,
			  transportId,
			  Body::PipeTransport_ConnectRequest,
			  [port](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::PipeTransport::CreateConnectRequestDirect(builder, "127.0.0.1", port).Union(); }));
		}

		void CreateDirect(const std::string& transportId)
		{
			Road::TransportOptionsSpec direct;

			direct.maxSendMessageSize    = 262144u;
			direct.maxReceiveMessageSize = 262144u;

			ExpectAccepted(CreateDirectTransport("r", transportId, direct));
		}

		static TestBodies::DataChannelSpec DirectConsumer(std::vector<uint16_t> subchannels)
		{
			TestBodies::DataChannelSpec spec{ Direct };

			spec.subchannels = std::move(subchannels);

			return spec;
		}

		std::vector<DataMessage> HostMessages(const std::string& dataConsumerId)
		{
			Collect();

			return DataMessages(this->collected)[dataConsumerId];
		}

		static std::vector<uint8_t> Text(const std::string& text)
		{
			return { text.begin(), text.end() };
		}

	 protected:
		std::unique_ptr<WorkerHost> other;
		std::vector<Message> otherCollected;
	};
} // namespace

TEST_F(PipeTransportSctpTest, SubchannelsTravelBetweenWorkersAndOneProducerFeedsEveryKind)
{
	UsrsctpUdpPeer peer;

	// Worker A: the host's data producer, a direct data consumer, an SCTP one towards the peer
	// over a plain transport, and a pipe one.
	ExpectAccepted(CreateRouter("r"));
	CreateDirect("d");

	const uint16_t pipeA = CreateSctpPipe("pipe");

	PlainHost::PlainSpec plain;

	plain.sctp = TestBodies::SctpTransportSpec{};

	const auto plainReply = Request(
	  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
	  "r",
	  Body::Router_CreatePlainTransportRequest,
	  [plain](flatbuffers::FlatBufferBuilder& builder) { return PlainHost::BuildCreatePlain(builder, "p", plain).Union(); });

	ASSERT_TRUE(plainReply && plainReply->Response() && plainReply->Response()->accepted());
	peer.SetRemotePort(plainReply->Response()->body_as_PlainTransport_DumpResponse()->tuple()->local_port());

	{
		PlainHost::ConnectSpec connect;

		connect.port = peer.GetPort();

		ExpectAccepted(Request(
		  Method::PLAINTRANSPORT_CONNECT,
		  "p",
		  Body::PlainTransport_ConnectRequest,
		  [connect](flatbuffers::FlatBufferBuilder& builder)
		  { return PlainHost::BuildConnectPlain(builder, connect).Union(); }));
	}

	ExpectAccepted(ProduceData("d", "hp", { Direct }));
	// Consumers without subchannels get only messages without any.
	ExpectAccepted(ConsumeData("d", "dc", "hp", DirectConsumer({ 1u, 2u })));

	auto toPeer = SctpChannel(7u);

	toPeer.subchannels = std::vector<uint16_t>{ 1u, 2u };

	ExpectAccepted(ConsumeData("p", "sc", "hp", toPeer));
	ExpectAccepted(ConsumeData("pipe", "pc", "hp", SctpChannel(1u)));

	// Worker B: the pipe data producer and two direct data consumers of distinct subchannels.
	SwitchWorker();
	ExpectAccepted(CreateRouter("r"));
	CreateDirect("d");

	const uint16_t pipeB = CreateSctpPipe("pipe");

	ConnectPipe("pipe", pipeA);
	ExpectAccepted(ProduceData("pipe", "pp", SctpChannel(1u)));
	ExpectAccepted(ConsumeData("d", "one", "pp", DirectConsumer({ 1u })));
	ExpectAccepted(ConsumeData("d", "two", "pp", DirectConsumer({ 2u })));
	SwitchWorker();

	ConnectPipe("pipe", pipeB);

	ASSERT_TRUE(WaitForSctpState("pipe", SctpState::CONNECTED));
	ASSERT_TRUE(WaitForSctpState("p", SctpState::CONNECTED));
	ASSERT_TRUE(WaitFor([&peer]() { return peer.HasEvent("up"); }));

	SendData("hp", { Text("to one"), 51u, std::vector<uint16_t>{ 1u } });
	SendData("hp", { Text("to two"), 51u, std::vector<uint16_t>{ 2u } });
	SendData("hp", { Text("to both"), 51u, std::vector<uint16_t>{ 1u, 2u } });
	SendData("hp", { std::vector<uint8_t>(100000u, 0x5Au), 53u, std::vector<uint16_t>{ 1u } });

	// Direct and SCTP data consumers of worker A get each message whole.
	EXPECT_EQ(HostMessages("dc").size(), 4u);
	ASSERT_TRUE(WaitFor([&peer]() { return peer.MessageCount() >= 4u; }));

	const auto atPeer = peer.Messages();

	ASSERT_EQ(atPeer.size(), 4u);
	EXPECT_EQ(atPeer[0].streamId, 7u);
	EXPECT_EQ(atPeer[0].payload, Text("to one"));
	EXPECT_EQ(atPeer[3].payload.size(), 100000u);

	// Worker B: the header is gone and each data consumer gets its subchannels' messages.
	SwitchWorker();

	ASSERT_TRUE(WaitFor([this]() { return HostMessages("one").size() >= 3u && HostMessages("two").size() >= 2u; }))
	  << this->host->Stderr();

	EXPECT_EQ(
	  HostMessages("one"),
	  (std::vector<DataMessage>{
	    { 51u, Text("to one") }, { 51u, Text("to both") }, { 53u, std::vector<uint8_t>(100000u, 0x5Au) } }));
	EXPECT_EQ(HostMessages("two"), (std::vector<DataMessage>{ { 51u, Text("to two") }, { 51u, Text("to both") } }));

	const auto negotiated = Notifications(this->collected, Event::TRANSPORT_SCTP_STREAMS_NEGOTIATED, "pipe");

	EXPECT_EQ(negotiated.size(), 1u);
	SwitchWorker();
}
