/*
 * Runs worker transports and their remote endpoints on one thread and takes them through ICE,
 * connect and the DTLS handshake. AddEndpoint or AddProbedEndpoint makes a transport, and AddPeer
 * builds the matching endpoint from the ICE parameters in its dump. Nothing moves unless Pump
 * runs, which gives the loop and the endpoints turns until a condition holds. ConnectEndpoint
 * strings the steps together, and DtlsState and Events read the outcome from the messages the
 * channel has captured.
 */
#ifndef QUORVENAL_TEST_WEBRTC_TRANSPORT_FIXTURE_HPP
#define QUORVENAL_TEST_WEBRTC_TRANSPORT_FIXTURE_HPP

#include "FBS/response_generated.h"
#include "RTC/Router.hpp"
#include "RTC/webrtc-transport/DtlsTransport.hpp"
#include "RTC/webrtc-transport/WebRtcTransport.hpp"
#include "core/DepLibSRTP.hpp"
#include "core/Settings.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/ChannelDriver.hpp"
#include "test/RTC/ProducerTestHelpers.hpp"
#include "test/RTC/webrtc-transport/WebRtcTransportBodies.hpp"
#include "test/RTC/webrtc-transport/WebRtcTestPeer.hpp"
#include "test/core/handles/LoopFixture.hpp"
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace WebRtcTest
{
	// The lambda holds copies of its arguments, so the maker still works after the caller's
	// temporaries are gone. It returns the body type together with the offset, since a flatbuffers
	// union needs both.
	inline RequestBodyMaker CreateBody(
	  const std::string& transportId,
	  const std::vector<ListenSpec>& listen = { ListenSpec{} },
	  uint8_t iceConsentTimeout             = 30u)
	{
		return [transportId, listen, iceConsentTimeout](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::make_pair(
			  Body::Router_CreateWebRtcTransportRequest,
			  BuildCreateRequest(builder, transportId, listen, iceConsentTimeout).Union());
		};
	}

	inline RequestBodyMaker
	ConnectBody(const std::vector<std::pair<uint8_t, std::string>>& fingerprints, uint8_t role)
	{
		return [fingerprints, role](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::make_pair(
			  Body::WebRtcTransport_ConnectRequest, BuildConnectRequest(builder, fingerprints, role).Union());
		};
	}

	// A WebRTC transport that records when the base is told that the path came or went.
	class ProbedWebRtcTransport : public RTC::WebRtcTransport
	{
	 public:
		using RTC::WebRtcTransport::WebRtcTransport;

	 public:
		bool IsConnectedNow() const
		{
			return IsConnected();
		}

	 protected:
		// The call is noted before the base acts on it, so the list keeps the order in which the
		// calls began.
		void Connected() override
		{
			this->calls.emplace_back("connected");
			RTC::WebRtcTransport::Connected();
		}
		void Disconnected() override
		{
			this->calls.emplace_back("disconnected");
			RTC::WebRtcTransport::Disconnected();
		}

	 public:
		std::vector<std::string> calls;
	};

	// One transport of the fixture's Router and the endpoint that talks to it.
	struct Endpoint
	{
		std::string id;
		std::string usernameFragment;
		std::string password;
		uint16_t port{ 0u };
		std::unique_ptr<WebRtcTestPeer> peer;
		// How many of the peer's STUN responses earlier checks have used up; a new check waits for
		// the count to pass this.
		size_t stunResponsesSeen{ 0u };
	};
} // namespace WebRtcTest

// A Router "r" on this thread's loop with the manual clock and timers of ManualShared, a
// capturing channel, and WebRTC endpoints (WebRtcTestPeer) on loopback.
class WebRtcTransportFixture : public LoopFixture, public RTC::Router::Listener
{
 protected:
	// Without SRTP, libSRTP is neither set up nor torn down by the fixture; the flag is read in
	// both places so that the two calls stay paired.
	explicit WebRtcTransportFixture(bool withSrtp_ = true) : withSrtp(withSrtp_)
	{
	}

