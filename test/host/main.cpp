// quorvenal-host: runs the worker as its host would, prints what it says, shows the media
// road (a Router with two direct transports forwarding a short VP8 and Opus stream), shows a real
// stream (a GStreamer VP8 source through two plain transports to a GStreamer decoder), a WebRTC
// run (an aiortc endpoint publishing through a WebRTC transport to a second one that decodes) and
// closes it.
//
//   quorvenal-host WORKER_PATH [WORKER_OPTION...]

#include "test/RTC/MediaRoadBodies.hpp"
#include "test/RTC/RTP/RtpFixtureFiles.hpp"
#include "test/RTC/transports/PlainBodies.hpp"
#include "test/RTC/webrtc-transport/PeerProcess.hpp"
#include "test/RTC/webrtc-transport/PeerSignalling.hpp"
#include "test/host/PeerProgram.hpp"
#include "test/host/WorkerHost.hpp"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
	using Method = WorkerHost::Method;
	using Event  = WorkerHost::Event;
	using Body   = FBS::Request::RequestBody;

	// Sends a request and prints a line for its answer; false when it was refused.
	bool Request(
	  WorkerHost& host,
	  const char* what,
	  Method method,
	  const std::string& handlerId,
	  Body bodyType,
	  const WorkerHost::BodyMaker& makeBody)
	{
		// Sends and then blocks for the matching answer, so each step is settled before the next
		// one starts. Notifications that arrive during the wait are left in host.pending, where
		// the functions below pick them up.
		const auto reply = host.ReadResponse(host.SendRequest(method, handlerId, bodyType, makeBody));

		// Covers two cases: no message came back at all, or the message that did is not a
		// response.
		if (!reply || !reply->Response())
		{
			std::printf("   %s: no reply\n", what);

			return false;
		}

		if (!reply->Response()->accepted())
		{
			// Both texts are optional FlatBuffers strings and null when absent, and a null must
			// not reach "%s".
			std::printf(
			  "   %s: %s: %s\n",
			  what,
			  reply->Response()->error() ? reply->Response()->error()->c_str() : "?",
			  reply->Response()->reason() ? reply->Response()->reason()->c_str() : "");

			return false;
		}

		std::printf("   %s: accepted\n", what);

		return true;
	}

	// The new transport belongs to Router "r", so that Router has to exist before this is called.
	bool CreateDirectTransport(WorkerHost& host, const std::string& transportId)
	{
		return Request(
		  host,
		  ("router.createDirectTransport " + transportId).c_str(),
		  Method::ROUTER_CREATE_DIRECT_TRANSPORT,
		  "r",
		  Body::Router_CreateDirectTransportRequest,
		  [transportId](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // FlatBuffers are built from the inside out: the base options must be finished
			  // before the direct options that refer to them, and those before the request.
			  const auto base    = FBS::Transport::CreateOptions(builder, /*direct*/ true);
			  const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, base);

			  return FBS::Router::CreateCreateDirectTransportRequestDirect(
			           builder, transportId.c_str(), options)
			    .Union();
		  });
	}

	// A captured packet as the producing endpoint sends it, with its MID.
	std::vector<uint8_t> WithMid(const std::string& name, const std::string& mid)
	{
		// Takes the captured header apart and builds a new packet from its fields, because adding
		// the MID extension changes the header's length. Sequence number, timestamp, SSRC and
		// marker are carried over, so the stream keeps its order and timing.
		const auto bytes = ReadRtpFixture(name);
		Road::RtpSpec spec;

		// The fixed RTP header is 12 bytes long. Anything without a payload behind it is returned
		// as it was read, without a MID.
		if (bytes.size() <= 12u)
		{
			return bytes;
		}

		spec.ssrc        = Utils::Byte::Get4Bytes(bytes.data(), 8);
		// The second header byte holds the marker in its top bit and the payload type in the other
		// seven. For example 0xE0 gives marker 1 and payload type 96.
		spec.payloadType = bytes[1] & 0x7Fu;
		spec.marker      = (bytes[1] & 0x80u) != 0u;
		spec.seq         = Utils::Byte::Get2Bytes(bytes.data(), 2);
		spec.timestamp   = Utils::Byte::Get4Bytes(bytes.data(), 4);
		spec.extensions  = { { Road::EndpointId::Mid, Road::Text(mid) } };
		// The payload is taken to start right behind the fixed header, which fits captures without
		// CSRC entries and without a header extension of their own.
		spec.payload.assign(bytes.begin() + 12, bytes.end());

		return Road::BuildRtp(spec);
	}

	// A Router "r" with direct transports "t1" and "t2"; a VP8 and an Opus producer on "t1",
	// their consumers on "t2"; the captured packets sent in with "producer.send"; what comes
	// back printed, then each consumer's statistics.
	bool ShowMediaRoad(WorkerHost& host)
	{
		std::printf("== the media road: a Router with two direct transports\n");

		// The handler id is empty because the worker itself answers this request. Router "r" is
		// not closed at the end of this function: ShowRealStream and CreateWebRtcTransport create
		// their transports on it.
		bool ok = Request(
		  host,
		  "worker.createRouter r",
		  Method::WORKER_CREATE_ROUTER,
		  "",
		  Body::Worker_CreateRouterRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Worker::CreateCreateRouterRequestDirect(builder, "r").Union(); });

		// From here on ok short-circuits: after the first refusal no further request is sent, and
		// the last line printed names the step that failed.
		ok = ok && CreateDirectTransport(host, "t1") && CreateDirectTransport(host, "t2");

		const std::vector<std::pair<std::string, TestBodies::ProduceSpec>> producers = {
			{ "video", Road::VideoProduce() }, { "audio", Road::AudioProduce() }
		};

		for (const auto& [producerId, spec] : producers)
		{
			// The init-captures are needed because C++17 does not let a lambda capture a
			// structured binding by its plain name. The spec is captured by reference and stays
			// valid since the vector outlives the call.
			ok = ok && Request(
			             host,
			             ("transport.produce " + producerId + " on t1").c_str(),
			             Method::TRANSPORT_PRODUCE,
			             "t1",
			             Body::Transport_ProduceRequest,
			             [&spec = spec, producerId = producerId](flatbuffers::FlatBufferBuilder& builder)
			             { return TestBodies::BuildProduceRequest(builder, spec, producerId).Union(); });
		}

		// The argument of VideoConsume and AudioConsume is the id of the producer to consume, so
		// it must match an id in the producers list above. The consumers are therefore created
		// after the producers.
		const std::vector<std::pair<std::string, Road::ConsumeSpec>> consumers = {
			{ "video-consumer", Road::VideoConsume("video") },
			{ "audio-consumer", Road::AudioConsume("audio") }
		};

		for (const auto& [consumerId, spec] : consumers)
		{
			ok = ok && Request(
			             host,
			             ("transport.consume " + consumerId + " on t2").c_str(),
			             Method::TRANSPORT_CONSUME,
			             "t2",
			             Body::Transport_ConsumeRequest,
			             [&spec = spec, consumerId = consumerId](flatbuffers::FlatBufferBuilder& builder)
			             { return Road::BuildConsumeRequest(builder, spec, consumerId).Union(); });
		}

		if (!ok)
		{
			return false;
		}

		size_t sent{ 0u };

		// Video and audio are interleaved, but each kind keeps its own ascending order. The list
		// holds six VP8 and three Opus packets, so sent ends at 9.
		for (const char* name : { "vp8_00.rtp",
		                          "opus_00.rtp",
		                          "vp8_01.rtp",
		                          "vp8_02.rtp",
		                          "opus_01.rtp",
		                          "vp8_03.rtp",
		                          "vp8_04.rtp",
		                          "opus_02.rtp",
		                          "vp8_05.rtp" })
		{
			// The first letter of the file name selects both the MID and the producer:
			// "vp8_00.rtp" goes to "video" with MID "v", "opus_00.rtp" to "audio" with MID "a".
			const bool video = name[0] == 'v';
			const auto bytes = WithMid(name, video ? "v" : "a");

			host.SendNotification(
			  Event::PRODUCER_SEND,
			  video ? "video" : "audio",
			  FBS::Notification::NotificationBody::Producer_SendNotification,
			  [&bytes](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::Producer::CreateSendNotificationDirect(builder, &bytes).Union(); });
			++sent;
		}

		std::printf("== sent %zu captured packets (VP8 and Opus) with \"producer.send\"\n", sent);

		// Everything the packets caused comes before the answer to a later request.
		host.ReadResponse(host.SendRequest(Method::WORKER_DUMP));

		size_t arrived{ 0u };

		std::printf("== what arrived\n");

		// Reading up to the dump's answer has queued the notifications that came before it, so
		// this loop needs no waiting or timeout of its own.
		for (const auto& message : host.pending)
		{
			const auto* notification = message.Notification();

			if (!notification)
			{
				continue;
			}

			if (notification->event() == Event::CONSUMER_RTP)
			{
				// The data points into the message's own buffer, so it may be used only while
				// host.pending still holds that message.
				const auto* data = notification->body_as_DirectTransport_RtpNotification()->data();
				Road::ParsedRtp packet({ data->begin(), data->end() });

				// A payload that does not parse is printed but not counted, which makes the final
				// comparison fail.
				if (!packet.Valid())
				{
					std::printf("   consumer.rtp [%s]: not RTP\n", notification->handler_id()->c_str());

					continue;
				}

				++arrived;
				std::printf(
				  "   consumer.rtp [%s] ssrc:%u payloadType:%u seq:%u timestamp:%u marker:%d mid:%s "
				  "bytes:%zu\n",
				  notification->handler_id()->c_str(),
				  packet->GetSsrc(),
				  static_cast<unsigned>(packet->GetPayloadType()),
				  static_cast<unsigned>(packet->GetSequenceNumber()),
				  packet->GetTimestamp(),
				  packet->HasMarker() ? 1 : 0,
				  packet.Mid().c_str(),
				  static_cast<size_t>(data->size()));
			}
			else
			{
				std::printf(
				  "   %s [%s]\n",
				  FBS::Notification::EnumNameNotificationEvent(notification->event()),
				  notification->handler_id()->c_str());
			}
		}

		// Emptied so that the next stage prints only its own notifications. The pointers taken in
		// the loop are invalid from here on.
		host.pending.clear();

		for (const auto& [consumerId, spec] : consumers)
		{
			const auto stats =
			  host.ReadResponse(host.SendRequest(Method::CONSUMER_GET_STATS, consumerId));

			std::printf(
			  "== \"consumer.getStats\" of %s\n%s\n",
			  consumerId.c_str(),
			  stats ? stats->ToText().c_str() : "(none)");
		}

		// Each producer has exactly one consumer, so each packet sent should arrive once: 9 sent
		// needs 9 arrived. A loss fails the check, and so does a surplus.
		return arrived == sent;
	}

	// A plain transport taking a GStreamer VP8 test source (comedia), a second one sending the
	// consumed stream to a GStreamer receiver that decodes it; the decoded frames are counted.
	bool ShowRealStream(WorkerHost& host)
	{
		// At the 30 frames per second set for the sender, 90 frames last about three seconds. The
		// check at the end accepts nine tenths of them, which is 81.
		constexpr size_t SentFrames{ 90u };
		// An I420 frame has a full-size luma plane and two quarter-size chroma planes: 19200 + 2 *
		// 4800 = 28800 bytes. The width and height must stay equal to those in the sender's caps,
		// or the frame count below is wrong.
		constexpr size_t FrameBytes{ 160u * 120u * 3u / 2u };

		std::printf("== a real stream: GStreamer VP8 through two plain transports\n");

		// Chosen before anything is started, because both the connect request for "out" and the
		// receiver's command line need the same port.
		const uint16_t receiverPort = PlainHost::FreeUdpPort();
		PlainHost::PlainSpec comedia;
		// In this mode the transport takes the remote address from the packets that reach it,
		// which is why no connect request is sent for "in".
		comedia.comedia = true;

		// Request() returns only a bool, and here the answer's body is needed for the port, so the
		// exchange is written out.
		const auto in = host.ReadResponse(host.SendRequest(
		  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
		  "r",
		  Body::Router_CreatePlainTransportRequest,
		  [&comedia](flatbuffers::FlatBufferBuilder& builder)
		  { return PlainHost::BuildCreatePlain(builder, "in", comedia).Union(); }));

		if (!in || !in->Response() || !in->Response()->accepted())
		{
			std::printf("   router.createPlainTransport in: refused\n");

			return false;
		}

		// This local port is the sender's target further down.
		const uint16_t inPort = in->Response()->body_as_PlainTransport_DumpResponse()->tuple()->local_port();

		bool ok = Request(
		  host,
		  "router.createPlainTransport out",
		  Method::ROUTER_CREATE_PLAIN_TRANSPORT,
		  "r",
		  Body::Router_CreatePlainTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return PlainHost::BuildCreatePlain(builder, "out", {}).Union(); });

		// "out" is created without comedia and so has to be told where to send: the port the
		// receiver listens on.
		ok = ok && Request(
		             host,
		             "plainTransport.connect out",
		             Method::PLAINTRANSPORT_CONNECT,
		             "out",
		             Body::PlainTransport_ConnectRequest,
		             [receiverPort](flatbuffers::FlatBufferBuilder& builder) {
			             return PlainHost::BuildConnectPlain(
			                      builder, { "127.0.0.1", receiverPort, std::nullopt, std::nullopt })
			               .Union();
		             });

		// Both specs are captured by reference in the two requests below and must live until those
		// have been answered.
		const auto produce = Road::VideoProduce();
		const auto consume = Road::VideoConsume("camera");

		ok = ok && Request(
		             host,
		             "transport.produce camera on in",
		             Method::TRANSPORT_PRODUCE,
		             "in",
		             Body::Transport_ProduceRequest,
		             [&produce](flatbuffers::FlatBufferBuilder& builder)
		             { return TestBodies::BuildProduceRequest(builder, produce, "camera").Union(); });
		ok = ok && Request(
		             host,
		             "transport.consume viewer on out",
		             Method::TRANSPORT_CONSUME,
		             "out",
		             Body::Transport_ConsumeRequest,
		             [&consume](flatbuffers::FlatBufferBuilder& builder)
		             { return Road::BuildConsumeRequest(builder, consume, "viewer").Union(); });

		if (!ok)
		{
			return false;
		}

		// A writable array, because mkstemp replaces the X characters in place. The descriptor is
		// closed at once since filesink opens the file by its name.
		char path[] = "/tmp/quorvenal-frames-XXXXXX";

		::close(::mkstemp(path));

		// Started before the sender, with a short pause after it, so that the port is open when
		// the first packets come. Plain UDP carries no description of the stream, hence the
		// explicit caps. Their payload type is the mapped one, as the consumer sends it, not the
		// one the sender uses. The raw I420 output makes the file size a multiple of the frame
		// size.
		PlainHost::Program receiver({ "gst-launch-1.0", "-q", "udpsrc", "port=" + std::to_string(receiverPort),
		                              "caps=application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" +
		                                std::to_string(Road::Vp8MappedPayloadType),
		                              "!", "rtpvp8depay", "!", "vp8dec", "!", "video/x-raw,format=I420", "!",
		                              "filesink", std::string("location=") + path });

		::usleep(500000);

		// The live source paces the frames in real time, and num-buffers makes the program end by
		// itself. The SSRC is set explicitly because rtpvp8pay would otherwise pick a random one,
		// which the producer could not be told in advance.
		PlainHost::Program sender({ "gst-launch-1.0", "-q", "videotestsrc", "is-live=true",
		                            "num-buffers=" + std::to_string(SentFrames), "!",
		                            "video/x-raw,width=160,height=120,framerate=30/1", "!", "vp8enc", "deadline=1", "!",
		                            "rtpvp8pay", "pt=" + std::to_string(Road::Vp8PayloadType),
		                            "ssrc=" + std::to_string(Road::VideoSsrc), "!", "udpsink", "host=127.0.0.1",
		                            "port=" + std::to_string(inPort) });

		if (!receiver.Started() || !sender.Started())
		{
			std::printf("   GStreamer could not be started (scripts/install-deps.sh installs it)\n");

			return false;
		}

		// The limit of 30 seconds leaves ample room for a stream of about three.
		const int senderExit = sender.Wait(30000);

		// Gives the decoder up to 100 * 20 ms = 2 seconds to finish after the sender has ended,
		// and stops early once all 90 * 28800 = 2592000 bytes are there. Lost frames cost only the
		// full wait.
		for (int i = 0; i < 100 && PlainHost::FileSize(path) < SentFrames * FrameBytes; ++i)
		{
			::usleep(20000);
		}

		// The end of the stream is not signalled over UDP, so the receiver would go on waiting if
		// it were not stopped.
		receiver.Stop();

		// Integer division drops a frame that was only partly written: 2500000 bytes count as 86
		// frames.
		const size_t frames = PlainHost::FileSize(path) / FrameBytes;

		::unlink(path);

		for (const auto& message : host.pending)
		{
			if (const auto* notification = message.Notification())
			{
				std::printf(
				  "   %s [%s]\n",
				  FBS::Notification::EnumNameNotificationEvent(notification->event()),
				  notification->handler_id()->c_str());
			}
		}

		host.pending.clear();

		std::printf(
		  "== GStreamer sent %zu VP8 frames (exit code %d); the receiver decoded %zu frames\n",
		  SentFrames,
		  senderExit,
		  frames);

		// A few frames may be lost to the receiver's start.
		return senderExit == 0 && frames >= SentFrames * 9u / 10u;
	}
	// Creates a WebRTC transport on 127.0.0.1; its ICE and DTLS parameters, empty when refused.
	WebRtcTest::TransportInfo CreateWebRtcTransport(WorkerHost& host, const std::string& transportId)
	{
		// Written out instead of using Request(), since the caller needs the ICE and DTLS
		// parameters in the answer's body.
		const auto reply = host.ReadResponse(host.SendRequest(
		  Method::ROUTER_CREATE_WEBRTC_TRANSPORT,
		  "r",
		  Body::Router_CreateWebRtcTransportRequest,
		  [transportId](flatbuffers::FlatBufferBuilder& builder)
		  { return WebRtcTest::BuildCreateRequest(builder, transportId).Union(); }));

		if (!reply || !reply->Response() || !reply->Response()->accepted())
		{
			std::printf("   router.createWebRtcTransport %s: refused\n", transportId.c_str());

			// Callers recognise a refusal by the empty fingerprint of this default value.
			return {};
		}

		const auto info =
		  WebRtcTest::ReadTransportInfo(reply->Response()->body_as_WebRtcTransport_DumpResponse());

		std::printf(
		  "   router.createWebRtcTransport %s: accepted, candidate %s:%u, ice-ufrag %s\n",
		  transportId.c_str(),
		  info.ip.c_str(),
		  static_cast<unsigned>(info.port),
		  info.ufrag.c_str());

		return info;
	}

	// peerRole is the DTLS role of the remote endpoint, not of the worker, which takes the
	// opposite one. RoleServer therefore makes the worker the client.
	bool ConnectWebRtcTransport(
	  WorkerHost& host,
	  const std::string& transportId,
	  const std::string& fingerprint,
	  uint8_t peerRole)
	{
		return Request(
		  host,
		  ("webRtcTransport.connect " + transportId).c_str(),
		  Method::WEBRTCTRANSPORT_CONNECT,
		  transportId,
		  Body::WebRtcTransport_ConnectRequest,
		  [fingerprint, peerRole](flatbuffers::FlatBufferBuilder& builder)
		  {
			  return WebRtcTest::BuildConnectRequest(
			           builder, { { WebRtcTest::Sha256, fingerprint } }, peerRole)
			    .Union();
		  });
	}

	// The ICE, tuple and DTLS events of both WebRTC transports received so far, on one line each.
	void PrintWebRtcEvents(WorkerHost& host, const char* when)
	{
		for (const auto* transportId : { "webrtc-pub", "webrtc-sub" })
		{
			std::printf("   events of %s%s:", transportId, when);

			for (const auto& event : WebRtcTest::TransportEvents(host.pending, transportId))
			{
				std::printf(" %s", event.c_str());
			}

			std::printf("\n");
		}

		// Cleared only after both transports have been printed, as they share the list. The next
		// call then shows just what came in between.
		host.pending.clear();
	}

	// Two aiortc endpoints (test/data/webrtc/aiortc_peers.py): one publishes Opus and VP8 through
	// a WebRTC transport, the other receives them from the consumers on a second one and decodes
	// them; both close.
	bool ShowWebRtcRun(WorkerHost& host)
	{
		// The least number of decoded frames of each kind for the run to pass.
		constexpr uint32_t AudioFrames{ 25u };
		constexpr uint32_t VideoFrames{ 15u };

		std::printf("== a WebRTC run: two aiortc endpoints through two WebRTC transports\n");

		const auto pub = CreateWebRtcTransport(host, "webrtc-pub");
		const auto sub = CreateWebRtcTransport(host, "webrtc-sub");

		if (pub.fingerprint.empty() || sub.fingerprint.empty())
		{
			return false;
		}

		// The worker answers the publisher with "setup:active": it is the DTLS client there.
		PeerProcess peer(
		  { "/usr/bin/python3", QUORVENAL_TEST_DATA_DIR "/webrtc/aiortc_peers.py", "active" });
		// Returns false so that a caller can report and leave in one statement. The peer's
		// diagnostics are included because the cause often lies in the Python program.
		const auto failed = [&peer](const char* what)
		{
			std::printf("   %s\n%s", what, peer.Diagnostics().c_str());

			return false;
		};

		// The peer program is driven by lines of JSON in a fixed order: the transports go in and
		// an offer comes out, the consumers go in and an answer and then the decoded counts come
		// out, and two empty objects close it.
		const std::string transports =
		  "{\"pub\":" + WebRtcTest::Json(pub) + ",\"sub\":" + WebRtcTest::Json(sub) + "}";

		if (!peer.Started() || !peer.WriteLine(transports))
		{
			return failed("python3 could not be started");
		}

		const auto offer = peer.ReadRecord("offer", 20000);

		if (!offer)
		{
			return failed(
			  "no offer from the publisher (scripts/install-deps.sh installs python3-aiortc)");
		}

		std::printf(
		  "   the publisher offers opus (pt %u, ssrc %u) and VP8 (pt %u, ssrc %u, rtx pt %u)\n",
		  WebRtcTest::Number(*offer, "audio.pt"),
		  WebRtcTest::Number(*offer, "audio.ssrc"),
		  WebRtcTest::Number(*offer, "video.pt"),
		  WebRtcTest::Number(*offer, "video.ssrc"),
		  WebRtcTest::Number(*offer, "video.rtxPt"));

		// The producers are described from the offer, because the endpoint chooses its own payload
		// types and SSRCs. Both objects must outlive the vector below, which holds pointers to
		// them.
		const auto audio = WebRtcTest::OfferedAudio(*offer);
		const auto video = WebRtcTest::OfferedVideo(*offer);
		const std::vector<std::pair<std::string, const TestBodies::ProduceSpec*>> producers = {
			{ "webrtc-audio", &audio }, { "webrtc-video", &video }
		};
		const std::vector<std::pair<std::string, Road::ConsumeSpec>> consumers = {
			{ "webrtc-audio-consumer", Road::AudioConsume("webrtc-audio") },
			{ "webrtc-video-consumer", Road::VideoConsume("webrtc-video") }
		};

		bool ok = ConnectWebRtcTransport(
		  host, "webrtc-pub", WebRtcTest::Field(*offer, "fingerprint"), WebRtcTest::RoleServer);

		for (const auto& [producerId, spec] : producers)
		{
			// Here spec is a pointer and is copied into the lambda, unlike in the consumer loop
			// below, which captures a reference to the spec itself.
			ok = ok && Request(
			             host,
			             ("transport.produce " + producerId + " on webrtc-pub").c_str(),
			             Method::TRANSPORT_PRODUCE,
			             "webrtc-pub",
			             Body::Transport_ProduceRequest,
			             [spec = spec, producerId = producerId](flatbuffers::FlatBufferBuilder& builder)
			             { return TestBodies::BuildProduceRequest(builder, *spec, producerId).Union(); });
		}

		for (const auto& [consumerId, spec] : consumers)
		{
			ok = ok && Request(
			             host,
			             ("transport.consume " + consumerId + " on webrtc-sub").c_str(),
			             Method::TRANSPORT_CONSUME,
			             "webrtc-sub",
			             Body::Transport_ConsumeRequest,
			             [&spec = spec, consumerId = consumerId](flatbuffers::FlatBufferBuilder& builder)
			             { return Road::BuildConsumeRequest(builder, spec, consumerId).Union(); });
		}

		// The consumers have to exist on the worker before the subscriber is told about them, as
		// it answers on the basis of this line.
		if (!ok || !peer.WriteLine(WebRtcTest::ConsumersJson()))
		{
			return false;
		}

		const auto answer = peer.ReadRecord("answer", 20000);

		if (!answer)
		{
			return failed("no answer from the subscriber");
		}

		// The subscriber answers "setup:active": the worker is the DTLS server there.
		if (!ConnectWebRtcTransport(
		      host, "webrtc-sub", WebRtcTest::Field(*answer, "fingerprint"), WebRtcTest::RoleClient))
		{
			return false;
		}

		// Blocks until the subscriber reports its result. The longer limit of 40 seconds has to
		// cover connecting as well as decoding.
		const auto decoded = peer.ReadRecord("decoded", 40000);

		if (!decoded)
		{
			return failed("the subscriber decoded nothing in time");
		}

		// Everything so far comes before the answer to a later request.
		const auto stats =
		  host.ReadResponse(host.SendRequest(Method::TRANSPORT_GET_STATS, "webrtc-sub"));

		// Has to come after the statistics have been read: waiting for that answer is what moves
		// the earlier events into host.pending.
		PrintWebRtcEvents(host, "");

		std::printf(
		  "== \"transport.getStats\" of webrtc-sub\n%s\n", stats ? stats->ToText().c_str() : "(none)");

		const uint32_t audioFrames = WebRtcTest::Number(*decoded, "audio");
		const uint32_t videoFrames = WebRtcTest::Number(*decoded, "video");

		// The PLI count is the growth over a base value: 3 at the end and 1 before would print 2.
		std::printf(
		  "== the subscriber decoded %u Opus frames and %u VP8 frames (%ux%u); its NACK was answered "
		  "with %u RTX packets, its PLI reached the publisher %u times\n",
		  audioFrames,
		  videoFrames,
		  WebRtcTest::Number(*decoded, "width"),
		  WebRtcTest::Number(*decoded, "height"),
		  WebRtcTest::Number(*decoded, "rtxPackets"),
		  WebRtcTest::Number(*decoded, "pliAtPublisher") -
		    WebRtcTest::Number(*decoded, "pliAtPublisherBefore"));

		// Both endpoints close.
		const bool closed = peer.WriteLine("{}") && peer.ReadRecord("closed", 20000).has_value() &&
		                    peer.WriteLine("{}") && peer.Wait(20000) == 0;

		// The dump is requested only for its position in the message order. Once it is answered,
		// the events caused by closing are in host.pending.
		host.ReadResponse(host.SendRequest(Method::WORKER_DUMP));

		PrintWebRtcEvents(host, " after closing");

		if (!closed)
		{
			return failed("the endpoints did not close cleanly");
		}

		return audioFrames >= AudioFrames && videoFrames >= VideoFrames;
	}
} // namespace

