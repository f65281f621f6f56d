#include "test/RTC/LayeredRoadBodies.hpp"
#include "test/RTC/transports/PlainHostFixture.hpp"
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace PlainHost;

namespace
{
	constexpr uint32_t EncoderSsrcs[]{ 0x41000000u, 0x41000001u, 0x41000002u };
	constexpr uint32_t MappedSsrcs[]{ 0xAAAA0060u, 0xAAAA0061u, 0xAAAA0062u };

	// The three encoders of one camera, lowest first.
	struct Encoding
	{
		uint16_t width;
		uint16_t height;
		uint32_t bitrate;
	};

	constexpr Encoding Encodings[]{ { 80u, 60u, 100000u },
		                              { 160u, 120u, 250000u },
		                              { 320u, 240u, 600000u } };

	// The receiver scales what it decodes to one size, so that its output counts frames.
	constexpr uint16_t OutputWidth{ 160u };
	constexpr uint16_t OutputHeight{ 120u };
	constexpr size_t OutputFrameBytes{ OutputWidth * OutputHeight * 3u / 2u };

	// One camera at 30 frames a second through three VP8 encoders with a key frame every ten
	// frames, each stream with its own RTP session sending Sender Reports every ~100 ms on the
	// capture clock (so that the worker can align the streams' timelines), all from one port.
	std::vector<std::string> SimulcastSender(uint16_t toPort, uint16_t fromPort)
	{
		std::vector<std::string> argv = { "gst-launch-1.0",
			                                "-q",
			                                "videotestsrc",
			                                "is-live=true",
			                                "num-buffers=600",
			                                "!",
			                                "video/x-raw,width=320,height=240,framerate=30/1",
			                                "!",
			                                "tee",
			                                "name=t" };

		for (size_t idx = 0u; idx < 3u; ++idx)
		{
			const auto& encoding                  = Encodings[idx];
			const std::string session             = "s" + std::to_string(idx);
			const std::vector<std::string> branch = {
				"t.",
				"!",
				"queue",
				"!",
				"videoscale",
				"!",
				"video/x-raw,width=" + std::to_string(encoding.width) +
				  ",height=" + std::to_string(encoding.height),
				"!",
				"vp8enc",
				"deadline=1",
				"target-bitrate=" + std::to_string(encoding.bitrate),
				"keyframe-max-dist=10",
				"cpu-used=8",
				"!",
				"rtpvp8pay",
				"mtu=1200",
				"picture-id-mode=15-bit",
				"pt=" + std::to_string(Road::Vp8PayloadType),
				"ssrc=" + std::to_string(EncoderSsrcs[idx]),
				"!",
				session + ".send_rtp_sink",
				session + ".send_rtp_src",
				"!",
				"f.",
				session + ".send_rtcp_src",
				"!",
				"f.",
				"rtpsession",
				"name=" + session,
				"rtcp-min-interval=100000000",
				"rtcp-sync-send-time=false"
			};

			argv.insert(argv.end(), branch.begin(), branch.end());
		}

		const std::vector<std::string> sink = { "funnel",
			                                      "name=f",
			                                      "!",
			                                      "udpsink",
			                                      "host=127.0.0.1",
			                                      "port=" + std::to_string(toPort),
			                                      "bind-port=" + std::to_string(fromPort) };

		argv.insert(argv.end(), sink.begin(), sink.end());

		return argv;
	}

	std::vector<std::string> Receiver(uint16_t port, const std::string& output)
	{
		return { "gst-launch-1.0",
			       "-q",
			       "udpsrc",
			       "port=" + std::to_string(port),
			       "caps=application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" +
			         std::to_string(Road::Vp8MappedPayloadType),
			       "!",
			       "rtpvp8depay",
			       "!",
			       "vp8dec",
			       "!",
			       "videoconvert",
			       "!",
			       "videoscale",
			       "!",
			       "video/x-raw,format=I420,width=" + std::to_string(OutputWidth) +
			         ",height=" + std::to_string(OutputHeight),
			       "!",
			       "filesink",
			       "sync=false",
			       "buffer-mode=unbuffered",
			       "location=" + output };
	}

	int LayerOfWidth(uint16_t width)
	{
		for (int layer = 0; layer < 3; ++layer)
		{
			if (Encodings[layer].width == width)
			{
				return layer;
			}
		}

		return -1;
	}

	// One RTP packet the consumer sent.
	struct Forwarded
	{
		uint32_t ssrc;
		uint16_t seq;
		uint32_t timestamp;
		bool marker;
		std::optional<uint16_t> pictureId;
		// The frame width of a key frame's first packet (RFC 6386 section 9.1), else 0.
		uint16_t keyFrameWidth;
	};

