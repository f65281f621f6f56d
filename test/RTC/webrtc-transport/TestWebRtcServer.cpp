// A WebRTC server's shared sockets on loopback with several WebRTC transports of a Router on
// them, and endpoints (ICE, DTLS, SRTP over UDP or TCP) that reach the transports only through
// the server.
#include "FBS/worker_generated.h"
#include "RTC/webrtc-transport/WebRtcServer.hpp"
#include "test/RTC/webrtc-transport/WebRtcTransportFixture.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace WebRtcTest;

namespace
{
	RequestBodyMaker CreateOnServerBody(
	  const std::string& transportId, const std::string& serverId, const OnServer& onServer = {})
	{
		return [transportId, serverId, onServer](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::make_pair(
			  Body::Router_CreateWebRtcTransportRequest,
			  BuildCreateOnServerRequest(builder, transportId, serverId, onServer).Union());
		};
	}

	// A raw TCP client of the loopback port, for the connections that never authenticate.
	int ConnectTcp(uint16_t port)
	{
		const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in addr{};

		addr.sin_family      = AF_INET;
		addr.sin_port        = htons(port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

		if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
		{
			::close(fd);

			return -1;
		}

		return fd;
	}

	// Whether the worker has closed the connection (end of stream or reset).
	bool PeerClosed(int fd)
	{
		uint8_t byte;
		const ssize_t n = ::recv(fd, &byte, 1u, MSG_DONTWAIT);

		return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
	}

	class WebRtcServerTest : public WebRtcTransportFixture
	{
	 protected:
		void TearDown() override
		{
			// The Router's transports go before the server they run on, as the Worker does it.
			this->probed.reset();
			this->router.reset();
			this->server.reset();

			WebRtcTransportFixture::TearDown();
		}

		RTC::WebRtcServer*
		OnRouterNeedWebRtcServer(RTC::Router* /*router*/, const std::string& id) override
		{
			return this->server && this->server->GetId() == id ? this->server.get() : nullptr;
		}

		// The server "s" on `listen`; throws what its constructor throws.
		void CreateServer(const std::vector<ListenSpec>& listen)
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(BuildCreateServerRequest(builder, "s", listen));

			const auto* request =
			  flatbuffers::GetRoot<FBS::Worker::CreateWebRtcServerRequest>(builder.GetBufferPointer());

			this->server =
			  std::make_unique<RTC::WebRtcServer>(this->shared.get(), "s", request->listen_infos());
		}

		const FBS::WebRtcServer::DumpResponse* ServerDump()
		{
			const auto* response = Request("s", Method::WEBRTCSERVER_DUMP);

			return response ? response->body_as_WebRtcServer_DumpResponse() : nullptr;
		}

		const FBS::Response::Response* CreateOnServer(
		  const std::string& transportId,
		  const OnServer& onServer    = {},
		  const std::string& serverId = "s")
		{
			return this->driver->Request(
			  this->router.get(),
			  "r",
			  Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER,
			  CreateOnServerBody(transportId, serverId, onServer));
		}

		// A transport on the server and an endpoint that reaches it on its first candidate of the
		// endpoint's protocol.
		Endpoint&
		AddServerEndpoint(const std::string& transportId, bool peerDtlsClient, bool tcp = false)
		{
			const auto* response = CreateOnServer(transportId);

			EXPECT_TRUE(response && response->accepted())
			  << (response && response->reason() ? response->reason()->str() : "");

			const auto* dump = response->body_as_WebRtcTransport_DumpResponse();
			auto endpoint    = std::make_unique<Endpoint>();
			WebRtcTestPeer::Options options;

			options.dtlsClient  = peerDtlsClient;
			options.certificate = this->peerCertificate.get();
			options.tcp         = tcp;

			endpoint->id               = transportId;
			endpoint->usernameFragment = dump->ice_parameters()->username_fragment()->str();
			endpoint->password         = dump->ice_parameters()->password()->str();

			for (const auto* candidate : *dump->ice_candidates())
			{
				if (candidate->protocol() == (tcp ? 2u : 1u))
				{
					endpoint->port = candidate->port();

					break;
				}
			}

			endpoint->peer = std::make_unique<WebRtcTestPeer>(options);
			endpoint->peer->SetRemote("127.0.0.1", endpoint->port);

			this->endpoints.push_back(std::move(endpoint));

			return *this->endpoints.back();
		}

		uint64_t BytesReceived(const std::string& transportId)
		{
			const auto* stats = Stats(transportId);

			return stats ? stats->base()->bytes_received() : 0u;
		}

		uint16_t ServerPort(bool tcp)
		{
			const auto* dump = ServerDump();

			return tcp ? dump->tcp_servers()->Get(0)->port() : dump->udp_sockets()->Get(0)->port();
		}

		std::unique_ptr<RTC::WebRtcServer> server;
	};
} // namespace

