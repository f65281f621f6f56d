// WebRTC transports of a Router against endpoints on loopback that speak ICE, DTLS (raw OpenSSL)
// and SRTP, driven through the channel as the host drives them.
#include "test/RTC/MediaRoadBodies.hpp"
#include "test/RTC/RTP/RtpFixtureFiles.hpp"
#include "test/RTC/webrtc-transport/WebRtcTransportFixture.hpp"
#include <algorithm>
#include <cctype>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace WebRtcTest;

namespace
{
	// The payload of a captured fixture (it has neither CSRCs nor extensions).
	Bytes FixturePayload(const std::string& name)
	{
		const auto bytes = ReadRtpFixture(name);

		return bytes.size() > 12u ? Bytes(bytes.begin() + 12, bytes.end()) : Bytes{};
	}

	// A VP8 packet of the captured fixtures as the producing endpoint sends it, with its MID.
	Bytes Video(const std::string& name, uint16_t seq)
	{
		const auto bytes = ReadRtpFixture(name);
		Road::RtpSpec spec;

		spec.ssrc        = Road::VideoSsrc;
		spec.payloadType = Road::Vp8PayloadType;
		spec.seq         = seq;
		spec.timestamp   = Utils::Byte::Get4Bytes(bytes.data(), 4);
		spec.marker      = (bytes[1] & 0x80u) != 0u;
		spec.payload     = FixturePayload(name);
		spec.extensions  = { { Road::EndpointId::Mid, Road::Text("v") } };

		return Road::BuildRtp(spec);
	}

	Bytes Audio(uint16_t seq)
	{
		Road::RtpSpec spec;

		spec.ssrc        = Road::AudioSsrc;
		spec.payloadType = Road::OpusPayloadType;
		spec.seq         = seq;
		spec.timestamp   = 960u * seq;
		spec.payload     = FixturePayload("opus_00.rtp");
		spec.extensions  = { { Road::EndpointId::Mid, Road::Text("a") } };

		return Road::BuildRtp(spec);
	}

	uint32_t Ssrc(const Bytes& rtp)
	{
		return Utils::Byte::Get4Bytes(rtp.data(), 8);
	}

	uint16_t Seq(const Bytes& rtp)
	{
		return Utils::Byte::Get2Bytes(rtp.data(), 2);
	}

	// The feedback packets (RTPFB 205 or PSFB 206 of that format) of the compound packets
	// received, by media SSRC.
	size_t CountFeedback(const std::vector<Bytes>& rtcp, uint8_t type, uint8_t format, uint32_t mediaSsrc)
	{
		size_t count{ 0u };

		for (const auto& compound : rtcp)
		{
			size_t offset{ 0u };

			while (offset + 4u <= compound.size())
			{
				const size_t len = (static_cast<size_t>(Utils::Byte::Get2Bytes(compound.data(), offset + 2u)) + 1u) * 4u;

				if (offset + len > compound.size())
				{
					break;
				}

				if (
				  compound[offset + 1u] == type && (compound[offset] & 0x1Fu) == format && len >= 12u &&
				  Utils::Byte::Get4Bytes(compound.data(), offset + 8u) == mediaSsrc)
				{
					++count;
				}

				offset += len;
			}
		}

		return count;
	}

	bool IsCredential(const std::string& text)
	{
		return text.size() == 32u &&
		       std::all_of(
		         text.begin(),
		         text.end(),
		         [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'z'); });
	}

	class WebRtcTransportTest : public WebRtcTransportFixture
	{
	};

	class WebRtcTransportWithoutSrtpTest : public WebRtcTransportFixture
	{
	 protected:
		WebRtcTransportWithoutSrtpTest() : WebRtcTransportFixture(/*withSrtp*/ false)
		{
		}
	};
} // namespace