	std::optional<Forwarded> ReadForwarded(const std::vector<uint8_t>& datagram)
	{
		const bool rtcp = datagram.size() >= 2u && datagram[1] >= 192u && datagram[1] <= 223u;

		if (rtcp || !RTC::RTP::Packet::IsRtp(datagram.data(), datagram.size()))
		{
			return std::nullopt;
		}

		const Road::ParsedRtp packet(datagram);

		if (!packet.Valid())
		{
			return std::nullopt;
		}

		const uint8_t* payload = packet->GetPayload();
		const size_t len       = packet->GetPayloadLength();
		Forwarded forwarded{ packet->GetSsrc(),      packet->GetSequenceNumber(),
			                   packet->GetTimestamp(), packet->HasMarker(),
			                   std::nullopt,           0u };
		RTC::RTP::Codecs::VP8::PayloadDescriptor descriptor;

		if (!RTC::RTP::Codecs::VP8::Parse(payload, len, descriptor))
		{
			return forwarded;
		}

		if (descriptor.hasPictureId)
		{
			forwarded.pictureId = descriptor.pictureId;
		}

		// Frame tag (3 bytes), start code 9d 01 2a, then the 14-bit width, little endian.
		const size_t header = descriptor.length;

		if (
		  descriptor.isKeyFrame && descriptor.start && descriptor.partitionIndex == 0u &&
		  header + 10u <= len && payload[header + 3u] == 0x9Du && payload[header + 4u] == 0x01u &&
		  payload[header + 5u] == 0x2Au)
		{
			forwarded.keyFrameWidth =
			  static_cast<uint16_t>((payload[header + 6u] | (payload[header + 7u] << 8)) & 0x3FFFu);
		}

		return forwarded;
	}

	size_t FrameCount(const std::vector<Forwarded>& packets)
	{
		return static_cast<size_t>(std::count_if(
		  packets.begin(), packets.end(), [](const Forwarded& packet) { return packet.marker; }));
	}

	// Between the worker and the receiver: keeps what the consumer sent and passes its RTP on.
	class Relay
	{
	 public:
		explicit Relay(uint16_t receiverPort)
		    : thread(
		        [this, receiverPort]
		        {
			        while (!this->stop)
			        {
				        for (const auto& datagram : this->socket.Receive(1u, 5))
				        {
					        const auto forwarded = ReadForwarded(datagram);

					        if (!forwarded)
					        {
						        continue;
					        }

					        this->socket.SendTo(receiverPort, datagram);

					        const std::lock_guard<std::mutex> lock(this->mutex);

					        this->packets.push_back(*forwarded);
				        }
			        }
		        })
		{
		}

		~Relay()
		{
			this->stop = true;
			this->thread.join();
		}

		Relay(const Relay&)            = delete;
		Relay& operator=(const Relay&) = delete;

		uint16_t Port() const
		{
			return this->socket.port;
		}

		std::vector<Forwarded> Packets()
		{
			const std::lock_guard<std::mutex> lock(this->mutex);

			return this->packets;
		}

	 private:
		// Before the thread, which uses them.
		SocketPeers::UdpPeer socket;
		std::atomic<bool> stop{ false };
		std::mutex mutex;
		std::vector<Forwarded> packets;
		std::thread thread;
	};
} // namespace

class SimulcastConsumerPeersTest : public PlainHostFixture
{
 protected:
	void SetUp() override
	{
		StartWorker({ "--logLevel=warn", "--logTags=rtp", "--logTags=rtcp", "--logTags=simulcast" });
		ExpectAccepted(CreateRouter("r"));

		// The producer "p" of the sending endpoint on plain transport "in".
		this->senderPort = FreeUdpPort();
		this->inPort     = Ports(CreatePlain("in", {})).rtp;

		ExpectAccepted(
		  ConnectPlain("in", { "127.0.0.1", this->senderPort, std::nullopt, std::nullopt }));
		ExpectAccepted(Produce("in", SimulcastProduce(), "p"));
	}

	// The simulcast producer of the sending endpoint: one encoding per encoder SSRC.
	static TestBodies::ProduceSpec SimulcastProduce()
	{
		return LayeredVideo::SimulcastProduce(
		  { EncoderSsrcs[0], EncoderSsrcs[1], EncoderSsrcs[2] },
		  { MappedSsrcs[0], MappedSsrcs[1], MappedSsrcs[2] },
		  "L1T1");
	}

	static Road::ConsumeSpec SimulcastConsume(const std::string& producerId)
	{
		return LayeredVideo::SimulcastConsume(
		  producerId, { MappedSsrcs[0], MappedSsrcs[1], MappedSsrcs[2] }, "L3T1", "L1T1");
	}