TEST_F(WebRtcServerTest, CreationDumpAndCandidates)
{
	CreateServer({ ListenSpec{},
	               ListenSpec{ 2u },
	               // Neither UDP nor TCP: nothing, and no index.
	               ListenSpec{ 3u },
	               ListenSpec{ 1u, "127.0.0.1", "192.0.2.1", /*exposeInternalIp*/ true } });

	const auto* dump = ServerDump();

	ASSERT_NE(dump, nullptr);
	EXPECT_EQ(dump->id()->str(), "s");
	ASSERT_EQ(dump->udp_sockets()->size(), 2u);
	ASSERT_EQ(dump->tcp_servers()->size(), 1u);
	EXPECT_EQ(dump->udp_sockets()->Get(0)->ip()->str(), "127.0.0.1");
	EXPECT_NE(dump->udp_sockets()->Get(0)->port(), 0u);
	EXPECT_NE(dump->udp_sockets()->Get(1)->port(), dump->udp_sockets()->Get(0)->port());
	EXPECT_NE(dump->tcp_servers()->Get(0)->port(), 0u);
	EXPECT_EQ(dump->web_rtc_transport_ids()->size(), 0u);
	EXPECT_EQ(dump->local_ice_username_fragments()->size(), 0u);

	const uint16_t udp0 = dump->udp_sockets()->Get(0)->port();
	const uint16_t udp1 = dump->udp_sockets()->Get(1)->port();
	const uint16_t tcp0 = dump->tcp_servers()->Get(0)->port();

	struct Candidate
	{
		uint32_t localPreference;
		const char* address;
		uint8_t protocol;
		uint16_t port;
		bool internal{ false };
	};

	struct Case
	{
		const char* name;
		OnServer onServer;
		std::vector<Candidate> expected;
	};

	const std::vector<Case> cases = {
		{ "both",
		  {},
		  { { 10000u, "127.0.0.1", 1u, udp0 },
		    { 9900u, "127.0.0.1", 2u, tcp0 },
		    { 9800u, "192.0.2.1", 1u, udp1 },
		    { 9800u, "127.0.0.1", 1u, udp1, true } } },
		{ "prefer UDP",
		  { true, true, true, false },
		  { { 11000u, "127.0.0.1", 1u, udp0 },
		    { 9900u, "127.0.0.1", 2u, tcp0 },
		    { 10800u, "192.0.2.1", 1u, udp1 },
		    { 10800u, "127.0.0.1", 1u, udp1, true } } },
		{ "TCP only, preferred", { false, true, false, true }, { { 10900u, "127.0.0.1", 2u, tcp0 } } },
		{ "UDP only",
		  { true, false, false, false },
		  { { 10000u, "127.0.0.1", 1u, udp0 },
		    { 9800u, "192.0.2.1", 1u, udp1 },
		    { 9800u, "127.0.0.1", 1u, udp1, true } } },
	};

	int n{ 0 };

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		const std::string transportId = "t" + std::to_string(n++);
		const auto* response          = CreateOnServer(transportId, testCase.onServer);

		ASSERT_TRUE(response && response->accepted()) << response->reason()->str();

		const auto* candidates = response->body_as_WebRtcTransport_DumpResponse()->ice_candidates();

		ASSERT_EQ(candidates->size(), testCase.expected.size());

		for (size_t i = 0; i < testCase.expected.size(); ++i)
		{
			const auto& expected = testCase.expected[i];

			// The internal IP's candidate of an announced entry is 1000 below the announced one.
			const uint32_t priority = expected.internal
			                            ? (64u << 24) + (expected.localPreference << 8) + 255u - 1000u
			                            : (64u << 24) + (expected.localPreference << 8) + 255u;

			EXPECT_EQ(candidates->Get(i)->priority(), priority) << i;
			EXPECT_EQ(candidates->Get(i)->address()->str(), expected.address) << i;
			EXPECT_EQ(candidates->Get(i)->protocol(), expected.protocol) << i;
			EXPECT_EQ(candidates->Get(i)->port(), expected.port) << i;
		}
	}

	// Every transport and its fragment are listed.
	dump = ServerDump();
	EXPECT_EQ(dump->web_rtc_transport_ids()->size(), cases.size());
	EXPECT_EQ(dump->local_ice_username_fragments()->size(), cases.size());

	// A server that offers nothing for the options: the transport refuses to exist.
	const auto* refused = CreateOnServer("none", { false, false, false, false });

	ASSERT_NE(refused, nullptr);
	EXPECT_FALSE(refused->accepted());
	EXPECT_EQ(refused->error()->str(), "TypeError");
	EXPECT_EQ(refused->reason()->str(), "empty iceCandidates");

	const auto* unknownServer = CreateOnServer("x", {}, "nope");

	EXPECT_EQ(unknownServer->error()->str(), "Error");
	EXPECT_EQ(
	  unknownServer->reason()->str(), "wrong webRtcServerId (no associated WebRtcServer found)");

	const auto* unknownMethod = Request("s", Method::ROUTER_DUMP);

	EXPECT_EQ(unknownMethod->reason()->str(), "unknown method 'router.dump'");
	EXPECT_EQ(ServerDump()->web_rtc_transport_ids()->size(), cases.size());
}