	void SetUp() override
	{
		LoopFixture::SetUp();

		// Tests may change the global settings; TearDown puts this copy back so that the next test
		// starts from the same values.
		this->saved = Settings::configuration;

		Utils::Crypto::ClassInit();
		RTC::DtlsTransport::ClassInit();

		if (this->withSrtp)
		{
			DepLibSRTP::ClassInit();
		}

		// The order matters: the shared part and the driver point to the channel, and the Router
		// points to the shared part.
		this->channel = std::make_unique<CapturingChannel>();
		this->shared  = std::make_unique<ChannelShared>(&this->channel->channel);
		this->driver  = std::make_unique<ChannelDriver>(this->channel.get());
		this->router  = std::make_unique<RTC::Router>(this->shared.get(), "r", this);
		// One certificate serves all endpoints of a test, so PeerFingerprint is right for
		// whichever endpoint is being connected.
		this->peerCertificate.reset(TestCertificate::Generate("peer"));
	}

	void TearDown() override
	{
		// Objects go before what they point to: the probed transport was given the Router and the
		// shared part, the Router the shared part, and that in turn the channel.
		this->probed.reset();
		this->router.reset();
		this->endpoints.clear();
		this->driver.reset();
		this->shared.reset();
		this->channel.reset();

		if (this->withSrtp)
		{
			DepLibSRTP::ClassDestroy();
		}

		// The class-wide state goes after the transports that use it, and in the reverse order of
		// SetUp.
		RTC::DtlsTransport::ClassDestroy();
		Utils::Crypto::ClassDestroy();

		Settings::configuration = this->saved;

		LoopFixture::TearDown();
	}

	// There is no server to offer, whatever the id; the transports made here listen on addresses
	// of their own.
	RTC::WebRtcServer* OnRouterNeedWebRtcServer(RTC::Router* /*router*/, const std::string& /*id*/) override
	{
		return nullptr;
	}

	// Finds the handler by id in the registrator, as opposed to AddEndpoint, which hands its
	// request to the Router directly. An unknown id fails the test and returns null; the explicit
	// return is needed because EXPECT_NE lets the function go on.
	const FBS::Response::Response* Request(
	  const std::string& handlerId, WebRtcTest::Method method, const RequestBodyMaker& makeBody = nullptr)
	{
		auto* handler = this->shared->registrator.GetChannelRequestHandler(handlerId);

		EXPECT_NE(handler, nullptr) << handlerId;

		if (!handler)
		{
			return nullptr;
		}

		return this->driver->Request(handler, handlerId, method, makeBody);
	}

	// Null when there is no response, and also when the response carries a body of another type,
	// as a rejected request does.
	const FBS::WebRtcTransport::DumpResponse* Dump(const std::string& transportId)
	{
		const auto* response = Request(transportId, WebRtcTest::Method::TRANSPORT_DUMP);

		return response ? response->body_as_WebRtcTransport_DumpResponse() : nullptr;
	}

	const FBS::WebRtcTransport::GetStatsResponse* Stats(const std::string& transportId)
	{
		const auto* response = Request(transportId, WebRtcTest::Method::TRANSPORT_GET_STATS);

		return response ? response->body_as_WebRtcTransport_GetStatsResponse() : nullptr;
	}

	// A transport on one UDP socket of 127.0.0.1 and an endpoint for it (DTLS client or server).
	WebRtcTest::Endpoint& AddEndpoint(
	  const std::string& transportId, bool peerDtlsClient, const std::string& srtpProfiles = "")
	{
		// The reply to the create request already holds the transport's dump, so no second request
		// is needed for the ICE parameters.
		const auto* response = this->driver->Request(
		  this->router.get(),
		  "r",
		  WebRtcTest::Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
		  WebRtcTest::CreateBody(transportId));

		EXPECT_TRUE(response && response->accepted()) << (response && response->reason() ? response->reason()->str() : "");

		return AddPeer(transportId, response->body_as_WebRtcTransport_DumpResponse(), peerDtlsClient, srtpProfiles);
	}

