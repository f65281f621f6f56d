// The worker program with two GStreamer webrtcbin endpoints on loopback: one publishes VP8 and
// Opus through a WebRTC transport, the Router forwards them to consumers on a second WebRTC
// transport, and the other endpoint decodes them. The worker is DTLS client or server towards the
// publisher, server towards the subscriber.
#include "test/RTC/webrtc-transport/PeerProcess.hpp"
#include "test/RTC/webrtc-transport/RealPeerFixture.hpp"

using namespace WebRtcTest;

namespace
{
	constexpr const char* PeerScript{ QUORVENAL_TEST_DATA_DIR "/webrtc/webrtcbin_peers.py" };

	// The worker's "setup" in its answer to the publisher, and the publisher's DTLS role then.
	struct PublisherSetup
	{
		const char* setup;
		uint8_t publisherRole;
		const char* name;
	};

	class WebRtcTransportWebrtcbinTest : public RealPeerFixture,
	                                     public ::testing::WithParamInterface<PublisherSetup>
	{
	};
} // namespace

INSTANTIATE_TEST_SUITE_P(
  DtlsRoles,
  WebRtcTransportWebrtcbinTest,
  ::testing::Values(
    PublisherSetup{ "active", RoleServer, "WorkerIsClient" },
    PublisherSetup{ "passive", RoleClient, "WorkerIsServer" }),
  [](const ::testing::TestParamInfo<PublisherSetup>& param)
  { return std::string(param.param.name); });

TEST_P(WebRtcTransportWebrtcbinTest, PublishesThroughTheWorkerToASecondPeerThatDecodes)
{
	PeerProcess peer({ "/usr/bin/python3", PeerScript, GetParam().setup });
	PeerRecord decoded;

	ASSERT_NO_FATAL_FAILURE(PublishToSubscriber(
	  peer,
	  { GetParam().publisherRole,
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