TEST_F(WebRtcServerTest, CreationErrors)
{
	try
	{
		CreateServer({});
		ADD_FAILURE() << "an empty list was taken";
	}
	catch (const QuorvenalTypeError& error)
	{
		EXPECT_STREQ(error.what(), "wrong listenInfos (empty array)");
	}

	// The id is taken: the sockets bound so far are given back.
	try
	{
		this->shared->registrator.RegisterHandler("s", this->router.get(), nullptr);
		CreateServer({ ListenSpec{}, ListenSpec{ 2u } });
		ADD_FAILURE() << "a taken id was taken";
	}
	catch (const QuorvenalError& error)
	{
		EXPECT_STREQ(error.what(), "Channel request handler with ID s already exists");
	}

	this->shared->registrator.UnregisterHandler("s");

	EXPECT_EQ(this->server, nullptr);
}

// Each endpoint's checks reach its own transport through the one UDP port, DTLS connects on
// each, and each endpoint's media is counted by its transport only.
TEST_F(WebRtcServerTest, TransportsShareTheServerAndTrafficReachesOnlyItsOwn)
{
	CreateServer({ ListenSpec{}, ListenSpec{ 2u } });

	auto& a = AddServerEndpoint("a", /*peerDtlsClient*/ true);
	auto& b = AddServerEndpoint("b", /*peerDtlsClient*/ false);
	auto& c = AddServerEndpoint("c", /*peerDtlsClient*/ true, /*tcp*/ true);

	EXPECT_EQ(a.port, b.port);

	ASSERT_TRUE(ConnectEndpoint(a, RoleClient));
	ASSERT_TRUE(ConnectEndpoint(b, RoleServer));
	ASSERT_TRUE(ConnectEndpoint(c, RoleClient));

	for (const auto* id : { "a", "b", "c" })
	{
		SCOPED_TRACE(id);

		// b's worker side started DTLS as server on ICE and became client on connect.
		std::vector<std::string> expected{
			"tuple", "ice:completed", "dtls:connecting", "dtls:connected"
		};

		if (std::string(id) == "b")
		{
			expected.insert(expected.begin() + 2, "dtls:connecting");
		}

		EXPECT_EQ(Events(id), expected);
		ASSERT_NE(Dump(id)->ice_selected_tuple(), nullptr);
	}

	EXPECT_EQ(Dump("a")->ice_selected_tuple()->remote_port(), a.peer->GetLocalPort());
	EXPECT_EQ(Dump("b")->ice_selected_tuple()->remote_port(), b.peer->GetLocalPort());
	EXPECT_EQ(Dump("c")->ice_selected_tuple()->protocol(), 2u);
	EXPECT_EQ(Dump("c")->ice_selected_tuple()->remote_port(), c.peer->GetLocalPort());

	const uint64_t aBefore = BytesReceived("a");
	const uint64_t bBefore = BytesReceived("b");
	const uint64_t cBefore = BytesReceived("c");

	// An RTCP receiver report from each endpoint, 8 bytes plain.
	const Bytes rr{ 0x80, 201, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44 };

	ASSERT_TRUE(a.peer->SendRtcp(rr));
	ASSERT_TRUE(a.peer->SendRtcp(rr));
	ASSERT_TRUE(c.peer->SendRtcp(rr));
	ASSERT_TRUE(Pump([&]() { return BytesReceived("a") > aBefore && BytesReceived("c") > cBefore; }));
	Settle();

	const uint64_t aGrew = BytesReceived("a") - aBefore;

	EXPECT_EQ(BytesReceived("b"), bBefore);
	EXPECT_EQ(BytesReceived("c") - cBefore, aGrew / 2u);

	// The server lists what it routes.
	const auto* dump = ServerDump();

	EXPECT_EQ(dump->web_rtc_transport_ids()->size(), 3u);
	ASSERT_EQ(dump->local_ice_username_fragments()->size(), 3u);

	for (const auto* entry : *dump->local_ice_username_fragments())
	{
		const auto& endpoint = entry->web_rtc_transport_id()->str() == "a"   ? a
		                       : entry->web_rtc_transport_id()->str() == "b" ? b
		                                                                     : c;

		EXPECT_EQ(entry->local_ice_username_fragment()->str(), endpoint.usernameFragment);
	}

	// Closing a transport takes its fragment and tuples off the server; the others go on.
	const auto* closed = this->driver->Request(
	  this->router.get(),
	  "r",
	  Method::ROUTER_CLOSE_TRANSPORT,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  {
		  return std::make_pair(
		    Body::Router_CloseTransportRequest,
		    FBS::Router::CreateCloseTransportRequestDirect(builder, "a").Union());
	  });

	ASSERT_TRUE(closed && closed->accepted());

	EXPECT_EQ(ServerDump()->local_ice_username_fragments()->size(), 2u);

	const uint64_t bNow = BytesReceived("b");

	// a's path now belongs to nobody: its traffic is dropped, b's still arrives.
	ASSERT_TRUE(a.peer->SendRtcp(rr));
	ASSERT_TRUE(b.peer->SendRtcp(rr));
	ASSERT_TRUE(Pump([&]() { return BytesReceived("b") > bNow; }));
	EXPECT_TRUE(IceCheck(b));

	// a's fragment is unknown now: no answer.
	const size_t answered = a.peer->stunResponses.size();

	a.peer->SendCheck(a.usernameFragment, a.password);
	Settle(100);
	EXPECT_EQ(a.peer->stunResponses.size(), answered);
}

