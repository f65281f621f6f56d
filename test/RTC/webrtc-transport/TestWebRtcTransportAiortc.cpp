// The worker program with two independent WebRTC endpoints (python3-aiortc) on loopback: one
// publishes Opus and VP8 through a WebRTC transport, the Router forwards them to consumers on a
// second WebRTC transport, and the other endpoint decodes them. The worker is DTLS client towards
// the publisher and DTLS server towards the subscriber. The publisher's transport restarts ICE.
// The subscriber closes; the publisher goes silent and its consent expires.
#include "test/RTC/webrtc-transport/PeerProcess.hpp"
#include "test/RTC/webrtc-transport/RealPeerFixture.hpp"

using namespace WebRtcTest;

namespace
{
	constexpr const char* PeerScript{ QUORVENAL_TEST_DATA_DIR "/webrtc/aiortc_peers.py" };

	using WebRtcTransportAiortcTest = RealPeerFixture;
} // namespace

TEST_F(WebRtcTransportAiortcTest, PublishesThroughTheWorkerToASecondPeerThatDecodes)
{
	// The worker answers the publisher with "setup:active": it is the DTLS client there. The
	// shortest consent timeout, for the publisher that goes silent at the end.
	PeerProcess peer({ "/usr/bin/python3", PeerScript, "active" });
	PeerRecord decoded;

	ASSERT_NO_FATAL_FAILURE(PublishToSubscriber(
	  peer,
	  { RoleServer, 10u, "is python3-aiortc installed? scripts/install-deps.sh installs it" },
	  decoded));

	EXPECT_GE(Number(decoded, "audio"), 25u);
	EXPECT_GE(Number(decoded, "video"), 15u);
	// aiortc's test pattern.
	EXPECT_EQ(Number(decoded, "width"), 640u);
	EXPECT_EQ(Number(decoded, "height"), 480u);
	EXPECT_GT(Number(decoded, "videoPackets"), 0u);
	// The subscriber's PLI reached the publisher; its NACK was answered over RTX.
	EXPECT_GT(Number(decoded, "pliAtPublisher"), Number(decoded, "pliAtPublisherBefore"));
	EXPECT_GE(Number(decoded, "rtxPackets"), 1u);

	// Collect every notification so far behind one more reply.
	ExpectAccepted(Request(Method::TRANSPORT_DUMP, "pub"));

	ExpectConnectedInOrder(Events("pub"));
	ExpectConnectedInOrder(Events("sub"));

	// ICE restart of the publisher's transport: the peer's checks with the old credentials are
	// answered until it uses the new ones, refused after; media goes on over the same tuple.
	this->host->pending.clear();

	const auto restarted = Request(Method::TRANSPORT_RESTART_ICE, "pub");

	ExpectAccepted(restarted);

	const auto* credentials = restarted->Response()->body_as_Transport_RestartIceResponse();

	ASSERT_TRUE(peer.WriteLine(
	  "{\"ufrag\":\"" + credentials->username_fragment()->str() + "\",\"pwd\":\"" +
	  credentials->password()->str() + "\"}"));

	const auto restart = peer.ReadRecord("restarted", 20000);

	ASSERT_TRUE(restart.has_value()) << peer.Diagnostics();
	EXPECT_EQ(Field(*restart, "oldBefore"), "ok");
	EXPECT_EQ(Field(*restart, "new"), "ok");
	EXPECT_EQ(Field(*restart, "oldAfter"), "401");
	EXPECT_GE(Number(*restart, "audio"), 25u);
	EXPECT_GE(Number(*restart, "video"), 15u);

	const auto afterRestart = Request(Method::TRANSPORT_DUMP, "pub");

	ASSERT_TRUE(afterRestart.has_value());

	const auto* restartedDump = afterRestart->Response()->body_as_WebRtcTransport_DumpResponse();

	EXPECT_EQ(
	  restartedDump->ice_parameters()->username_fragment()->str(),
	  credentials->username_fragment()->str());
	EXPECT_EQ(restartedDump->ice_state(), 2u);
	EXPECT_EQ(restartedDump->dtls_state(), 2u);
	EXPECT_EQ(Events("pub"), std::vector<std::string>{}) << "nothing but the credentials changed";

	// The subscriber closes: its transport hears the close-notify.
	ASSERT_TRUE(peer.WriteLine("{}"));
	ASSERT_TRUE(peer.ReadRecord("closed", 20000).has_value()) << peer.Diagnostics();

	EXPECT_TRUE(WaitForEvent("sub", "dtls:closed", 5000));

	// The publisher goes silent: after 10 s without a check its consent expires.
	peer.Kill();

	EXPECT_TRUE(WaitForEvent("pub", "ice:disconnected", 15000));

	const auto reply = Request(Method::TRANSPORT_DUMP, "pub");

	ASSERT_TRUE(reply.has_value());

	const auto* dump = reply->Response()->body_as_WebRtcTransport_DumpResponse();

	EXPECT_EQ(dump->ice_state(), 3u);
	EXPECT_EQ(dump->ice_selected_tuple(), nullptr);
	// DTLS itself is still up; nothing closed it.
	EXPECT_EQ(dump->dtls_state(), 2u);
}