int main(int argc, char* argv[])
{
	// Exit code 2 means that no worker was run, while 1 is kept for a run that failed.
	if (argc < 2)
	{
		std::fprintf(stderr, "usage: %s WORKER_PATH [WORKER_OPTION...]\n", argv[0]);

		return 2;
	}

	// Line by line, so the worker's own output interleaves in order.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);

	WorkerHost::Options options;

	// With only the worker path given, both ends of this range are equal and the worker gets no
	// extra options.
	options.args.assign(argv + 2, argv + argc);
	options.captureOutput = false;

	// When the variable is not set, the version that Options starts with is kept.
	if (const char* version = std::getenv("QUORVENAL_VERSION"))
	{
		options.version = version;
	}

	WorkerHost host(argv[1], options);

	if (!host.Start())
	{
		std::fprintf(stderr, "cannot start %s\n", argv[1]);

		return 2;
	}

	std::printf("== worker started [pid:%d]\n", static_cast<int>(host.GetPid()));

	// The start notification is read before anything is sent. Without it all stages and
	// "worker.close" are skipped, and the flag below stays false, so the program ends with 1.
	const auto running = host.ReadMessage();
	bool roadForwarded{ false };

	if (!running)
	{
		std::printf("== no start notification\n");
	}
	else
	{
		std::printf("== start notification\n%s\n", running->ToText().c_str());

		const uint32_t id = host.SendRequest(WorkerHost::Method::WORKER_DUMP);
		const auto dump   = host.ReadResponse(id);

		std::printf("== \"worker.dump\" reply\n%s\n", dump ? dump->ToText().c_str() : "(none)");

		// Must run first, since it creates the Router that the other two stages use. A failed
		// stage does not stop the later ones.
		roadForwarded = ShowMediaRoad(host);

		if (!roadForwarded)
		{
			std::printf("== the media road did not forward every packet\n");
		}

		if (!ShowRealStream(host))
		{
			std::printf("== the real stream was not decoded behind the worker\n");
			// The flag gathers the result of all three stages. The later two can only clear it, so
			// an earlier failure is not lost.
			roadForwarded = false;
		}

		if (!ShowWebRtcRun(host))
		{
			std::printf("== the WebRTC run was not decoded behind the worker\n");
			roadForwarded = false;
		}

		std::printf("== sending \"worker.close\"\n");
		// A notification has no answer, so the effect is observed through the worker's exit below.
		host.SendNotification(WorkerHost::Event::WORKER_CLOSE);
	}

	const int exitCode = host.WaitExit();

	std::printf("== worker exit code: %d\n", exitCode);

	return exitCode == 0 && roadForwarded ? 0 : 1;
}