TEST_F(WebRtcServerTest, HostileInputOnTheSharedPorts)
{
	CreateServer({ ListenSpec{}, ListenSpec{ 2u } });

	auto& a        = AddServerEndpoint("a", /*peerDtlsClient*/ true);
	auto& stranger = AddServerEndpoint("b", /*peerDtlsClient*/ true);

	ASSERT_TRUE(ConnectEndpoint(a, RoleClient));

	const uint64_t aBefore = BytesReceived("a");
	const uint64_t bBefore = BytesReceived("b");

	// An unknown fragment: no answer, nothing learnt.
	stranger.peer->SendCheck("nobody", stranger.password);
	Settle(100);
	EXPECT_TRUE(stranger.peer->stunResponses.empty());

	// The right fragment with a wrong password: the transport answers 401 and learns nothing.
	EXPECT_FALSE(IceCheckWith(stranger, stranger.usernameFragment, "wrong"));
	ASSERT_EQ(stranger.peer->stunResponses.size(), 1u);
	EXPECT_EQ(stranger.peer->stunResponses.back().errorCode, 401u);

	// The fragment alone, without the colon and the peer's fragment, reaches the transport,
	// which answers 401.
	{
		uint8_t buffer[512];
		std::unique_ptr<RTC::ICE::StunPacket> packet(RTC::ICE::StunPacket::Factory(
		  buffer,
		  sizeof(buffer),
		  RTC::ICE::StunPacket::Class::REQUEST,
		  RTC::ICE::StunPacket::Method::BINDING));

		packet->AddUsername(stranger.usernameFragment);
		packet->AddPriority(1u);
		packet->AddIceControlling(1u);
		packet->Protect(stranger.password);

		stranger.peer->Send(Bytes(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength()));
		ASSERT_TRUE(Pump([&]() { return stranger.peer->stunResponses.size() == 2u; }));
		EXPECT_EQ(stranger.peer->stunResponses.back().errorCode, 401u);
	}

	// Garbage, a broken STUN header, RTP, RTCP and DTLS from a tuple that no check made known.
	const std::vector<Bytes> garbage = {
		{ 0x00 },
		{ 0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xff },
		{ 0x80, 0x60, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0, 2, 0xde, 0xad },
		{ 0x80, 200, 0x00, 0x06, 0, 0, 0, 1 },
		Bytes(40, 22),
		Bytes(1500, 0xff),
	};

	for (const auto& datagram : garbage)
	{
		stranger.peer->Send(datagram);
	}

	Settle(100);

	EXPECT_EQ(stranger.peer->stunResponses.size(), 2u);
	EXPECT_EQ(Dump("b")->ice_state(), 0u);
	EXPECT_EQ(BytesReceived("b"), bBefore);
	EXPECT_EQ(BytesReceived("a"), aBefore);
	EXPECT_EQ(Events("b"), std::vector<std::string>{});

	// TCP: garbage frames and a flood of connections that never authenticate.
	const uint16_t tcpPort = ServerPort(/*tcp*/ true);
	std::vector<int> flood;

	for (int i = 0; i < 32; ++i)
	{
		const int fd = ConnectTcp(tcpPort);

		ASSERT_GE(fd, 0);
		flood.push_back(fd);

		const uint8_t junk[] = { 0x00, 0x04, 0xde, 0xad, 0xbe, 0xef, 0x00, 0x00 };

		(void)::send(fd, junk, sizeof(junk), MSG_NOSIGNAL);
	}

	Settle(100);

	// a still works as before.
	EXPECT_TRUE(IceCheck(a));
	EXPECT_EQ(Dump("a")->ice_state(), 2u);
	EXPECT_EQ(Dump("b")->ice_state(), 0u);
	EXPECT_EQ(ServerDump()->local_ice_username_fragments()->size(), 2u);

	for (const int fd : flood)
	{
		EXPECT_FALSE(PeerClosed(fd));
	}

	// None authenticated: all are closed once their time is up.
	this->shared->AdvanceTimeMs(RTC::WebRtcTransport::TcpAuthenticationTimeoutMs);

	ASSERT_TRUE(Pump(
	  [&]()
	  { return std::all_of(flood.begin(), flood.end(), [](int fd) { return PeerClosed(fd); }); }));

	for (const int fd : flood)
	{
		::close(fd);
	}

	EXPECT_TRUE(IceCheck(a));
}