TEST_F(WebRtcTransportTest, CreationGivesCandidatesAndAFreshDump)
{
	const auto* response = this->driver->Request(
	  this->router.get(),
	  "r",
	  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
	  CreateBody(
	    "w",
	    { ListenSpec{},
	      ListenSpec{ 1u, "127.0.0.1", "192.0.2.7", /*exposeInternalIp*/ true },
	      ListenSpec{ 2u, "127.0.0.1", "192.0.2.8" } }));

	ASSERT_TRUE(response && response->accepted());

	const auto* dump = response->body_as_WebRtcTransport_DumpResponse();

	ASSERT_NE(dump, nullptr);
	EXPECT_EQ(dump->base()->id()->str(), "w");
	EXPECT_EQ(dump->ice_role(), 0u);
	EXPECT_TRUE(dump->ice_parameters()->ice_lite());
	EXPECT_TRUE(IsCredential(dump->ice_parameters()->username_fragment()->str()));
	EXPECT_TRUE(IsCredential(dump->ice_parameters()->password()->str()));
	EXPECT_EQ(dump->ice_state(), 0u);
	EXPECT_EQ(dump->ice_selected_tuple(), nullptr);
	EXPECT_EQ(dump->dtls_state(), 0u);
	EXPECT_EQ(dump->dtls_parameters()->role(), RoleAuto);

	// The worker's own fingerprints, every algorithm in channel numbering.
	const auto& local = RTC::DtlsTransport::GetLocalFingerprints();

	ASSERT_EQ(dump->dtls_parameters()->fingerprints()->size(), local.size());

	for (uint32_t i = 0u; i < local.size(); ++i)
	{
		EXPECT_EQ(dump->dtls_parameters()->fingerprints()->Get(i)->algorithm(), i);
		EXPECT_EQ(dump->dtls_parameters()->fingerprints()->Get(i)->value()->str(), local[i].value);
	}

	// Local preferences 10000, 9900 and 9800; the announced candidate before the internal one.
	struct Expected
	{
		const char* foundation;
		uint32_t priority;
		const char* address;
		uint8_t protocol;
	};
	const uint32_t base = (1u << 30) + 255u;
	const Expected expected[] = {
		{ "udpcandidate", base + 256u * 10000u, "127.0.0.1", 1u },
		{ "udpcandidate", base + 256u * 9900u, "192.0.2.7", 1u },
		{ "udpcandidate", base + 256u * 9900u - 1000u, "127.0.0.1", 1u },
		{ "tcpcandidate", base + 256u * 9800u, "192.0.2.8", 2u },
	};
	const auto* candidates = dump->ice_candidates();

	ASSERT_EQ(candidates->size(), 4u);

	for (uint32_t i = 0u; i < candidates->size(); ++i)
	{
		SCOPED_TRACE(i);

		const auto* candidate = candidates->Get(i);

		EXPECT_EQ(candidate->foundation()->str(), expected[i].foundation);
		EXPECT_EQ(candidate->priority(), expected[i].priority);
		EXPECT_EQ(candidate->address()->str(), expected[i].address);
		EXPECT_EQ(candidate->protocol(), expected[i].protocol);
		EXPECT_EQ(candidate->type(), 0u);
		EXPECT_EQ(candidate->tcp_type().has_value(), expected[i].protocol == 2u);
		// Within the worker's port range.
		EXPECT_GE(candidate->port(), Settings::configuration.rtcMinPort);
		EXPECT_LE(candidate->port(), Settings::configuration.rtcMaxPort);
	}

	// Both candidates of the second entry are on its one socket.
	EXPECT_EQ(candidates->Get(1)->port(), candidates->Get(2)->port());
	EXPECT_NE(candidates->Get(0)->port(), candidates->Get(1)->port());

	const auto* stats = Stats("w");

	ASSERT_NE(stats, nullptr);
	EXPECT_EQ(stats->base()->transport_id()->str(), "w");
	EXPECT_EQ(stats->ice_state(), 0u);
	EXPECT_EQ(stats->ice_selected_tuple(), nullptr);
	EXPECT_EQ(stats->dtls_state(), 0u);

	// The Router knows it.
	const auto* routerDump = this->driver->Request(this->router.get(), "r", Method::ROUTER_DUMP)
	                           ->body_as_Router_DumpResponse();

	ASSERT_EQ(routerDump->transport_ids()->size(), 1u);
	EXPECT_EQ(routerDump->transport_ids()->Get(0)->str(), "w");
}

