// The worker program with two independent WebRTC endpoints (python3-aiortc) on loopback: one
// publishes Opus and VP8 through a WebRTC transport, the Router forwards them to consumers on a
// second WebRTC transport, and the other endpoint decodes them. The worker is DTLS client towards
// the publisher and DTLS server towards the subscriber. The subscriber closes; the publisher goes
// silent and its consent expires.
#include "test/RTC/MediaHostFixture.hpp"
#include "test/RTC/webrtc-transport/PeerProcess.hpp"
#include "test/RTC/webrtc-transport/WebRtcTransportBodies.hpp"
#include <algorithm>
#include <map>
#include <sstream>
#include <chrono>
#include <thread>

using namespace WebRtcTest;

namespace
{
	constexpr const char* PeerScript{ QUORVENAL_TEST_DATA_DIR "/webrtc/aiortc_peers.py" };

	struct TransportInfo
	{
		std::string ufrag;
		std::string pwd;
		std::string fingerprint;
		uint16_t port{ 0u };
		uint32_t priority{ 0u };
	};

	uint32_t Number(const std::map<std::string, std::string>& record, const std::string& key)
	{
		const auto it = record.find(key);

		return it == record.end() ? 0u : static_cast<uint32_t>(std::stoul(it->second));
	}

	class WebRtcTransportAiortcTest : public MediaHostFixture
	{
	 protected:
		// On sockets of its own, or on the WebRTC server `serverId`.
		TransportInfo CreateWebRtcTransport(
		  const std::string& transportId, uint8_t iceConsentTimeout = 30u, const std::string& serverId = "")
		{
			const auto reply = Request(
			  serverId.empty() ? Method::ROUTER_CREATE_WEBRTC_TRANSPORT
			                   : Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER,
			  "r",
			  Body::Router_CreateWebRtcTransportRequest,
			  [transportId, iceConsentTimeout, serverId](flatbuffers::FlatBufferBuilder& builder)
			  {
				  if (serverId.empty())
				  {
					  return BuildCreateRequest(builder, transportId, { ListenSpec{} }, iceConsentTimeout).Union();
				  }

				  return BuildCreateOnServerRequest(builder, transportId, serverId, {}, iceConsentTimeout).Union();
			  });
			TransportInfo info;

			EXPECT_TRUE(reply && reply->Response() && reply->Response()->accepted());

			if (!reply || !reply->Response() || !reply->Response()->accepted())
			{
				return info;
			}

			const auto* dump = reply->Response()->body_as_WebRtcTransport_DumpResponse();

			info.ufrag    = dump->ice_parameters()->username_fragment()->str();
			info.pwd      = dump->ice_parameters()->password()->str();
			info.port     = dump->ice_candidates()->Get(0)->port();
			info.priority = dump->ice_candidates()->Get(0)->priority();

			for (const auto* fingerprint : *dump->dtls_parameters()->fingerprints())
			{
				if (fingerprint->algorithm() == Sha256)
				{
					info.fingerprint = fingerprint->value()->str();
				}
			}

			return info;
		}

		std::optional<Message> ConnectTransport(
		  const std::string& transportId, const std::string& fingerprint, uint8_t peerRole)
		{
			return Request(
			  Method::WEBRTCTRANSPORT_CONNECT,
			  transportId,
			  Body::WebRtcTransport_ConnectRequest,
			  [fingerprint, peerRole](flatbuffers::FlatBufferBuilder& builder)
			  { return BuildConnectRequest(builder, { { Sha256, fingerprint } }, peerRole).Union(); });
		}

		static std::string Json(const TransportInfo& info)
		{
			std::ostringstream text;

			text << "{\"ufrag\":\"" << info.ufrag << "\",\"pwd\":\"" << info.pwd << "\",\"fingerprint\":\""
			     << info.fingerprint << "\",\"ip\":\"127.0.0.1\",\"port\":" << info.port
			     << ",\"priority\":" << info.priority << "}";

			return text.str();
		}

		// The transport's ICE, tuple and DTLS events, in the order received.
		std::vector<std::string> Events(const std::string& transportId) const
		{
			std::vector<std::string> events;

			for (const auto& message : this->host->pending)
			{
				const auto* notification = message.Notification();

				if (!notification || notification->handler_id()->str() != transportId)
				{
					continue;
				}

				switch (notification->event())
				{
					case Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE:
					{
						events.emplace_back("tuple");

						break;
					}

					case Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE:
					{
						events.push_back(
						  std::string("ice:") +
						  IceStateName(notification->body_as_WebRtcTransport_IceStateChangeNotification()->ice_state()));

						break;
					}

					case Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE:
					{
						events.push_back(
						  std::string("dtls:") +
						  DtlsStateName(
						    notification->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtls_state()));

						break;
					}

					default:;
				}
			}

			return events;
		}