	// A ProbedWebRtcTransport made here (the Router does not know it) and its endpoint.
	WebRtcTest::Endpoint& AddProbedEndpoint(const std::string& transportId, bool peerDtlsClient)
	{
		// The options are read in place from this buffer, so the builder has to live until the
		// constructor has returned.
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(WebRtcTest::BuildOptions(builder, { WebRtcTest::ListenSpec{} }));

		this->probed = std::make_unique<WebRtcTest::ProbedWebRtcTransport>(
		  this->shared.get(),
		  transportId,
		  this->router.get(),
		  flatbuffers::GetRoot<FBS::WebRtcTransport::WebRtcTransportOptions>(builder.GetBufferPointer()));

		// No create reply exists for this transport, so its parameters are fetched by a dump
		// request, which finds it by its id in the registrator.
		return AddPeer(transportId, Dump(transportId), peerDtlsClient, "");
	}

	WebRtcTest::Endpoint& AddPeer(
	  const std::string& transportId,
	  const FBS::WebRtcTransport::DumpResponse* dump,
	  bool peerDtlsClient,
	  const std::string& srtpProfiles)
	{
		auto endpoint = std::make_unique<WebRtcTest::Endpoint>();

		WebRtcTestPeer::Options options;

		options.dtlsClient  = peerDtlsClient;
		options.certificate = this->peerCertificate.get();

		// An empty string keeps the profiles that the peer's options have by default.
		if (!srtpProfiles.empty())
		{
			options.srtpProfiles = srtpProfiles;
		}

		endpoint->id               = transportId;
		endpoint->usernameFragment = dump->ice_parameters()->username_fragment()->str();
		endpoint->password         = dump->ice_parameters()->password()->str();
		// The listen entry asked for port 0, so the port really bound is taken from the first
		// candidate.
		endpoint->port             = dump->ice_candidates()->Get(0)->port();
		endpoint->peer             = std::make_unique<WebRtcTestPeer>(options);
		endpoint->peer->SetRemote("127.0.0.1", endpoint->port);

		this->endpoints.push_back(std::move(endpoint));

		// The vector holds pointers, so this reference stays valid when more endpoints are added.
		return *this->endpoints.back();
	}