TEST_F(WebRtcTransportTest, RequestErrors)
{
	AddEndpoint("w", /*peerDtlsClient*/ true);

	// A fixed port that a socket of this test holds.
	const uint16_t takenPort = Dump("w")->ice_candidates()->Get(0)->port();

	struct Case
	{
		const char* name;
		std::string handlerId;
		Method method;
		RequestBodyMaker body;
		const char* error;
		std::string reason;
	};

	const std::vector<Case> cases = {
		{ "empty fingerprints",
		  "w",
		  Method::WEBRTCTRANSPORT_CONNECT,
		  ConnectBody({}, RoleAuto),
		  "TypeError",
		  "empty dtlsParameters.fingerprints array" },
		{ "connect without body",
		  "w",
		  Method::WEBRTCTRANSPORT_CONNECT,
		  nullptr,
		  "TypeError",
		  "missing or wrong request body [method:webRtcTransport.connect]" },
		{ "first connect",
		  "w",
		  Method::WEBRTCTRANSPORT_CONNECT,
		  ConnectBody({ { Sha256, "00" } }, RoleAuto),
		  "",
		  "" },
		{ "second connect", "w", Method::WEBRTCTRANSPORT_CONNECT, ConnectBody({ { Sha256, "00" } }, RoleAuto), "Error", "connect() already called" },
		{ "transport id taken",
		  "r",
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
		  CreateBody("w"),
		  "Error",
		  "a Transport with same id already exists [method:router.createWebRtcTransport]" },
		{ "unknown listen protocol",
		  "r",
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
		  CreateBody("x", { ListenSpec{ 3u } }),
		  "TypeError",
		  "invalid listenInfo.protocol 3" },
		{ "port taken",
		  "r",
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
		  CreateBody("x", { ListenSpec{}, ListenSpec{ 1u, "127.0.0.1", "", false, takenPort } }),
		  "Error",
		  "" },
		{ "not an IP",
		  "r",
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
		  CreateBody("x", { ListenSpec{ 1u, "localhost" } }),
		  "TypeError",
		  "invalid IP 'localhost'" },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		auto* handler = testCase.handlerId == "r"
		                  ? static_cast<Channel::ChannelSocket::RequestHandler*>(this->router.get())
		                  : this->shared->registrator.GetChannelRequestHandler(testCase.handlerId);
		const auto* response = this->driver->Request(handler, testCase.handlerId, testCase.method, testCase.body);

		ASSERT_NE(response, nullptr);

		if (std::string(testCase.error).empty())
		{
			EXPECT_TRUE(response->accepted());

			continue;
		}

		EXPECT_FALSE(response->accepted());
		EXPECT_EQ(response->error()->str(), testCase.error);

		if (!testCase.reason.empty())
		{
			EXPECT_EQ(response->reason()->str(), testCase.reason);
		}
	}

	// The failed creations left nothing behind: the id is free and its sockets are gone.
	const auto* response = this->driver->Request(
	  this->router.get(), "r", Method::ROUTER_CREATE_WEBRTC_TRANSPORT, CreateBody("x"));

	ASSERT_TRUE(response && response->accepted());
	EXPECT_EQ(
	  this->driver->Request(this->router.get(), "r", Method::ROUTER_DUMP)
	    ->body_as_Router_DumpResponse()
	    ->transport_ids()
	    ->size(),
	  2u);
}

