// The worker program with a WebRTC server made, used and closed over the channel: the Worker's
// and the Router's requests for it, and an endpoint that connects over TCP through it.
#include "core/DepLibSRTP.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/MediaHostFixture.hpp"
#include "test/RTC/webrtc-transport/WebRtcTestPeer.hpp"
#include "test/RTC/webrtc-transport/WebRtcTransportBodies.hpp"
#include <chrono>
#include <functional>
#include <openssl/evp.h>
#include <thread>

using namespace WebRtcTest;

namespace
{
	// Drives a worker process through channel requests and checks each reply, from an empty listen
	// list to closing a server that still has transports. The helpers build one request each and
	// hand back its optional reply, so a test can pass it straight to the accept or error checks.
	// Order matters: the worker starts first, then Router "r", then the server, then transports on
	// it. The TCP test adds an endpoint living in this process, which makes progress only when
	// polled, so its waits go through the polling helper.
	class WebRtcServerOverChannelTest : public MediaHostFixture
	{
	 protected:
		// The endpoint's own STUN, DTLS and SRTP run in this process.
		void SetUp() override
		{
			Utils::Crypto::ClassInit();
			DepLibSRTP::ClassInit();
		}

		void TearDown() override
		{
			// The fixture is torn down while SRTP and crypto are still initialised; the two
			// libraries then go in the reverse order of SetUp.
			MediaHostFixture::TearDown();

			DepLibSRTP::ClassDestroy();
			Utils::Crypto::ClassDestroy();
		}

		std::optional<Message>
		CreateServer(const std::string& serverId, const std::vector<ListenSpec>& listen)
		{
			// The empty handler id addresses the worker itself. The lambda captures copies, so it
			// doesn't depend on the caller's arguments staying alive.
			return Request(
			  Method::WORKER_CREATE_WEBRTC_SERVER,
			  "",
			  Body::Worker_CreateWebRtcServerRequest,
			  [serverId, listen](flatbuffers::FlatBufferBuilder& builder)
			  { return BuildCreateServerRequest(builder, serverId, listen).Union(); });
		}

		std::optional<Message> CloseServer(const std::string& serverId)
		{
			return Request(
			  Method::WORKER_CLOSE_WEBRTC_SERVER,
			  "",
			  Body::Worker_CloseWebRtcServerRequest,
			  [serverId](flatbuffers::FlatBufferBuilder& builder) {
				  return FBS::Worker::CreateCloseWebRtcServerRequestDirect(builder, serverId.c_str())
				    .Union();
			  });
		}

		std::optional<Message>
		CreateOnServer(const std::string& transportId, const std::string& serverId)
		{
			// The handler id is fixed to "r", so a test must have created that Router before
			// calling this.
			return Request(
			  Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER,
			  "r",
			  Body::Router_CreateWebRtcTransportRequest,
			  [transportId, serverId](flatbuffers::FlatBufferBuilder& builder)
			  { return BuildCreateOnServerRequest(builder, transportId, serverId).Union(); });
		}

		// Polls the endpoint until `done` or the time is up.
		static bool Wait(WebRtcTestPeer& peer, const std::function<bool()>& done, int limitMs = 5000)
		{
			// The limit counts rounds, not clock time: the default allows 5001 polls with at least
			// 1 ms after each, so the real wait can be longer. A limit of 0 still polls and checks
			// once.
			for (int waitedMs = 0; waitedMs <= limitMs; ++waitedMs)
			{
				peer.Poll();

				if (done())
				{
					return true;
				}

				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}

			return false;
		}
	};
} // namespace

TEST_F(WebRtcServerOverChannelTest, CreateUseAndCloseTheServer)
{
	StartWorker();
	ExpectAccepted(CreateRouter("r"));

	ExpectError(CreateServer("s", {}), "TypeError", "wrong listenInfos (empty array)");
	// The refused empty list above must not have reserved "s", as the same id is accepted here.
	// The two entries appear in the dump below as one UDP socket and one TCP server.
	ExpectAccepted(CreateServer("s", { ListenSpec{}, ListenSpec{ 2u } }));
	ExpectError(
	  CreateServer("s", { ListenSpec{} }),
	  "Error",
	  "a WebRtcServer with same webRtcServerId already exists [method:worker.createWebRtcServer]");
	// Another kind of object holds the id.
	ExpectError(
	  CreateServer("r", { ListenSpec{} }),
	  "Error",
	  "Channel request handler with ID r already exists");

	ExpectError(
	  CreateOnServer("t", "nope"),
	  "Error",
	  "wrong webRtcServerId (no associated WebRtcServer found)");
	ExpectAccepted(CreateOnServer("a", "s"));
	ExpectAccepted(CreateOnServer("b", "s"));

	const auto dumped = Request(Method::WEBRTCSERVER_DUMP, "s");

	ASSERT_TRUE(dumped.has_value());

	const auto* dump = dumped->Response()->body_as_WebRtcServer_DumpResponse();

	ASSERT_NE(dump, nullptr);
	EXPECT_EQ(dump->id()->str(), "s");
	EXPECT_EQ(dump->udp_sockets()->size(), 1u);
	EXPECT_EQ(dump->tcp_servers()->size(), 1u);
	EXPECT_EQ(dump->web_rtc_transport_ids()->size(), 2u);
	// One fragment for each of "a" and "b"; the refused "t" must not have added a third.
	EXPECT_EQ(dump->local_ice_username_fragments()->size(), 2u);

	const auto workerDump = Request(Method::WORKER_DUMP);

	ASSERT_TRUE(workerDump.has_value());
	ASSERT_EQ(
	  workerDump->Response()->body_as_Worker_WorkerDumpResponse()->web_rtc_server_ids()->size(), 1u);

	// Closing the server deletes its transports through their Router.
	ExpectAccepted(CloseServer("s"));
	ExpectError(
	  CloseServer("s"), "NotFoundError", "WebRtcServer not found [method:worker.closeWebRtcServer]");
	ExpectError(
	  Request(Method::TRANSPORT_DUMP, "a"),
	  "NotFoundError",
	  "Channel request handler with ID a not found [method:transport.dump]");

	const auto routerDump = Request(Method::ROUTER_DUMP, "r");

	ASSERT_TRUE(routerDump.has_value());
	EXPECT_EQ(routerDump->Response()->body_as_Router_DumpResponse()->transport_ids()->size(), 0u);
	EXPECT_EQ(
	  Request(Method::WORKER_DUMP)
	    ->Response()
	    ->body_as_Worker_WorkerDumpResponse()
	    ->web_rtc_server_ids()
	    ->size(),
	  0u);

	// A server with live transports goes when the worker closes (TearDown).
	ExpectAccepted(CreateServer("s2", { ListenSpec{} }));
	ExpectAccepted(CreateOnServer("c", "s2"));
}