// A connection closes unless an ICE check on it succeeds in time, on a server and on a
// transport's own TCP server alike; an authenticated one stays.
TEST_F(WebRtcServerTest, UnauthenticatedTcpConnectionsCloseAfterTheirTime)
{
	for (const bool onServer : { true, false })
	{
		SCOPED_TRACE(onServer ? "server" : "own sockets");

		this->endpoints.clear();
		this->router.reset();
		this->server.reset();
		this->router = std::make_unique<RTC::Router>(this->shared.get(), "r", this);

		Endpoint* authenticated;

		if (onServer)
		{
			CreateServer({ ListenSpec{ 2u } });

			authenticated = &AddServerEndpoint("a", /*peerDtlsClient*/ true, /*tcp*/ true);
		}
		else
		{
			const auto* response = this->driver->Request(
			  this->router.get(),
			  "r",
			  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
			  CreateBody("a", { ListenSpec{ 2u } }));

			ASSERT_TRUE(response && response->accepted());

			const auto* dump = response->body_as_WebRtcTransport_DumpResponse();
			auto endpoint    = std::make_unique<Endpoint>();
			WebRtcTestPeer::Options options;

			options.tcp         = true;
			options.certificate = this->peerCertificate.get();

			endpoint->id               = "a";
			endpoint->usernameFragment = dump->ice_parameters()->username_fragment()->str();
			endpoint->password         = dump->ice_parameters()->password()->str();
			endpoint->port             = dump->ice_candidates()->Get(0)->port();
			endpoint->peer             = std::make_unique<WebRtcTestPeer>(options);
			endpoint->peer->SetRemote("127.0.0.1", endpoint->port);
			this->endpoints.push_back(std::move(endpoint));
			authenticated = this->endpoints.back().get();
		}

		const int silent = ConnectTcp(authenticated->port);
		const int late   = ConnectTcp(authenticated->port);

		ASSERT_GE(silent, 0);
		ASSERT_GE(late, 0);
		Settle();

		ASSERT_TRUE(IceCheck(*authenticated));

		this->shared->AdvanceTimeMs(RTC::WebRtcTransport::TcpAuthenticationTimeoutMs - 1u);
		Settle();

		EXPECT_FALSE(PeerClosed(silent));
		EXPECT_FALSE(PeerClosed(late));

		// Renews the peer's consent, which would expire together with the connections' time.
		ASSERT_TRUE(IceCheck(*authenticated));

		this->shared->AdvanceTimeMs(1u);

		EXPECT_TRUE(Pump([&]() { return PeerClosed(silent) && PeerClosed(late); }));

		// The authenticated connection is still the transport's path.
		this->shared->AdvanceTimeMs(RTC::WebRtcTransport::TcpAuthenticationTimeoutMs / 2u);
		Settle();
		EXPECT_FALSE(authenticated->peer->TcpClosed());
		EXPECT_TRUE(IceCheck(*authenticated));
		EXPECT_EQ(Dump("a")->ice_state(), 2u);

		::close(silent);
		::close(late);
	}
}