// Both transports on one WebRTC server: the two endpoints reach them on one UDP port, each
// endpoint's media only its own transport. Closing the server takes them away.
TEST_F(WebRtcTransportAiortcTest, TwoPeersThroughOneWebRtcServer)
{
	PeerProcess peer({ "/usr/bin/python3", PeerScript, "active" });
	PeerRecord decoded;
	PublishRun run{ RoleServer, 30u, "is python3-aiortc installed? scripts/install-deps.sh installs it" };

	run.webRtcServerId = "s";

	ASSERT_NO_FATAL_FAILURE(PublishToSubscriber(peer, run, decoded));

	EXPECT_GE(Number(decoded, "audio"), 25u);
	EXPECT_GE(Number(decoded, "video"), 15u);

	ExpectAccepted(Request(Method::TRANSPORT_DUMP, "pub"));
	ExpectConnectedInOrder(Events("pub"));
	ExpectConnectedInOrder(Events("sub"));

	const auto pubDump = Request(Method::TRANSPORT_DUMP, "pub");
	const auto subDump = Request(Method::TRANSPORT_DUMP, "sub");

	ASSERT_TRUE(pubDump.has_value() && subDump.has_value());

	const auto* pubTuple = pubDump->Response()->body_as_WebRtcTransport_DumpResponse()->ice_selected_tuple();
	const auto* subTuple = subDump->Response()->body_as_WebRtcTransport_DumpResponse()->ice_selected_tuple();

	ASSERT_NE(pubTuple, nullptr);
	ASSERT_NE(subTuple, nullptr);
	// One local port, two paths.
	EXPECT_EQ(pubTuple->local_port(), subTuple->local_port());
	EXPECT_NE(pubTuple->remote_port(), subTuple->remote_port());

	const auto dumped = Request(Method::WEBRTCSERVER_DUMP, "s");

	ASSERT_TRUE(dumped.has_value());

	const auto* serverDump = dumped->Response()->body_as_WebRtcServer_DumpResponse();

	ASSERT_NE(serverDump, nullptr);
	EXPECT_EQ(serverDump->web_rtc_transport_ids()->size(), 2u);
	EXPECT_EQ(serverDump->local_ice_username_fragments()->size(), 2u);
	EXPECT_EQ(serverDump->udp_sockets()->Get(0)->port(), pubTuple->local_port());

	ExpectAccepted(Request(
	  Method::WORKER_CLOSE_WEBRTC_SERVER,
	  "",
	  Body::Worker_CloseWebRtcServerRequest,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  { return FBS::Worker::CreateCloseWebRtcServerRequestDirect(builder, "s").Union(); }));

	const auto routerDump = Request(Method::ROUTER_DUMP, "r");

	ASSERT_TRUE(routerDump.has_value());
	EXPECT_EQ(routerDump->Response()->body_as_Router_DumpResponse()->transport_ids()->size(), 0u);
}