// ICE, DTLS and SRTP over one TCP connection to the server's TCP port.
TEST_F(WebRtcServerOverChannelTest, EndpointConnectsOverTcp)
{
	// These logs end up in the host's stderr, which is printed if the DTLS wait below fails.
	StartWorker({ "--logLevel=warn", "--logTags=ice", "--logTags=dtls", "--logTags=srtp" });
	ExpectAccepted(CreateRouter("r"));
	ExpectAccepted(CreateServer("s", { ListenSpec{}, ListenSpec{ 2u } }));

	const auto created = CreateOnServer("a", "s");

	ExpectAccepted(created);

	const auto* dump = created->Response()->body_as_WebRtcTransport_DumpResponse();
	// Candidates follow the order of the listen entries, so index 1 belongs to the second, TCP
	// one; the protocol assertion guards that assumption.
	const auto* tcp  = dump->ice_candidates()->Get(1);

	ASSERT_EQ(tcp->protocol(), 2u);

	// The options carry only a raw pointer to the certificate. Declaring it before the peer means
	// it is destroyed after it.
	std::unique_ptr<TestCertificate> certificate(TestCertificate::Generate("peer"));
	WebRtcTestPeer::Options options;

	options.tcp         = true;
	options.certificate = certificate.get();

	WebRtcTestPeer peer(options);

	peer.SetRemote("127.0.0.1", tcp->port());
	peer.SendCheck(
	  dump->ice_parameters()->username_fragment()->str(), dump->ice_parameters()->password()->str());

	ASSERT_TRUE(Wait(peer, [&]() { return !peer.stunResponses.empty(); }));
	EXPECT_EQ(peer.stunResponses[0].klass, RTC::ICE::StunPacket::Class::SUCCESS_RESPONSE);
	EXPECT_TRUE(peer.stunResponses[0].authentic);

	// The role given is the endpoint's. As it is the client, the worker takes the server side and
	// waits, so the endpoint has to start the handshake itself afterwards.
	ExpectAccepted(Request(
	  Method::WEBRTCTRANSPORT_CONNECT,
	  "a",
	  Body::WebRtcTransport_ConnectRequest,
	  [&](flatbuffers::FlatBufferBuilder& builder)
	  {
		  return BuildConnectRequest(
		           builder, { { Sha256, certificate->Fingerprint(EVP_sha256()) } }, RoleClient)
		    .Union();
	  }));

	peer.StartDtls();

	// The SRTP suite is awaited along with the handshake because the RTCP packet sent next has to
	// be protected with the negotiated keys.
	ASSERT_TRUE(Wait(peer, [&]() { return peer.DtlsConnected() && peer.suite.has_value(); }))
	  << this->host->Stderr();

	// An RTCP receiver report arrives and is counted.
	const std::vector<uint8_t> rr{ 0x80, 201, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44 };

	ASSERT_TRUE(peer.SendRtcp(rr));

	uint64_t received{ 0u };

	// Gives the worker up to 200 rounds of 10 ms, plus the request times, and stops at the first
	// nonzero count.
	for (int i = 0; i < 200 && received == 0u; ++i)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));

		const auto stats = Request(Method::TRANSPORT_GET_STATS, "a");

		ASSERT_TRUE(stats.has_value());

		const auto* body = stats->Response()->body_as_WebRtcTransport_GetStatsResponse();

		ASSERT_NE(body, nullptr);

		// The endpoint may finish its handshake before the worker reports state 2. Until then the
		// round is skipped, "received" stays 0 and the loop asks again.
		if (body->dtls_state() == 2u)
		{
			ASSERT_NE(body->ice_selected_tuple(), nullptr);
			EXPECT_EQ(body->ice_selected_tuple()->protocol(), 2u);
			EXPECT_EQ(body->ice_selected_tuple()->local_port(), tcp->port());
			received = body->base()->bytes_received();
		}
	}

	EXPECT_GT(received, 0u);

	// The host closes the server; the endpoint's connection goes with it.
	ExpectAccepted(CloseServer("s"));
	// The channel reply and the TCP close travel separately, so the close may not have been seen
	// yet when the reply arrives; hence a wait, not a single check.
	EXPECT_TRUE(Wait(peer, [&]() { return peer.TcpClosed(); }));
}