// Every DTLS role and SRTP profile; the host's connect before or after ICE. An endpoint publishes
// VP8 that a second endpoint receives, and the second one's NACK and PLI are answered and relayed.
TEST_F(WebRtcTransportTest, EndpointsConnectInEveryRoleAndMediaFlows)
{
	struct Case
	{
		const char* name;
		uint8_t peerRole;
		bool connectFirst;
		const char* srtpProfile;
		RTC::SrtpSession::CryptoSuite suite;
		uint8_t localRole;
		// An auto peer lets the worker start as server when ICE comes first; the connect makes it
		// client, which starts the handshake again.
		size_t connectingEvents;
	};

	const Case cases[] = {
		{ "auto peer, ICE first", RoleAuto, false, "SRTP_AEAD_AES_256_GCM", RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM, RoleClient, 2u },
		{ "server peer, connect first", RoleServer, true, "SRTP_AEAD_AES_128_GCM", RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM, RoleClient, 1u },
		{ "client peer, ICE first", RoleClient, false, "SRTP_AES128_CM_SHA1_80", RTC::SrtpSession::CryptoSuite::AES128_CM_SHA1_80, RoleServer, 1u },
		{ "client peer, connect first", RoleClient, true, "SRTP_AES128_CM_SHA1_32", RTC::SrtpSession::CryptoSuite::AES128_CM_SHA1_32, RoleServer, 1u },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		// A fresh Router for each case.
		this->endpoints.clear();
		this->router.reset();
		this->router = std::make_unique<RTC::Router>(this->shared.get(), "r", this);
		this->channel->messages.clear();

		const bool peerClient = testCase.peerRole == RoleClient;
		auto& publisher       = AddEndpoint("pub", peerClient, testCase.srtpProfile);
		auto& subscriber      = AddEndpoint("sub", /*peerDtlsClient*/ true);

		if (testCase.connectFirst)
		{
			const auto* reply = Connect(publisher, testCase.peerRole);

			ASSERT_TRUE(reply && reply->accepted());
			EXPECT_EQ(reply->body_as_WebRtcTransport_ConnectResponse()->dtls_local_role(), testCase.localRole);
			// Nothing runs before ICE.
			EXPECT_EQ(Events("pub"), std::vector<std::string>{});
			ASSERT_TRUE(IceCheck(publisher));
		}
		else
		{
			ASSERT_TRUE(IceCheck(publisher));

			const auto* reply = Connect(publisher, testCase.peerRole);

			ASSERT_TRUE(reply && reply->accepted());
			EXPECT_EQ(reply->body_as_WebRtcTransport_ConnectResponse()->dtls_local_role(), testCase.localRole);
		}

		if (peerClient)
		{
			publisher.peer->StartDtls();
		}

		ASSERT_TRUE(Pump([&]() { return publisher.peer->DtlsConnected() && DtlsState("pub") == 2u; }));
		ASSERT_TRUE(ConnectEndpoint(subscriber, RoleClient));

		EXPECT_TRUE(publisher.peer->suite == testCase.suite);

		std::vector<std::string> expectedEvents = { "tuple", "ice:completed" };

		expectedEvents.insert(expectedEvents.end(), testCase.connectingEvents, "dtls:connecting");
		expectedEvents.emplace_back("dtls:connected");

		EXPECT_EQ(Events("pub"), expectedEvents);
		EXPECT_EQ(
		  Events("sub"),
		  (std::vector<std::string>{ "tuple", "ice:completed", "dtls:connecting", "dtls:connected" }));

		// The connected events carry the peer's certificate, the others nothing.
		for (const auto* notification : this->channel->Notifications(Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE))
		{
			const auto* body = notification->body_as_WebRtcTransport_DtlsStateChangeNotification();

			if (body->dtls_state() == 2u)
			{
				ASSERT_NE(body->remote_cert(), nullptr);
				EXPECT_EQ(body->remote_cert()->str(), this->peerCertificate->Pem());
			}
			else
			{
				EXPECT_EQ(body->remote_cert(), nullptr);
			}
		}

		const auto* dump = Dump("pub");

		EXPECT_EQ(dump->ice_state(), 2u);
		EXPECT_EQ(dump->dtls_state(), 2u);
		EXPECT_EQ(dump->dtls_parameters()->role(), testCase.localRole);
		ASSERT_NE(dump->ice_selected_tuple(), nullptr);
		EXPECT_EQ(dump->ice_selected_tuple()->remote_port(), publisher.peer->GetLocalPort());
		EXPECT_EQ(dump->ice_selected_tuple()->local_port(), publisher.port);
		EXPECT_EQ(dump->ice_selected_tuple()->remote_ip()->str(), "127.0.0.1");

		ASSERT_TRUE(Request("pub", Method::TRANSPORT_PRODUCE, [](flatbuffers::FlatBufferBuilder& builder) {
			            return std::make_pair(
			              Body::Transport_ProduceRequest,
			              TestBodies::BuildProduceRequest(builder, Road::VideoProduce(), "pv").Union());
		            })->accepted());
		ASSERT_TRUE(Request("sub", Method::TRANSPORT_CONSUME, [](flatbuffers::FlatBufferBuilder& builder) {
			            return std::make_pair(
			              Body::Transport_ConsumeRequest,
			              Road::BuildConsumeRequest(builder, Road::VideoConsume("pv"), "cv").Union());
		            })->accepted());

		// A key frame.
		const char* const names[] = { "vp8_00.rtp", "vp8_01.rtp", "vp8_02.rtp" };

		for (uint16_t i = 0u; i < 3u; ++i)
		{
			ASSERT_TRUE(publisher.peer->SendRtp(Video(names[i], static_cast<uint16_t>(100u + i))));
		}

		ASSERT_TRUE(Pump([&]() { return subscriber.peer->rtp.size() >= 3u; }));

		const auto received = subscriber.peer->rtp;

		for (const auto& packet : received)
		{
			EXPECT_EQ(Ssrc(packet), Road::VideoConsumerSsrc);
			EXPECT_EQ(packet[1] & 0x7Fu, Road::Vp8MappedPayloadType);
		}

		EXPECT_EQ(static_cast<uint16_t>(Seq(received[2]) - Seq(received[0])), 2u);

		// NACK of the second packet: answered over RTX.
		ASSERT_TRUE(subscriber.peer->SendRtcp(
		  Road::Rtcp::Nack(0x99u, Road::VideoConsumerSsrc, static_cast<uint16_t>(Seq(received[0]) + 1u), 0u)));
		ASSERT_TRUE(Pump(
		  [&]()
		  {
			  return std::any_of(
			    subscriber.peer->rtp.begin(),
			    subscriber.peer->rtp.end(),
			    [](const Bytes& packet) { return Ssrc(packet) == Road::VideoConsumerRtxSsrc; });
		  }));

		// PLI: relayed to the publisher for its own SSRC.
		const size_t plisBefore = CountFeedback(publisher.peer->rtcp, 206u, 1u, Road::VideoSsrc);

		ASSERT_TRUE(subscriber.peer->SendRtcp(Road::Rtcp::Pli(0x99u, Road::VideoConsumerSsrc)));
		ASSERT_TRUE(Pump(
		  [&]() { return CountFeedback(publisher.peer->rtcp, 206u, 1u, Road::VideoSsrc) > plisBefore; }));

		EXPECT_EQ(publisher.peer->undecryptable, 0u);
		EXPECT_EQ(subscriber.peer->undecryptable, 0u);

		const auto* stats = Stats("pub");

		EXPECT_GT(stats->base()->bytes_received(), 0u);
		EXPECT_GT(stats->base()->rtp_bytes_received(), 0u);
		EXPECT_EQ(stats->dtls_state(), 2u);
		EXPECT_EQ(stats->ice_state(), 2u);
		ASSERT_NE(stats->ice_selected_tuple(), nullptr);
	}
}