// During an ICE restart both fragments route to the transport, until a check with the new
// credentials retires the old ones.
TEST_F(WebRtcServerTest, IceRestartRoutesBothFragmentsUntilTheNewOneIsUsed)
{
	CreateServer({ ListenSpec{} });

	auto& a = AddServerEndpoint("a", /*peerDtlsClient*/ true);

	ASSERT_TRUE(IceCheck(a));

	const auto* restarted = Request("a", Method::TRANSPORT_RESTART_ICE);

	ASSERT_TRUE(restarted && restarted->accepted());

	const std::string newUfrag =
	  restarted->body_as_Transport_RestartIceResponse()->username_fragment()->str();
	const std::string newPwd = restarted->body_as_Transport_RestartIceResponse()->password()->str();

	EXPECT_EQ(ServerDump()->local_ice_username_fragments()->size(), 2u);

	// A path the server does not know yet, with the old credentials: routed by the old fragment.
	WebRtcTestPeer::Options options;

	options.certificate = this->peerCertificate.get();

	auto second  = std::make_unique<Endpoint>();
	second->id   = "a";
	second->port = a.port;
	second->peer = std::make_unique<WebRtcTestPeer>(options);
	second->peer->SetRemote("127.0.0.1", a.port);
	this->endpoints.push_back(std::move(second));

	auto& other = *this->endpoints.back();

	EXPECT_TRUE(IceCheckWith(other, a.usernameFragment, a.password));
	EXPECT_EQ(ServerDump()->local_ice_username_fragments()->size(), 2u);

	// The new credentials: the old fragment goes from the server.
	EXPECT_TRUE(IceCheckWith(a, newUfrag, newPwd));

	const auto* dump = ServerDump();

	ASSERT_EQ(dump->local_ice_username_fragments()->size(), 1u);
	EXPECT_EQ(
	  dump->local_ice_username_fragments()->Get(0)->local_ice_username_fragment()->str(), newUfrag);
}