		// The publisher's offer, its producers, the subscriber's consumers and answer, until the
		// subscriber has decoded both kinds; both transports went through ICE and DTLS in order.
		void PublishAndDecode(PeerProcess& peer, const TransportInfo& pub, const TransportInfo& sub)
		{
		ASSERT_TRUE(peer.Started());
		ASSERT_TRUE(peer.WriteLine("{\"pub\":" + Json(pub) + ",\"sub\":" + Json(sub) + "}"));

		const auto offer = peer.ReadRecord("offer", 20000);

		ASSERT_TRUE(offer.has_value()) << "the aiortc peer failed (is python3-aiortc installed?)\n"
		                               << peer.Diagnostics();

		const auto connected = ConnectTransport("pub", offer->at("fingerprint"), RoleServer);

		ExpectAccepted(connected);
		EXPECT_EQ(connected->Response()->body_as_WebRtcTransport_ConnectResponse()->dtls_local_role(), RoleClient);

		// Produce what the publisher offered, mapped as the Router's own payload types and SSRCs.
		TestBodies::ProduceSpec audio = Road::AudioProduce();

		audio.rtpParameters->mid    = offer->at("audio.mid");
		audio.rtpParameters->codecs = { TestBodies::Codec(
			"audio/opus", static_cast<uint8_t>(Number(*offer, "audio.pt")), 48000) };
		audio.rtpParameters->encodings        = Road::OneEncoding(Number(*offer, "audio.ssrc"));
		audio.rtpParameters->headerExtensions = { { Road::Uri::Mid,
			                                          static_cast<uint8_t>(Number(*offer, "audio.midId")) } };
		audio.codecMappings = { { static_cast<uint8_t>(Number(*offer, "audio.pt")), Road::OpusMappedPayloadType } };
		audio.encodingMappings = { { std::nullopt, Number(*offer, "audio.ssrc"), Road::AudioMappedSsrc } };

		TestBodies::ProduceSpec video = Road::VideoProduce();
		const auto videoPt            = static_cast<uint8_t>(Number(*offer, "video.pt"));
		const auto videoRtxPt         = static_cast<uint8_t>(Number(*offer, "video.rtxPt"));

		video.rtpParameters->mid       = offer->at("video.mid");
		video.rtpParameters->codecs    = { Road::Vp8(videoPt), TestBodies::Rtx(videoRtxPt, videoPt) };
		video.rtpParameters->encodings = Road::OneEncoding(Number(*offer, "video.ssrc"), Number(*offer, "video.rtxSsrc"));
		video.rtpParameters->headerExtensions = { { Road::Uri::Mid,
			                                          static_cast<uint8_t>(Number(*offer, "video.midId")) } };
		video.codecMappings = { { videoPt, Road::Vp8MappedPayloadType }, { videoRtxPt, Road::VideoRtxMappedPayloadType } };
		video.encodingMappings = { { std::nullopt, Number(*offer, "video.ssrc"), Road::VideoMappedSsrc } };

		ExpectAccepted(Produce("pub", audio, "pa"));
		ExpectAccepted(Produce("pub", video, "pv"));
		ExpectAccepted(Consume("sub", Road::AudioConsume("pa"), "ca"));
		ExpectAccepted(Consume("sub", Road::VideoConsume("pv"), "cv"));

		std::ostringstream consumers;

		consumers << "{\"audio\":{\"mid\":\"ca\",\"pt\":" << static_cast<int>(Road::OpusMappedPayloadType)
		          << ",\"ssrc\":" << Road::AudioConsumerSsrc << "},\"video\":{\"mid\":\"c\",\"pt\":"
		          << static_cast<int>(Road::Vp8MappedPayloadType)
		          << ",\"rtxPt\":" << static_cast<int>(Road::VideoRtxMappedPayloadType)
		          << ",\"ssrc\":" << Road::VideoConsumerSsrc << ",\"rtxSsrc\":" << Road::VideoConsumerRtxSsrc
		          << "}}";

		ASSERT_TRUE(peer.WriteLine(consumers.str()));

		const auto answer = peer.ReadRecord("answer", 20000);

		ASSERT_TRUE(answer.has_value()) << peer.Diagnostics();
		// The subscriber answers "setup:active": it is the DTLS client.
		ASSERT_EQ(answer->at("setup"), "active");

		const auto subConnected = ConnectTransport("sub", answer->at("fingerprint"), RoleClient);

		ExpectAccepted(subConnected);
		EXPECT_EQ(subConnected->Response()->body_as_WebRtcTransport_ConnectResponse()->dtls_local_role(), RoleServer);

		const auto decoded = peer.ReadRecord("decoded", 40000);

		ASSERT_TRUE(decoded.has_value()) << peer.Diagnostics() << "\nworker:\n" << this->host->Stderr();

		EXPECT_GE(Number(*decoded, "audio"), 25u);
		EXPECT_GE(Number(*decoded, "video"), 15u);
		// aiortc's test pattern.
		EXPECT_EQ(Number(*decoded, "width"), 640u);
		EXPECT_EQ(Number(*decoded, "height"), 480u);
		EXPECT_GT(Number(*decoded, "videoPackets"), 0u);
		// The subscriber's PLI reached the publisher; its NACK was answered over RTX.
		EXPECT_GT(Number(*decoded, "pliAtPublisher"), Number(*decoded, "pliAtPublisherBefore"));
		EXPECT_GE(Number(*decoded, "rtxPackets"), 1u);

		// Collect every notification so far behind one more reply.
		ExpectAccepted(Request(Method::TRANSPORT_DUMP, "pub"));

		ExpectConnectedInOrder(Events("pub"));
		ExpectConnectedInOrder(Events("sub"));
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
} // namespace

TEST_F(WebRtcTransportAiortcTest, PublishesThroughTheWorkerToASecondPeerThatDecodes)
{
	StartWorker({ "--logLevel=warn", "--logTags=ice", "--logTags=dtls", "--logTags=srtp" });
	ExpectAccepted(CreateRouter("r"));

	// The shortest consent timeout, for the publisher that goes silent at the end.
	const auto pub = CreateWebRtcTransport("pub", 10u);
	const auto sub = CreateWebRtcTransport("sub");

	ASSERT_FALSE(pub.fingerprint.empty());
	ASSERT_FALSE(sub.fingerprint.empty());

	// The worker answers the publisher with "setup:active": it is the DTLS client there.
	PeerProcess peer({ "/usr/bin/python3", PeerScript, "active" });

	PublishAndDecode(peer, pub, sub);

	if (HasFatalFailure())
	{
		return;
	}

	// The subscriber closes: its transport hears the close-notify.
	ASSERT_TRUE(peer.WriteLine("{}"));
	ASSERT_TRUE(peer.ReadRecord("closed", 20000).has_value()) << peer.Diagnostics();

	const auto waitForEvent = [this](const std::string& transportId, const std::string& event, int limitMs)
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
	};