// ICE connects first and the endpoint (DTLS client) completes the handshake before the host
// announces its fingerprint: nothing is connected, and no media passes, until then.
TEST_F(WebRtcTransportTest, HandshakeBeforeConnectWaitsForTheFingerprint)
{
	auto& publisher  = AddEndpoint("pub", /*peerDtlsClient*/ true);
	auto& subscriber = AddEndpoint("sub", /*peerDtlsClient*/ true);

	ASSERT_TRUE(ConnectEndpoint(subscriber, RoleClient));
	ASSERT_TRUE(IceCheck(publisher));

	publisher.peer->StartDtls();

	ASSERT_TRUE(Pump([&]() { return publisher.peer->DtlsConnected(); }));

	const std::vector<std::string> waiting = { "tuple", "ice:completed", "dtls:connecting" };

	EXPECT_EQ(Events("pub"), waiting);
	EXPECT_EQ(Dump("pub")->dtls_state(), 1u);

	ASSERT_TRUE(Request("pub", Method::TRANSPORT_PRODUCE, [](flatbuffers::FlatBufferBuilder& builder) {
		            return std::make_pair(
		              Body::Transport_ProduceRequest,
		              TestBodies::BuildProduceRequest(builder, Road::AudioProduce(), "pa").Union());
	            })->accepted());
	ASSERT_TRUE(Request("sub", Method::TRANSPORT_CONSUME, [](flatbuffers::FlatBufferBuilder& builder) {
		            return std::make_pair(
		              Body::Transport_ConsumeRequest,
		              Road::BuildConsumeRequest(builder, Road::AudioConsume("pa"), "ca").Union());
	            })->accepted());

	// The endpoint has its keys already; the worker takes nothing before the fingerprint check.
	ASSERT_TRUE(publisher.peer->SendRtp(Audio(1u)));
	Settle();
	EXPECT_TRUE(subscriber.peer->rtp.empty());

	const auto* reply = Connect(publisher, RoleClient);

	ASSERT_TRUE(reply && reply->accepted());
	EXPECT_EQ(reply->body_as_WebRtcTransport_ConnectResponse()->dtls_local_role(), RoleServer);

	const std::vector<std::string> connected = {
		"tuple", "ice:completed", "dtls:connecting", "dtls:connected"
	};

	EXPECT_EQ(Events("pub"), connected);

	ASSERT_TRUE(publisher.peer->SendRtp(Audio(2u)));
	ASSERT_TRUE(Pump([&]() { return !subscriber.peer->rtp.empty(); }));
	EXPECT_EQ(Ssrc(subscriber.peer->rtp[0]), Road::AudioConsumerSsrc);
}

