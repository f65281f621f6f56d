// The worker program with two GStreamer webrtcbin endpoints on loopback: one publishes VP8 and
// Opus through a WebRTC transport, the Router forwards them to consumers on a second WebRTC
// transport, and the other endpoint decodes them. The worker is DTLS server towards both.
#include "test/RTC/webrtc-transport/PeerProcess.hpp"
#include "test/RTC/webrtc-transport/RealPeerFixture.hpp"

using namespace WebRtcTest;

namespace
{
	constexpr const char* PeerScript{ QUORVENAL_TEST_DATA_DIR "/webrtc/webrtcbin_peers.py" };

	using WebRtcTransportWebrtcbinTest = RealPeerFixture;
} // namespace

TEST_F(WebRtcTransportWebrtcbinTest, PublishesThroughTheWorkerToASecondPeerThatDecodes)
{
	// The worker answers the publisher with "setup:passive": it is the DTLS server there.
	PeerProcess peer({ "/usr/bin/python3", PeerScript, "passive" });
	PeerRecord decoded;

	ASSERT_NO_FATAL_FAILURE(PublishToSubscriber(
	  peer,
	  { RoleClient,
	    30u,
	    "are gstreamer1.0-plugins-bad, gstreamer1.0-nice and gir1.2-gst-plugins-bad-1.0 installed? "
	    "scripts/install-deps.sh installs them" },
	  decoded));

	EXPECT_GE(Number(decoded, "audio"), 25u);
	EXPECT_GE(Number(decoded, "video"), 15u);
	// The publisher's test source.
	EXPECT_EQ(Number(decoded, "width"), 320u);
	EXPECT_EQ(Number(decoded, "height"), 240u);

	// Collect every notification so far behind one more reply.
	ExpectAccepted(Request(Method::TRANSPORT_DUMP, "pub"));

	ExpectConnectedInOrder(Events("pub"));
	ExpectConnectedInOrder(Events("sub"));

	ASSERT_TRUE(peer.WriteLine("{}"));
	ASSERT_TRUE(peer.ReadRecord("closed", 20000).has_value()) << peer.Diagnostics();
	EXPECT_EQ(peer.Wait(20000), 0) << peer.Diagnostics();
}