	EXPECT_TRUE(waitForEvent("sub", "dtls:closed", 5000));

	// The publisher goes silent: after 10 s without a check its consent expires.
	peer.Kill();

	EXPECT_TRUE(waitForEvent("pub", "ice:disconnected", 15000));

	const auto reply = Request(Method::TRANSPORT_DUMP, "pub");

	ASSERT_TRUE(reply.has_value());

	const auto* dump = reply->Response()->body_as_WebRtcTransport_DumpResponse();

	EXPECT_EQ(dump->ice_state(), 3u);
	EXPECT_EQ(dump->ice_selected_tuple(), nullptr);
	// DTLS itself is still up; nothing closed it.
	EXPECT_EQ(dump->dtls_state(), 2u);
}

// Both transports on one WebRTC server: one UDP port for the two endpoints, each endpoint's
// media reaching its own transport only. Closing the server takes them away.
TEST_F(WebRtcTransportAiortcTest, TwoPeersThroughOneWebRtcServer)
{
	StartWorker({ "--logLevel=warn", "--logTags=ice", "--logTags=dtls", "--logTags=srtp" });

	ExpectAccepted(Request(
	  Method::WORKER_CREATE_WEBRTC_SERVER,
	  "",
	  Body::Worker_CreateWebRtcServerRequest,
	  [](flatbuffers::FlatBufferBuilder& builder)
	  {
		  return BuildCreateServerRequest(builder, "s", { ListenSpec{}, ListenSpec{ 2u } }).Union();
	  }));
	ExpectAccepted(CreateRouter("r"));

	const auto pub = CreateWebRtcTransport("pub", 30u, "s");
	const auto sub = CreateWebRtcTransport("sub", 30u, "s");

	ASSERT_FALSE(pub.fingerprint.empty());
	EXPECT_EQ(pub.port, sub.port);
	EXPECT_NE(pub.ufrag, sub.ufrag);

	PeerProcess peer({ "/usr/bin/python3", PeerScript, "active" });

	PublishAndDecode(peer, pub, sub);

	if (HasFatalFailure())
	{
		return;
	}

	const auto dumped = Request(Method::WEBRTCSERVER_DUMP, "s");

	ASSERT_TRUE(dumped.has_value());
	EXPECT_EQ(dumped->Response()->body_as_WebRtcServer_DumpResponse()->web_rtc_transport_ids()->size(), 2u);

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