	// Runs the loop and every endpoint until `done` holds or the time is up.
	bool Pump(const std::function<bool()>& done, int limitMs = 5000)
	{
		// The limit runs on real time, apart from the manual clock that drives the worker's
		// timers; pumping does not move that clock.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);

		while (true)
		{
			// Handles what is ready and returns at once. A blocking run would keep the endpoints,
			// which share this thread, from being polled.
			uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);

			for (auto& endpoint : this->endpoints)
			{
				endpoint->peer->Poll();
			}

			// Tested after the traffic and before the deadline, so at least one full round is run
			// and a success in the last round still counts.
			if (done())
			{
				return true;
			}

			if (std::chrono::steady_clock::now() > deadline)
			{
				return false;
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	// Lets traffic in flight arrive.
	void Settle(int ms = 50)
	{
		// A condition that never holds makes Pump use up the whole time, so its result says
		// nothing here.
		Pump([]() { return false; }, ms);
	}

	// One authenticated check; true when the worker answered it with success.
	bool IceCheck(WebRtcTest::Endpoint& endpoint, bool useCandidate = true)
	{
		return IceCheckWith(endpoint, endpoint.usernameFragment, endpoint.password, useCandidate);
	}

	// Takes the credentials apart from the endpoint's own, so a test can send wrong ones. An error
	// response ends the wait as well but gives false, just like no answer within the limit.
	bool IceCheckWith(
	  WebRtcTest::Endpoint& endpoint,
	  const std::string& ufrag,
	  const std::string& pwd,
	  bool useCandidate = true)
	{
		auto& peer = *endpoint.peer;

		peer.SendCheck(ufrag, pwd, useCandidate);

		// Waits for a response beyond those already counted: with 2 seen, the third ends the wait,
		// and an old success cannot pass for a new one.
		const bool answered =
		  Pump([&]() { return peer.stunResponses.size() > endpoint.stunResponsesSeen; });

		endpoint.stunResponsesSeen = peer.stunResponses.size();

		// The answered flag comes first because back() on an empty list would be undefined after a
		// timeout.
		return answered && peer.stunResponses.back().klass == RTC::ICE::StunPacket::Class::SUCCESS_RESPONSE &&
		       peer.stunResponses.back().authentic;
	}

	// The digest has to be SHA-256 because Connect labels the value with that algorithm's number.
	std::string PeerFingerprint() const
	{
		return this->peerCertificate->Fingerprint(EVP_sha256());
	}

	const FBS::Response::Response* Connect(WebRtcTest::Endpoint& endpoint, uint8_t peerRole)
	{
		return Request(
		  endpoint.id,
		  WebRtcTest::Method::WEBRTCTRANSPORT_CONNECT,
		  WebRtcTest::ConnectBody({ { WebRtcTest::Sha256, PeerFingerprint() } }, peerRole));
	}

	// ICE, then the host's connect, then the handshake; true when both ends are connected.
	bool ConnectEndpoint(WebRtcTest::Endpoint& endpoint, uint8_t peerRole)
	{
		// ICE comes first, since the handshake needs a selected path to travel on.
		if (!IceCheck(endpoint))
		{
			return false;
		}

		const auto* response = Connect(endpoint, peerRole);

		if (!response || !response->accepted())
		{
			return false;
		}

		// As DTLS client the peer must speak first; as server it waits for the worker's first
		// message.
		if (peerRole == WebRtcTest::RoleClient)
		{
			endpoint.peer->StartDtls();
		}

		// Both ends are checked because they finish at different moments; 2 is the worker's
		// "connected" state.
		return Pump([&]() { return endpoint.peer->DtlsConnected() && DtlsState(endpoint.id) == 2u; });
	}

	// Goes through all captured state changes and keeps the last one of this transport, so 1
	// followed by 2 gives 2. With none captured the result is 0, the "new" state.
	uint8_t DtlsState(const std::string& transportId)
	{
		uint8_t state{ 0u };

		for (const auto* notification : this->channel->Notifications(WebRtcTest::Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE))
		{
			if (notification->handler_id()->str() == transportId)
			{
				state = notification->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtls_state();
			}
		}

		return state;
	}

	// The transport's ICE, tuple and DTLS events in order ("tuple", "ice:completed",
	// "dtls:connecting", ...).
	std::vector<std::string> Events(const std::string& transportId) const
	{
		std::vector<std::string> events;

		for (const auto& message : this->channel->messages)
		{
			const auto* notification = FBS::Message::GetMessage(message.data())->data_as_Notification();

			// The channel's list holds responses too; for these the accessor gives null and the
			// message is passed over.
			if (!notification || notification->handler_id()->str() != transportId)
			{
				continue;
			}

			switch (notification->event())
			{
				case WebRtcTest::Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE:
				{
					events.emplace_back("tuple");

					break;
				}

				case WebRtcTest::Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE:
				{
					events.push_back(
					  std::string("ice:") +
					  WebRtcTest::IceStateName(
					    notification->body_as_WebRtcTransport_IceStateChangeNotification()->ice_state()));

					break;
				}

				case WebRtcTest::Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE:
				{
					events.push_back(
					  std::string("dtls:") +
					  WebRtcTest::DtlsStateName(
					    notification->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtls_state()));

					break;
				}

				// Other events are left out, so a test can compare the whole list without regard
				// to them.
				default:;
			}
		}

		return events;
	}

	bool withSrtp{ true };
	Settings::Configuration saved;
	std::unique_ptr<CapturingChannel> channel;
	std::unique_ptr<ChannelShared> shared;
	std::unique_ptr<ChannelDriver> driver;
	std::unique_ptr<RTC::Router> router;
	std::unique_ptr<TestCertificate> peerCertificate;
	// A single slot: adding a second probed transport destroys the first one.
	std::unique_ptr<WebRtcTest::ProbedWebRtcTransport> probed;
	std::vector<std::unique_ptr<WebRtcTest::Endpoint>> endpoints;
};

#endif