// The base hears of the path only while ICE and DTLS are both up: a handshake that finished
// before the host's connect, with consent expired in between, waits for ICE to come back.
TEST_F(WebRtcTransportTest, ConnectedOnlyWhileIceAndDtlsAreUp)
{
	auto& endpoint  = AddProbedEndpoint("w", /*peerDtlsClient*/ true);
	auto& transport = *this->probed;

	ASSERT_TRUE(IceCheck(endpoint));

	endpoint.peer->StartDtls();

	ASSERT_TRUE(Pump([&]() { return endpoint.peer->DtlsConnected(); }));

	// The peer stops checking: consent expires after 30 s.
	this->shared->AdvanceTimeMs(30000u);

	ASSERT_EQ(Dump("w")->ice_state(), 3u);

	ASSERT_TRUE(Connect(endpoint, RoleClient)->accepted());

	EXPECT_EQ(DtlsState("w"), 2u);
	EXPECT_FALSE(transport.IsConnectedNow());
	EXPECT_EQ(transport.calls, std::vector<std::string>{});

	// ICE comes back on the same path.
	ASSERT_TRUE(IceCheck(endpoint));

	EXPECT_TRUE(transport.IsConnectedNow());
	EXPECT_EQ(transport.calls, std::vector<std::string>{ "connected" });

	const std::vector<std::string> events = { "tuple",           "ice:completed",   "dtls:connecting",
		                                        "ice:disconnected", "dtls:connected", "tuple",
		                                        "ice:completed" };

	EXPECT_EQ(Events("w"), events);

	// Consent expires again while connected, then the peer closes DTLS.
	this->shared->AdvanceTimeMs(30000u);

	EXPECT_FALSE(transport.IsConnectedNow());
	EXPECT_EQ(transport.calls, (std::vector<std::string>{ "connected", "disconnected" }));

	ASSERT_TRUE(IceCheck(endpoint));

	endpoint.peer->Dtls().Close();
	endpoint.peer->FlushDtls();

	ASSERT_TRUE(Pump([&]() { return DtlsState("w") == 4u; }));
	EXPECT_EQ(
	  transport.calls,
	  (std::vector<std::string>{ "connected", "disconnected", "connected", "disconnected" }));
	EXPECT_FALSE(transport.IsConnectedNow());
}

// Only the first announced fingerprint counts, byte for byte; a mismatch fails the handshake and
// media is dropped afterwards.
TEST_F(WebRtcTransportTest, WrongFingerprintFailsTheHandshake)
{
	std::unique_ptr<TestCertificate> other(TestCertificate::Generate("other"));
	std::string lowercase = PeerFingerprint();

	std::transform(
	  lowercase.begin(), lowercase.end(), lowercase.begin(), [](unsigned char c) { return std::tolower(c); });

	struct Case
	{
		const char* name;
		std::vector<std::pair<uint8_t, std::string>> fingerprints;
		uint8_t peerRole;
	};

	// A server peer makes the worker client, after it started as server on ICE.
	const std::vector<Case> cases = {
		{ "another certificate", { { Sha256, other->Fingerprint(EVP_sha256()) } }, RoleClient },
		{ "lowercase", { { Sha256, lowercase } }, RoleServer },
		{ "other algorithm's value", { { 0u, PeerFingerprint() } }, RoleServer },
		{ "right one second", { { Sha256, other->Fingerprint(EVP_sha256()) }, { Sha256, PeerFingerprint() } }, RoleClient },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		const std::string id = std::string("w-") + testCase.name;
		auto& endpoint       = AddEndpoint(id, testCase.peerRole == RoleClient);

		ASSERT_TRUE(IceCheck(endpoint));
		ASSERT_TRUE(Request(id, Method::WEBRTCTRANSPORT_CONNECT, ConnectBody(testCase.fingerprints, testCase.peerRole))
		              ->accepted());

		if (testCase.peerRole == RoleClient)
		{
			endpoint.peer->StartDtls();
		}

		ASSERT_TRUE(Pump([&]() { return DtlsState(id) == 3u; }));

		std::vector<std::string> expected = { "tuple", "ice:completed", "dtls:connecting" };

		if (testCase.peerRole == RoleServer)
		{
			expected.emplace_back("dtls:connecting");
		}

		expected.emplace_back("dtls:failed");

		EXPECT_EQ(Events(id), expected);
		EXPECT_EQ(Dump(id)->dtls_state(), 3u);
		EXPECT_EQ(Stats(id)->dtls_state(), 3u);

		// Keys the endpoint may hold are worth nothing: what it sends is dropped.
		endpoint.peer->SendRtp(Audio(1u));
		Settle(20);
		EXPECT_EQ(Stats(id)->base()->rtp_bytes_received(), 0u);
	}
}

