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