	// The pipe consumer sends the three consumable streams as they are; the producer behind the
	// other pipe transport takes them under the same SSRCs.
	static Road::ConsumeSpec PipeConsume(const std::string& producerId)
	{
		auto spec = SimulcastConsume(producerId);

		spec.type = 3u;
		spec.rtpParameters->mid.reset();
		spec.rtpParameters->encodings = spec.consumableEncodings;

		return spec;
	}

	static TestBodies::ProduceSpec PipeProduce()
	{
		TestBodies::ProduceSpec spec;

		spec.kind                  = 1u;
		spec.rtpParameters->codecs = { Road::Vp8(Road::Vp8MappedPayloadType) };
		spec.codecMappings         = { { Road::Vp8MappedPayloadType, Road::Vp8MappedPayloadType } };

		LayeredVideo::SetSimulcastEncodings(
		  spec,
		  { MappedSsrcs[0], MappedSsrcs[1], MappedSsrcs[2] },
		  { MappedSsrcs[0], MappedSsrcs[1], MappedSsrcs[2] },
		  "L1T1");

		return spec;
	}

	// Joins router "r" to a new router "r2" with pipe transports and pipes producer "p" into
	// "r2" as "p2".
	void PipeToSecondRouter()
	{
		ExpectAccepted(CreateRouter("r2"));

		const auto pa = CreatePipe("r", "pa", /*enableSrtp*/ false);
		const auto pb = CreatePipe("r2", "pb", /*enableSrtp*/ false);

		ExpectAccepted(pa);
		ExpectAccepted(pb);
		ExpectAccepted(ConnectPipe(
		  "pa", { "127.0.0.1", PipeDump(pb)->tuple()->local_port(), std::nullopt, std::nullopt }));
		ExpectAccepted(ConnectPipe(
		  "pb", { "127.0.0.1", PipeDump(pa)->tuple()->local_port(), std::nullopt, std::nullopt }));
		ExpectAccepted(Consume("pa", PipeConsume("p"), "pc"));
		ExpectAccepted(Produce("pb", PipeProduce(), "p2"));
	}

	// The spatial layers the consumer "c" announced so far.
	std::vector<int> SpatialLayerEvents()
	{
		const auto messages = Sync();

		for (const auto* notification : Notifications(messages, Event::CONSUMER_LAYERS_CHANGE, "c"))
		{
			const auto* current = notification->body_as_Consumer_LayersChangeNotification()->layers();

			this->spatialLayerEvents.push_back(current ? current->spatial_layer() : -1);
		}

		return this->spatialLayerEvents;
	}

	// Waits until the consumer has sent a key frame of `width` after the first `from` packets and
	// then `frames` more frames.
	static bool WaitSwitch(Relay& relay, size_t from, uint16_t width, size_t frames, int timeoutMs)
	{
		for (int waited = 0; waited < timeoutMs; waited += 10)
		{
			const auto packets = relay.Packets();
			size_t after{ 0u };
			bool switched{ false };

			for (size_t idx = from; idx < packets.size(); ++idx)
			{
				if (packets[idx].keyFrameWidth != 0u)
				{
					switched = packets[idx].keyFrameWidth == width;
					after    = 0u;
				}

				after += switched && packets[idx].marker ? 1u : 0u;
			}

			if (switched && after >= frames)
			{
				return true;
			}

			::usleep(10000);
		}

		return false;
	}