// When the SRTP sessions cannot be built from the exported keys, DTLS fails: the event, the dump
// and the statistics agree, and the transport never counts as connected.
TEST_F(WebRtcTransportWithoutSrtpTest, SrtpSessionFailureFailsDtls)
{
	auto& endpoint = AddProbedEndpoint("w", /*peerDtlsClient*/ true);

	ASSERT_TRUE(IceCheck(endpoint));
	ASSERT_TRUE(Connect(endpoint, RoleClient)->accepted());

	testing::internal::CaptureStderr();

	endpoint.peer->StartDtls();

	const bool failed = Pump([&]() { return DtlsState("w") == 3u; });
	const std::string err = testing::internal::GetCapturedStderr();

	ASSERT_TRUE(failed);
	EXPECT_NE(err.find("error creating SRTP sending session: srtp_create() failed"), std::string::npos) << err;
	EXPECT_EQ(Events("w"), (std::vector<std::string>{ "tuple", "ice:completed", "dtls:connecting", "dtls:failed" }));
	EXPECT_EQ(Dump("w")->dtls_state(), 3u);
	EXPECT_EQ(Stats("w")->dtls_state(), 3u);

	// Later ICE events never make it connected: consent expires, ICE comes back and DTLS runs
	// again from the start.
	this->shared->AdvanceTimeMs(30000u);

	ASSERT_TRUE(IceCheck(endpoint));
	EXPECT_FALSE(this->probed->IsConnectedNow());
	EXPECT_EQ(this->probed->calls, std::vector<std::string>{});
	EXPECT_EQ(
	  Events("w"),
	  (std::vector<std::string>{ "tuple",
	                             "ice:completed",
	                             "dtls:connecting",
	                             "dtls:failed",
	                             "ice:disconnected",
	                             "tuple",
	                             "ice:completed",
	                             "dtls:connecting" }));
}

// "transport.restartIce" gives fresh credentials; checks with the old ones go on working until
// the first one with the new ones; the path and DTLS stay as they are.
TEST_F(WebRtcTransportTest, IceRestartKeepsThePathAndDtls)
{
	auto& endpoint = AddEndpoint("w", /*peerDtlsClient*/ false);

	ASSERT_TRUE(ConnectEndpoint(endpoint, RoleServer));

	const auto eventsBefore = Events("w");
	std::set<std::string> seen = { endpoint.usernameFragment, endpoint.password };
	std::vector<std::pair<std::string, std::string>> restarts;

	for (int i = 0; i < 2; ++i)
	{
		const auto* reply = Request("w", Method::TRANSPORT_RESTART_ICE);

		ASSERT_TRUE(reply && reply->accepted());

		const auto* body = reply->body_as_Transport_RestartIceResponse();

		restarts.emplace_back(body->username_fragment()->str(), body->password()->str());

		EXPECT_TRUE(body->ice_lite());
		EXPECT_TRUE(IsCredential(restarts.back().first));
		EXPECT_TRUE(IsCredential(restarts.back().second));
		EXPECT_TRUE(seen.insert(restarts.back().first).second);
		EXPECT_TRUE(seen.insert(restarts.back().second).second);
	}

	const auto* dump = Dump("w");

	EXPECT_EQ(dump->ice_parameters()->username_fragment()->str(), restarts[1].first);
	EXPECT_EQ(dump->ice_parameters()->password()->str(), restarts[1].second);
	EXPECT_EQ(dump->ice_state(), 2u);
	EXPECT_EQ(dump->dtls_state(), 2u);
	ASSERT_NE(dump->ice_selected_tuple(), nullptr);

	// The second restart dropped the original credentials; the first restart's stay, answered
	// with their own password, until the first check with the newest ones.
	EXPECT_FALSE(IceCheck(endpoint));
	EXPECT_EQ(endpoint.peer->stunResponses.back().errorCode, 401u);
	EXPECT_TRUE(IceCheckWith(endpoint, restarts[0].first, restarts[0].second));
	EXPECT_TRUE(IceCheckWith(endpoint, restarts[1].first, restarts[1].second));
	EXPECT_FALSE(IceCheckWith(endpoint, restarts[0].first, restarts[0].second));
	EXPECT_EQ(endpoint.peer->stunResponses.back().errorCode, 401u);

	EXPECT_EQ(Events("w"), eventsBefore);
	EXPECT_EQ(Dump("w")->dtls_state(), 2u);
}

