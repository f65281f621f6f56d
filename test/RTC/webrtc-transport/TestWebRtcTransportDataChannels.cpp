// Data channels between the worker program and an independent WebRTC endpoint (python3-aiortc)
// over SCTP inside DTLS: the endpoint's messages reach SCTP data producers of a WebRTC transport
// and come back through SCTP data consumers of the same transport, for each kind of reliability;
// channels close from either side.
#include "test/RTC/SctpHostFixture.hpp"
#include "test/RTC/webrtc-transport/PeerProcess.hpp"
#include "test/RTC/webrtc-transport/WebRtcTransportBodies.hpp"
#include <chrono>
#include <map>
#include <sstream>

namespace
{
	constexpr const char* PeerScript{ QUORVENAL_TEST_DATA_DIR "/webrtc/aiortc_datachannels.py" };

	uint32_t Number(const std::map<std::string, std::string>& record, const std::string& key)
	{
		const auto it = record.find(key);

		return it == record.end() ? 0u : static_cast<uint32_t>(std::stoul(it->second));
	}

	// The next record of that name, skipping others.
	std::optional<std::map<std::string, std::string>>
	AwaitRecord(PeerProcess& peer, const std::string& name, int timeoutMs)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

		while (std::chrono::steady_clock::now() < deadline)
		{
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			  deadline - std::chrono::steady_clock::now());
			auto record = peer.ReadRecord(name, static_cast<int>(left.count()) + 1);

			if (record)
			{
				return record;
			}
		}

		return std::nullopt;
	}

	class WebRtcTransportDataChannelsTest : public SctpHostFixture
	{
	 protected:
		// Creates the transport with SCTP and returns the endpoint's view of it as JSON.
		std::string CreateSctpWebRtcTransport(const std::string& transportId)
		{
			const auto reply = Request(
			  WebRtcTest::Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
			  "r",
			  WebRtcTest::Body::Router_CreateWebRtcTransportRequest,
			  [transportId](flatbuffers::FlatBufferBuilder& builder)
			  {
				  const auto base = TestBodies::BuildSctpTransportOptions(builder, {});

				  return WebRtcTest::BuildCreateRequest(builder, transportId, { WebRtcTest::ListenSpec{} }, 30u, base)
				    .Union();
			  });

			EXPECT_TRUE(reply && reply->Response() && reply->Response()->accepted());

			if (!reply || !reply->Response() || !reply->Response()->accepted())
			{
				return "";
			}

			const auto* dump = reply->Response()->body_as_WebRtcTransport_DumpResponse();
			std::string fingerprint;

			for (const auto* entry : *dump->dtls_parameters()->fingerprints())
			{
				if (entry->algorithm() == WebRtcTest::Sha256)
				{
					fingerprint = entry->value()->str();
				}
			}

			std::ostringstream text;

			text << "{\"ufrag\":\"" << dump->ice_parameters()->username_fragment()->str() << "\",\"pwd\":\""
			     << dump->ice_parameters()->password()->str() << "\",\"fingerprint\":\"" << fingerprint
			     << "\",\"ip\":\"127.0.0.1\",\"port\":" << dump->ice_candidates()->Get(0)->port()
			     << ",\"priority\":" << dump->ice_candidates()->Get(0)->priority() << "}";

			return text.str();
		}
	};
} // namespace