// Closing a TCP connection takes the tuple off the transport's ICE server and the server's
// table: a new connection must authenticate again.
TEST_F(WebRtcServerTest, ClosingATcpConnectionRemovesItsTuple)
{
	CreateServer({ ListenSpec{ 2u } });

	auto& a = AddServerEndpoint("a", /*peerDtlsClient*/ true, /*tcp*/ true);

	ASSERT_TRUE(IceCheck(a));
	EXPECT_EQ(Dump("a")->ice_state(), 2u);

	// The endpoint goes away: its only path is gone.
	this->endpoints.clear();

	ASSERT_TRUE(Pump([&]() { return Dump("a")->ice_state() == 3u; }));
	EXPECT_EQ(Dump("a")->ice_selected_tuple(), nullptr);
	EXPECT_EQ(
	  Events("a"),
	  (std::vector<std::string>{ "tuple", "ice:completed", "dtls:connecting", "ice:disconnected" }));
}

// A tuple that two transports both added stays the first one's when the second removes it.
TEST_F(WebRtcServerTest, TupleKeyCollisionKeepsTheFirstMapping)
{
	CreateServer({ ListenSpec{} });

	// One more socket that reports to the server, so that the test knows the local end of the
	// tuples on it.
	std::string ip = "127.0.0.1";
	auto socket    = std::make_unique<RTC::UdpSocket>(this->server.get(), ip, 0u, RTC::SocketFlags{});
	auto& a        = AddServerEndpoint("a", /*peerDtlsClient*/ true);

	a.peer->SetRemote("127.0.0.1", socket->GetLocalPort());

	ASSERT_TRUE(ConnectEndpoint(a, RoleClient));

	// A second transport on the server, made here so that the test can speak for it.
	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(WebRtcTest::BuildOptions(builder, {}));

	auto second = std::make_unique<RTC::WebRtcTransport>(
	  this->shared.get(),
	  "second",
	  this->router.get(),
	  this->server.get(),
	  this->server->GetIceCandidates(true, true, false, false),
	  flatbuffers::GetRoot<FBS::WebRtcTransport::WebRtcTransportOptions>(builder.GetBufferPointer()));

	// a's path: the socket and the endpoint's address.
	sockaddr_in remote{};

	remote.sin_family      = AF_INET;
	remote.sin_port        = htons(a.peer->GetLocalPort());
	remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	RTC::TransportTuple tuple(socket.get(), reinterpret_cast<const sockaddr*>(&remote));

	tuple.StoreRemoteAddress();

	auto* listener = static_cast<RTC::WebRtcTransport::WebRtcTransportListener*>(this->server.get());

	listener->OnWebRtcTransportTransportTupleAdded(second.get(), &tuple);
	listener->OnWebRtcTransportTransportTupleRemoved(second.get(), &tuple);

	// a's media from that path still reaches a.
	const uint64_t before = BytesReceived("a");
	const Bytes rr{ 0x80, 201, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44 };

	ASSERT_TRUE(a.peer->SendRtcp(rr));
	EXPECT_TRUE(Pump([&]() { return BytesReceived("a") > before; }));

	// And it stays a's once the second transport is gone.
	second.reset();

	const uint64_t later = BytesReceived("a");

	ASSERT_TRUE(a.peer->SendRtcp(rr));
	EXPECT_TRUE(Pump([&]() { return BytesReceived("a") > later; }));

	// a may still send its close alert on the socket.
	this->router.reset();
}