// Datagrams are sorted by their first bytes; what does not belong is dropped with its reason.
TEST_F(WebRtcTransportTest, ReceivedDatagramsAreSortedAndCheckedFirst)
{
	Settings::configuration.logLevel     = Settings::LogLevel::LOG_WARN;
	Settings::configuration.logTags      = {};
	Settings::configuration.logTags.rtp  = true;
	Settings::configuration.logTags.dtls = true;

	auto& endpoint = AddEndpoint("w", /*peerDtlsClient*/ true);

	// A second endpoint that ICE has not seen.
	WebRtcTestPeer::Options strangerOptions;

	strangerOptions.certificate = this->peerCertificate.get();

	WebRtcTestPeer stranger(strangerOptions);

	stranger.SetRemote("127.0.0.1", endpoint.port);

	Bytes bigRtp(2049u, 0u);

	bigRtp[0] = 0x80u;
	bigRtp[1] = 96u;

	Bytes justRtp(2048u, 0u);

	justRtp[0] = 0x80u;
	justRtp[1] = 96u;

	testing::internal::CaptureStderr();

	endpoint.peer->Send(bigRtp);
	endpoint.peer->Send(justRtp);
	// Neither RTP nor RTCP nor DTLS.
	endpoint.peer->Send(Bytes{ 0x80u, 96u, 0u });
	endpoint.peer->Send(Bytes(13u, 64u));
	Settle();

	ASSERT_TRUE(IceCheck(endpoint));

	stranger.StartDtls();
	Settle();

	const std::string err = testing::internal::GetCapturedStderr();

	EXPECT_NE(
	  err.find("ignoring RTP packet exceeding maximum size [len:2049, max len:2048]"), std::string::npos)
	  << err;
	EXPECT_EQ(err.find("[len:2048"), std::string::npos) << err;
	EXPECT_NE(err.find("ignoring DTLS data coming from an invalid tuple"), std::string::npos) << err;
	// Everything was counted as received.
	EXPECT_GE(Stats("w")->base()->bytes_received(), 2049u + 2048u + 3u + 13u);
	// The stranger's ClientHello never reached the DTLS transport, which waits as server.
	EXPECT_EQ(Events("w"), (std::vector<std::string>{ "tuple", "ice:completed", "dtls:connecting" }));
	EXPECT_EQ(Dump("w")->dtls_state(), 1u);
}

// ICE over a TCP candidate (RFC 6544, framed as RFC 4571): the connection is the tuple, and its
// closing takes the path away.
TEST_F(WebRtcTransportTest, IceOverTcpAndTheConnectionClosing)
{
	const auto* response = this->driver->Request(
	  this->router.get(), "r", Method::ROUTER_CREATE_WEBRTC_TRANSPORT, CreateBody("w", { ListenSpec{ 2u } }));

	ASSERT_TRUE(response && response->accepted());

	const auto* dump     = response->body_as_WebRtcTransport_DumpResponse();
	const std::string ufrag = dump->ice_parameters()->username_fragment()->str();
	const std::string pwd   = dump->ice_parameters()->password()->str();
	const uint16_t port     = dump->ice_candidates()->Get(0)->port();

	const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};

	addr.sin_family      = AF_INET;
	addr.sin_port        = htons(port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);

	const Bytes check = WebRtcTestPeer::BuildCheck(ufrag, pwd, /*useCandidate*/ true);
	Bytes frame{ static_cast<uint8_t>(check.size() >> 8), static_cast<uint8_t>(check.size()) };

	frame.insert(frame.end(), check.begin(), check.end());

	// Two frames in one write, the second one split.
	Bytes twice = frame;

	twice.insert(twice.end(), frame.begin(), frame.begin() + 5);
	ASSERT_EQ(::send(fd, twice.data(), twice.size(), 0), static_cast<ssize_t>(twice.size()));
	Settle();
	ASSERT_EQ(::send(fd, frame.data() + 5, frame.size() - 5u, 0), static_cast<ssize_t>(frame.size() - 5u));

	Bytes received;

	ASSERT_TRUE(Pump(
	  [&]()
	  {
		  uint8_t chunk[2048];
		  const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);

		  if (n > 0)
		  {
			  received.insert(received.end(), chunk, chunk + n);
		  }

		  // Two framed success responses.
		  size_t offset{ 0u };
		  size_t responses{ 0u };

		  while (offset + 2u <= received.size())
		  {
			  const size_t len = Utils::Byte::Get2Bytes(received.data(), offset);

			  if (offset + 2u + len > received.size())
			  {
				  break;
			  }

			  if (RTC::ICE::StunPacket::IsStun(received.data() + offset + 2u, len))
			  {
				  ++responses;
			  }

			  offset += 2u + len;
		  }

		  return responses == 2u;
	  }));

	const auto* connected = Dump("w");

	EXPECT_EQ(connected->ice_state(), 2u);
	ASSERT_NE(connected->ice_selected_tuple(), nullptr);
	EXPECT_EQ(connected->ice_selected_tuple()->protocol(), 2u);
	EXPECT_EQ(connected->ice_selected_tuple()->local_port(), port);

	::close(fd);

	ASSERT_TRUE(Pump([&]() { return Dump("w")->ice_state() == 3u; }));
	EXPECT_EQ(Dump("w")->ice_selected_tuple(), nullptr);
	EXPECT_EQ(Events("w"), (std::vector<std::string>{ "tuple", "ice:completed", "dtls:connecting", "ice:disconnected" }));
}