	// Feeds the producer "p" from a GStreamer simulcast sender, lets the consumer "c" of
	// `producerId` (on a plain transport of `routerId`) start on the top stream, moves it down
	// to the lowest stream, up to the middle one and back to the top with
	// "consumer.setPreferredLayers", and checks what a GStreamer receiver decoded.
	void SwitchWhileDecoding(const std::string& routerId, const std::string& producerId)
	{
		const uint16_t receiverPort = FreeUdpPort();
		Relay relay(receiverPort);

		Ports(CreatePlainOn(routerId, "out"));
		ExpectAccepted(ConnectPlain("out", { "127.0.0.1", relay.Port(), std::nullopt, std::nullopt }));
		ExpectAccepted(Consume("out", SimulcastConsume(producerId), "c"));

		char path[]  = "/tmp/quorvenal-decoded-XXXXXX";
		const int fd = ::mkstemp(path);

		::close(fd);

		Program receiver(Receiver(receiverPort, path));

		ASSERT_TRUE(receiver.Started()) << "GStreamer missing (scripts/install-deps.sh)";
		// Let the receiver bind.
		::usleep(300000);

		Program sender(SimulcastSender(this->inPort, this->senderPort));

		ASSERT_TRUE(sender.Started());

		// Without a preference the consumer takes the top stream (after a lower one, while it
		// cannot yet place the top stream's timeline); then each step's stream.
		struct Step
		{
			std::optional<uint8_t> preferredSpatialLayer;
			int spatialLayer;
		};

		const std::vector<Step> steps = { { std::nullopt, 2 }, { 0u, 0 }, { 1u, 1 }, { 2u, 2 } };
		std::vector<int> expectedLayers;

		for (const auto& step : steps)
		{
			SCOPED_TRACE("spatial layer " + std::to_string(step.spatialLayer));

			const size_t from = relay.Packets().size();

			if (step.preferredSpatialLayer)
			{
				ExpectAccepted(SetPreferredLayers("c", *step.preferredSpatialLayer, 0u));
			}

			// Key frames every 333 ms; the first switch also waits for the Sender Reports (through
			// the pipe those of the pipe consumer, one round a second or so).
			ASSERT_TRUE(WaitSwitch(relay, from, Encodings[step.spatialLayer].width, 10u, 8000))
			  << receiver.Output() << this->host->Stderr();

			// The receiver decodes every frame sent so far, ten of the new stream among them.
			const size_t sentFrames = FrameCount(relay.Packets());

			for (int i = 0; i < 100 && FileSize(path) / OutputFrameBytes < sentFrames; ++i)
			{
				::usleep(10000);
			}

			EXPECT_GE(FileSize(path) / OutputFrameBytes, sentFrames) << receiver.Output();

			expectedLayers.push_back(step.spatialLayer);
		}

		sender.Stop();

		const auto packets  = relay.Packets();
		const size_t frames = FrameCount(packets);

		// The last packets through the decoder.
		for (int i = 0; i < 50 && FileSize(path) / OutputFrameBytes < frames; ++i)
		{
			::usleep(10000);
		}

		receiver.Stop();

		// Every frame sent was decoded, and the decoder had nothing to say.
		EXPECT_GE(FileSize(path) / OutputFrameBytes, frames);
		EXPECT_EQ(receiver.Output(), "");

		// One SSRC and sequence numbers without a gap throughout. Each stream starts on a key frame
		// of its size; within a stream timestamps move forward and picture ids by one a frame.
		// At a switch the picture id is the new stream's own (the encoders send no TL0PICIDX),
		// and the timestamp may go back when the new stream's key frame comes late.
		ASSERT_FALSE(packets.empty());
		ASSERT_NE(packets[0].keyFrameWidth, 0u);

		std::vector<int> forwardedLayers{ LayerOfWidth(packets[0].keyFrameWidth) };

		for (size_t idx = 1u; idx < packets.size(); ++idx)
		{
			SCOPED_TRACE("forwarded packet " + std::to_string(idx));

			const auto& packet   = packets[idx];
			const auto& previous = packets[idx - 1u];

			ASSERT_EQ(packet.ssrc, Road::VideoConsumerSsrc);
			ASSERT_EQ(packet.seq, static_cast<uint16_t>(previous.seq + 1u));
			ASSERT_TRUE(packet.pictureId.has_value());

			if (
			  packet.keyFrameWidth != 0u && LayerOfWidth(packet.keyFrameWidth) != forwardedLayers.back())
			{
				ASSERT_TRUE(previous.marker) << "a frame cut by the switch";

				forwardedLayers.push_back(LayerOfWidth(packet.keyFrameWidth));

				continue;
			}

			const auto pictureIdStep =
			  static_cast<uint16_t>((*packet.pictureId - *previous.pictureId) & 0x7FFFu);

			ASSERT_LT(packet.timestamp - previous.timestamp, 0x80000000u) << "a jump back";
			ASSERT_EQ(pictureIdStep, previous.marker ? 1u : 0u);
		}

		// Every stream forwarded was announced, in order, and the steps' streams came last.
		std::vector<int> announced;

		for (const int spatial : SpatialLayerEvents())
		{
			if (announced.empty() || announced.back() != spatial)
			{
				announced.push_back(spatial);
			}
		}

		EXPECT_EQ(announced, forwardedLayers);
		ASSERT_GE(forwardedLayers.size(), expectedLayers.size());
		EXPECT_TRUE(
		  std::equal(expectedLayers.rbegin(), expectedLayers.rend(), forwardedLayers.rbegin()));

		::unlink(path);
	}

	uint16_t senderPort{ 0u };
	uint16_t inPort{ 0u };
	std::vector<int> spatialLayerEvents;
};

// Three GStreamer VP8 encoders as one simulcast producer on a plain transport, a simulcast
// consumer on another plain transport decoded by a GStreamer receiver across every switch.
TEST_F(SimulcastConsumerPeersTest, SwitchingLayersOverPlainTransports)
{
	SwitchWhileDecoding("r", "p");
}

// The same with the three streams piped into a second router, whose consumer switches.
TEST_F(SimulcastConsumerPeersTest, SwitchingLayersThroughPipeTransports)
{
	PipeToSecondRouter();
	SwitchWhileDecoding("r2", "p2");
}