// A transport whose id is taken by another object fails after its ICE server mapped its
// fragment on the server: nothing of it may stay there.
TEST_F(WebRtcServerTest, FailedTransportCreationLeavesNothingOnTheServer)
{
	CreateServer({ ListenSpec{} });

	// "r" is the Router's id: the transport check passes, the registration fails.
	const auto* response = CreateOnServer("r");

	ASSERT_NE(response, nullptr);
	EXPECT_FALSE(response->accepted());
	EXPECT_EQ(response->reason()->str(), "Channel request handler with ID r already exists");

	const auto* dump = ServerDump();

	EXPECT_EQ(dump->web_rtc_transport_ids()->size(), 0u);
	EXPECT_EQ(dump->local_ice_username_fragments()->size(), 0u);

	// The server still serves the next transport.
	auto& a = AddServerEndpoint("a", /*peerDtlsClient*/ true);

	EXPECT_TRUE(ConnectEndpoint(a, RoleClient));
	EXPECT_EQ(ServerDump()->web_rtc_transport_ids()->size(), 1u);
}

// Closing the server makes the Router delete every transport on it; a transport with its own
// sockets stays.
TEST_F(WebRtcServerTest, ClosingTheServerDeletesItsTransports)
{
	CreateServer({ ListenSpec{}, ListenSpec{ 2u } });

	auto& a = AddServerEndpoint("a", /*peerDtlsClient*/ true);

	AddServerEndpoint("b", /*peerDtlsClient*/ true, /*tcp*/ true);

	ASSERT_TRUE(ConnectEndpoint(a, RoleClient));
	ASSERT_TRUE(IceCheck(*this->endpoints.back()));

	const auto* own = this->driver->Request(
	  this->router.get(), "r", Method::ROUTER_CREATE_WEBRTC_TRANSPORT, CreateBody("own"));

	ASSERT_TRUE(own && own->accepted());

	this->server.reset();

	const auto* routerDump = this->driver->Request(this->router.get(), "r", Method::ROUTER_DUMP)
	                           ->body_as_Router_DumpResponse();

	ASSERT_EQ(routerDump->transport_ids()->size(), 1u);
	EXPECT_EQ(routerDump->transport_ids()->Get(0)->str(), "own");
	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("a"), nullptr);
	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("b"), nullptr);
	EXPECT_EQ(this->shared->registrator.GetChannelRequestHandler("s"), nullptr);

	// The TCP endpoint's connection went with the server.
	EXPECT_TRUE(Pump(
	  [&]()
	  {
		  this->endpoints.back()->peer->Poll();
		  return this->endpoints.back()->peer->TcpClosed();
	  }));
}
