#ifndef QUORVENAL_TEST_REAL_PEER_FIXTURE_HPP
#define QUORVENAL_TEST_REAL_PEER_FIXTURE_HPP

#include "test/RTC/MediaHostFixture.hpp"
#include "test/RTC/webrtc-transport/PeerProcess.hpp"
#include "test/RTC/webrtc-transport/PeerSignalling.hpp"
#include "test/RTC/webrtc-transport/WebRtcTransportBodies.hpp"
#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace WebRtcTest
{
	// The worker program driven over its channel with WebRTC transports on 127.0.0.1, for
	// independent WebRTC endpoints run beside it.
	class RealPeerFixture : public MediaHostFixture
	{
	 protected:
		TransportInfo
		CreateWebRtcTransport(const std::string& transportId, uint8_t iceConsentTimeout = 30u)
		{
			const auto reply = Request(
			  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
			  "r",
			  Body::Router_CreateWebRtcTransportRequest,
			  [transportId, iceConsentTimeout](flatbuffers::FlatBufferBuilder& builder) {
				  return BuildCreateRequest(builder, transportId, { ListenSpec{} }, iceConsentTimeout)
				    .Union();
			  });

			EXPECT_TRUE(reply && reply->Response() && reply->Response()->accepted());

			if (!reply || !reply->Response() || !reply->Response()->accepted())
			{
				return {};
			}

			return ReadTransportInfo(reply->Response()->body_as_WebRtcTransport_DumpResponse());
		}

		std::optional<Message> ConnectTransport(
		  const std::string& transportId, const std::string& fingerprint, uint8_t peerRole)
		{
			return Request(
			  Method::WEBRTCTRANSPORT_CONNECT,
			  transportId,
			  Body::WebRtcTransport_ConnectRequest,
			  [fingerprint, peerRole](flatbuffers::FlatBufferBuilder& builder) {
				  return BuildConnectRequest(builder, { { Sha256, fingerprint } }, peerRole).Union();
			  });
		}

		std::vector<std::string> Events(const std::string& transportId) const
		{
			return TransportEvents(this->host->pending, transportId);
		}

		// How a peer script's publisher and subscriber are connected.
		struct PublishRun
		{
			// The publisher's DTLS role, as the host's answer gives it ("setup:active" makes it the
			// server); the subscriber is always the client.
			uint8_t publisherRole{ RoleServer };
			uint8_t publisherConsentTimeout{ 30u };
			// Said when the peer does not start: what to install.
			std::string installHint;
		};

		// Starts the worker with Router "r" and WebRTC transports "pub" and "sub", tells `peer` of
		// them, produces what its publisher offers ("pa", "pv"), consumes it on "sub" ("ca", "cv"),
		// connects both transports and waits for the subscriber's "decoded" record.
		void PublishToSubscriber(PeerProcess& peer, const PublishRun& run, PeerRecord& decoded)
		{
			StartWorker({ "--logLevel=warn", "--logTags=ice", "--logTags=dtls", "--logTags=srtp" });
			ExpectAccepted(CreateRouter("r"));

			const auto pub = CreateWebRtcTransport("pub", run.publisherConsentTimeout);
			const auto sub = CreateWebRtcTransport("sub");

			ASSERT_FALSE(pub.fingerprint.empty());
			ASSERT_FALSE(sub.fingerprint.empty());
			ASSERT_TRUE(peer.Started());
			ASSERT_TRUE(peer.WriteLine("{\"pub\":" + Json(pub) + ",\"sub\":" + Json(sub) + "}"));

			const auto offer = peer.ReadRecord("offer", 20000);

			ASSERT_TRUE(offer.has_value()) << "the peer failed (" << run.installHint << ")\n"
			                               << peer.Diagnostics();

			const auto connected =
			  ConnectTransport("pub", Field(*offer, "fingerprint"), run.publisherRole);

			ExpectAccepted(connected);
			EXPECT_EQ(
			  connected->Response()->body_as_WebRtcTransport_ConnectResponse()->dtls_local_role(),
			  run.publisherRole == RoleServer ? RoleClient : RoleServer);

			// Produce what the publisher offered, mapped as the Router's own payload types and SSRCs.
			ExpectAccepted(Produce("pub", OfferedAudio(*offer), "pa"));
			ExpectAccepted(Produce("pub", OfferedVideo(*offer), "pv"));
			ExpectAccepted(Consume("sub", Road::AudioConsume("pa"), "ca"));
			ExpectAccepted(Consume("sub", Road::VideoConsume("pv"), "cv"));

			ASSERT_TRUE(peer.WriteLine(ConsumersJson()));

			const auto answer = peer.ReadRecord("answer", 20000);

			ASSERT_TRUE(answer.has_value()) << peer.Diagnostics();
			// The subscriber answers "setup:active": it is the DTLS client.
			ASSERT_EQ(Field(*answer, "setup"), "active");

			const auto subConnected = ConnectTransport("sub", Field(*answer, "fingerprint"), RoleClient);

			ExpectAccepted(subConnected);
			EXPECT_EQ(
			  subConnected->Response()->body_as_WebRtcTransport_ConnectResponse()->dtls_local_role(),
			  RoleServer);

			const auto record = peer.ReadRecord("decoded", 40000);

			ASSERT_TRUE(record.has_value()) << peer.Diagnostics() << "\nworker:\n"
			                                << this->host->Stderr();

			decoded = *record;
		}

		// True once the last ICE, tuple or DTLS event of the transport is `event`, within `limitMs`.
		bool WaitForEvent(const std::string& transportId, const std::string& event, int limitMs)
		{
			for (int waitedMs = 0; waitedMs <= limitMs; waitedMs += 100)
			{
				ExpectAccepted(Request(Method::TRANSPORT_DUMP, transportId));

				const auto events = Events(transportId);

				if (!events.empty() && events.back() == event)
				{
					return true;
				}

				std::this_thread::sleep_for(std::chrono::milliseconds(100));
			}

			return false;
		}

		// ICE first finds a path (connected, then completed with the nomination), DTLS starts once,
		// on ICE or on connect, and connects; nothing fails or closes.
		static void ExpectConnectedInOrder(const std::vector<std::string>& events)
		{
			std::ostringstream text;

			for (const auto& event : events)
			{
				text << event << " ";
			}

			SCOPED_TRACE(text.str());

			const auto at = [&events](const std::string& event)
			{ return std::find(events.begin(), events.end(), event) - events.begin(); };
			const auto count = [&events](const std::string& event)
			{ return std::count(events.begin(), events.end(), event); };

			ASSERT_FALSE(events.empty());
			EXPECT_EQ(events.front(), "tuple");
			EXPECT_EQ(count("dtls:connecting"), 1);
			EXPECT_EQ(count("dtls:connected"), 1);
			EXPECT_EQ(count("dtls:failed") + count("dtls:closed") + count("ice:disconnected"), 0);

			const auto firstIce = std::min(at("ice:connected"), at("ice:completed"));

			EXPECT_LT(firstIce, static_cast<long>(events.size()));
			EXPECT_LT(firstIce, at("dtls:connecting"));
			EXPECT_LT(at("dtls:connecting"), at("dtls:connected"));
		}
	};
} // namespace WebRtcTest

#endif