TEST_F(WebRtcTransportDataChannelsTest, EndpointMessagesComeBackThroughTheWorkerAndChannelsClose)
{
	StartWorker({ "--logLevel=warn", "--logTags=sctp", "--logTags=dtls", "--logTags=message" });
	ExpectAccepted(CreateRouter("r"));

	const auto transport = CreateSctpWebRtcTransport("w");

	ASSERT_FALSE(transport.empty());

	// No data channel yet: nothing starts the association.
	{
		const auto dump = DumpBase("w");

		ASSERT_NE(dump.base, nullptr);
		ASSERT_NE(dump.base->sctp_parameters(), nullptr);
		EXPECT_EQ(dump.base->sctp_parameters()->port(), 5000u);
		EXPECT_EQ(dump.base->sctp_parameters()->max_send_message_size(), 262144u);
		EXPECT_TRUE(dump.base->sctp_parameters()->is_data_channel());
		EXPECT_EQ(dump.base->sctp_state(), SctpState::NEW);
		ASSERT_NE(dump.base->sctp_listener(), nullptr);
	}

	PeerProcess peer({ "/usr/bin/python3", PeerScript });

	ASSERT_TRUE(peer.Started());
	ASSERT_TRUE(peer.WriteLine(transport));

	const auto offer = peer.ReadRecord("offer", 20000);

	ASSERT_TRUE(offer.has_value()) << "the aiortc peer failed (is python3-aiortc installed?)\n"
	                               << peer.Diagnostics();

	// The endpoint is the DTLS client.
	ExpectAccepted(Request(
	  WebRtcTest::Method::WEBRTCTRANSPORT_CONNECT,
	  "w",
	  WebRtcTest::Body::WebRtcTransport_ConnectRequest,
	  [fingerprint = offer->at("fingerprint")](flatbuffers::FlatBufferBuilder& builder) {
		  return WebRtcTest::BuildConnectRequest(builder, { { WebRtcTest::Sha256, fingerprint } }, WebRtcTest::RoleClient)
		    .Union();
	  }));

	// Each channel of the endpoint feeds a data producer whose data consumer sends it back on
	// the echo channel, with the same reliability.
	struct Channel
	{
		uint16_t streamId;
		bool ordered;
		std::optional<uint16_t> maxRetransmits;
		std::optional<uint16_t> maxPacketLifeTime;
	};

	const std::vector<Channel> channels = {
		{ 1u, true, std::nullopt, std::nullopt },
		{ 2u, false, std::nullopt, std::nullopt },
		{ 3u, false, 3u, std::nullopt },
		{ 4u, false, std::nullopt, 5000u },
	};

	for (const auto& channel : channels)
	{
		const auto id   = std::to_string(channel.streamId);
		const auto echo = static_cast<uint16_t>(channel.streamId + 10u);

		ExpectAccepted(ProduceData(
		  "w", "dp" + id, SctpChannel(channel.streamId, channel.ordered, channel.maxRetransmits, channel.maxPacketLifeTime)));
		ExpectAccepted(ConsumeData(
		  "w", "dc" + std::to_string(echo), "dp" + id, SctpChannel(echo, channel.ordered, channel.maxRetransmits, channel.maxPacketLifeTime)));
	}

	// One stream id per SCTP data consumer.
	ExpectError(
	  ConsumeData("w", "dcx", "dp1", SctpChannel(11u)),
	  "Error",
	  "an SCTP DataConsumer with same streamId 11 already exists [method:transport.consumeData]");

	constexpr uint32_t MessageCount{ 50u };
	constexpr uint32_t LargeSize{ 200000u };

	ASSERT_TRUE(peer.WriteLine("{\"count\":" + std::to_string(MessageCount) + ",\"large\":" + std::to_string(LargeSize) + "}"));

	const auto echoed = peer.ReadRecord("echoed", 40000);

	ASSERT_TRUE(echoed.has_value()) << peer.Diagnostics() << "\nworker:\n" << this->host->Stderr();

	EXPECT_EQ(Number(*echoed, "ordered"), MessageCount);
	EXPECT_EQ(Number(*echoed, "inOrder"), 1u);
	// Unordered channels, reliable or partially reliable, lose nothing on loopback.
	EXPECT_EQ(Number(*echoed, "unordered"), MessageCount);
	EXPECT_EQ(Number(*echoed, "partial"), MessageCount);
	EXPECT_EQ(Number(*echoed, "lifetime"), MessageCount);
	EXPECT_EQ(Number(*echoed, "large"), LargeSize);
	EXPECT_EQ(Number(*echoed, "intact"), 1u);

	// The association connected once, after it announced its streams.
	{
		const auto states = SctpStates("w");

		ExpectConnectedOnce(states);

		const auto negotiated =
		  Notifications(this->collected, Event::TRANSPORT_SCTP_STREAMS_NEGOTIATED, "w");

		ASSERT_EQ(negotiated.size(), 1u);
		EXPECT_GT(negotiated[0]->body_as_Transport_SctpStreams()->max_outbound_streams(), 14u);
		EXPECT_GT(negotiated[0]->body_as_Transport_SctpStreams()->max_inbound_streams(), 14u);

		const auto dump = DumpBase("w");

		ASSERT_NE(dump.base, nullptr);
		EXPECT_EQ(dump.base->sctp_state(), SctpState::CONNECTED);
		ASSERT_NE(dump.base->sctp_streams(), nullptr);
		EXPECT_EQ(dump.base->sctp_listener()->stream_id_table()->size(), 4u);
	}

	// The endpoint closes its echo channel: the worker closes the data consumer and its own
	// outgoing stream.
	ASSERT_TRUE(peer.WriteLine("{\"close\":11}"));

	const auto closedByPeer = peer.ReadRecord("closed", 10000);

	ASSERT_TRUE(closedByPeer.has_value()) << peer.Diagnostics();
	EXPECT_EQ(Number(*closedByPeer, "id"), 11u);
	EXPECT_TRUE(WaitFor([this]() { return !HasDataConsumer("w", "dc11"); }));

	// The worker closes a data consumer: the endpoint's channel closes.
	ExpectAccepted(CloseDataConsumer("w", "dc12"));

	const auto closedByWorker = peer.ReadRecord("closed", 10000);

	ASSERT_TRUE(closedByWorker.has_value()) << peer.Diagnostics();
	EXPECT_EQ(Number(*closedByWorker, "id"), 12u);

	// The endpoint goes away: the association closes.
	ASSERT_TRUE(peer.WriteLine("{}"));
	ASSERT_TRUE(AwaitRecord(peer, "bye", 10000).has_value()) << peer.Diagnostics();
	EXPECT_TRUE(WaitForSctpState("w", SctpState::CLOSED));

	const std::string err = this->host->Stderr();

	EXPECT_EQ(Count(err, "no suitable DataProducer"), 0u) << err;
	EXPECT_EQ(Count(err, "failed to send SCTP message"), 0u) << err;
}
