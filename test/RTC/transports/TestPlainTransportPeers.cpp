/*
 * Runs GStreamer and ffmpeg as child processes that send live VP8 or Opus over loopback UDP into
 * the worker's plain transports. In the decoding test a packet goes from the sender to the "in"
 * transport, its producer, a consumer on the "out" transport, and then a GStreamer pipeline that
 * writes raw output to a temporary file whose size is the verdict. Ports tie the pieces together:
 * the sender must bind the port its transport was connected to, and the receiver must listen
 * before the sender starts. The second test closes transports and a router while two such senders
 * run.
 */
#include "test/RTC/transports/PlainHostFixture.hpp"
#include <gtest/gtest.h>

using namespace PlainHost;

namespace
{
	// The decoders' output: raw I420 frames of 160x120, mono 16-bit audio at 48 kHz.
	constexpr size_t FrameBytes{ 160u * 120u * 3u / 2u };
	// One second of decoded audio is 96000 bytes; a video frame above is 28800 bytes.
	constexpr size_t AudioBytesPerSecond{ 48000u * 2u };

	enum class Kind
	{
		AUDIO,
		VIDEO
	};

	// A bare UDP datagram does not say what it carries, so the caps must name the codec, clock
	// rate and payload type for the depayloader. The payload type is the mapped one, while the
	// senders stamp the unmapped one, so the caps describe packets as they leave the worker.
	std::vector<std::string> Receiver(Kind kind, uint16_t port, const std::string& output)
	{
		const std::string udpsrc = "port=" + std::to_string(port);

		if (kind == Kind::VIDEO)
		{
			return { "gst-launch-1.0", "-q", "udpsrc", udpsrc,
				       "caps=application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" +
				         std::to_string(Road::Vp8MappedPayloadType),
				       "!", "rtpvp8depay", "!", "vp8dec", "!", "video/x-raw,format=I420", "!", "filesink",
				       "location=" + output };
		}

		return { "gst-launch-1.0", "-q", "udpsrc", udpsrc,
			       "caps=application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=" +
			         std::to_string(Road::OpusMappedPayloadType),
			       "!", "rtpopusdepay", "!", "opusdec", "!", "audio/x-raw,format=S16LE,channels=1,rate=48000",
			       "!", "filesink", "location=" + output };
	}

	// The live source paces the stream in real time: 60 frames at 30 per second last 2 s, and 75
	// buffers of 960 samples at 48 kHz last 1.5 s.
	std::vector<std::string> GstSender(Kind kind, uint16_t toPort, uint16_t fromPort)
	{
		// bind-port fixes the source port, which has to equal the port given to ConnectPlain
		// unless the transport is in comedia mode.
		const std::vector<std::string> sink = { "!", "udpsink", "host=127.0.0.1",
			                                      "port=" + std::to_string(toPort),
			                                      "bind-port=" + std::to_string(fromPort) };
		std::vector<std::string> argv;

		if (kind == Kind::VIDEO)
		{
			argv = { "gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "num-buffers=60", "!",
				       "video/x-raw,width=160,height=120,framerate=30/1", "!", "vp8enc", "deadline=1", "!",
				       "rtpvp8pay", "pt=" + std::to_string(Road::Vp8PayloadType),
				       "ssrc=" + std::to_string(Road::VideoSsrc) };
		}
		else
		{
			argv = { "gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "num-buffers=75",
				       "samplesperbuffer=960", "!", "audio/x-raw,rate=48000,channels=1", "!", "opusenc", "!",
				       "rtpopuspay", "pt=" + std::to_string(Road::OpusPayloadType),
				       "ssrc=" + std::to_string(Road::AudioSsrc) };
		}

		// The sink part starts with its own "!", so it has to be appended after the payloader's
		// last property.
		argv.insert(argv.end(), sink.begin(), sink.end());

		return argv;
	}

	std::vector<std::string> FfmpegSender(Kind kind, uint16_t toPort, uint16_t fromPort)
	{
		// localrtpport does for ffmpeg what bind-port does for udpsink. pkt_size keeps each packet
		// within 1200 bytes.
		const std::string url = "rtp://127.0.0.1:" + std::to_string(toPort) +
		                        "?localrtpport=" + std::to_string(fromPort) + "&pkt_size=1200";

		if (kind == Kind::VIDEO)
		{
			// Without -re ffmpeg would encode and send the 60 frames as fast as it can instead of
			// over 2 s.
			return { "ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
				       "testsrc=size=160x120:rate=30", "-frames:v", "60", "-c:v", "libvpx", "-deadline",
				       "realtime", "-b:v", "300k", "-payload_type", std::to_string(Road::Vp8PayloadType),
				       "-ssrc", std::to_string(Road::VideoSsrc), "-f", "rtp", url };
		}

		return { "ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
			       "sine=frequency=440:sample_rate=48000", "-t", "1.5", "-c:a", "libopus", "-ac", "1",
			       "-payload_type", std::to_string(Road::OpusPayloadType), "-ssrc",
			       std::to_string(Road::AudioSsrc), "-f", "rtp", url };
	}
} // namespace

class PlainTransportPeersTest : public PlainHostFixture
{
protected:
	void SetUp() override
	{
		StartWorker();
		ExpectAccepted(CreateRouter("r"));
	}
};

// VP8 and Opus from GStreamer and ffmpeg senders go in through one plain transport and out
// through another to a GStreamer receiver that decodes them.
TEST_F(PlainTransportPeersTest, RealStreamsAreDecodedBehindTheWorker)
{
	using SenderArgs = std::vector<std::string> (*)(Kind, uint16_t, uint16_t);

	struct Case
	{
		const char* name;
		Kind kind;
		// Picks the program that sends; both builders share this signature, so the loop below need
		// not know which one runs.
		SenderArgs sender;
		// Least decoded output.
		size_t minBytes;
	};

	// The limits leave room for loss at the start and end: 40 of 60 frames is 1152000 bytes, and
	// 96000 bytes is 1 s of the 1.5 s of audio sent.
	const std::vector<Case> cases = {
		{ "GStreamer VP8", Kind::VIDEO, GstSender, 40u * FrameBytes },
		{ "GStreamer Opus", Kind::AUDIO, GstSender, AudioBytesPerSecond },
		{ "ffmpeg VP8", Kind::VIDEO, FfmpegSender, 40u * FrameBytes },
		{ "ffmpeg Opus", Kind::AUDIO, FfmpegSender, AudioBytesPerSecond },
	};

	int index{ 0 };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const std::string suffix = std::to_string(index++);
		// Both ports are chosen before any program runs, because ConnectPlain needs them first and
		// the programs are then told to use them.
		const uint16_t senderPort   = FreeUdpPort();
		const uint16_t receiverPort = FreeUdpPort();
		const uint16_t inPort       = Ports(CreatePlain("in" + suffix, {})).rtp;

		// The port of this transport is not kept: the receiver only listens and never sends
		// anything back to it.
		Ports(CreatePlain("out" + suffix, {}));
		ExpectAccepted(ConnectPlain("in" + suffix, { "127.0.0.1", senderPort, std::nullopt, std::nullopt }));
		ExpectAccepted(ConnectPlain("out" + suffix, { "127.0.0.1", receiverPort, std::nullopt, std::nullopt }));

		const bool video = c.kind == Kind::VIDEO;

		// The producer comes first because the consumer refers to it by its id.
		ExpectAccepted(Produce("in" + suffix, video ? Road::VideoProduce() : Road::AudioProduce(), "p" + suffix));
		ExpectAccepted(Consume(
		  "out" + suffix,
		  video ? Road::VideoConsume("p" + suffix) : Road::AudioConsume("p" + suffix),
		  "c" + suffix));

		// mkstemp replaces the X characters in place, so this must be a writable array. Only the
		// name is needed afterwards; filesink opens the file itself.
		char path[] = "/tmp/quorvenal-decoded-XXXXXX";
		const int fd = ::mkstemp(path);

		::close(fd);

		// Started ahead of the sender because a VP8 decoder cannot begin without the key frame at
		// the start of the stream.
		Program receiver(Receiver(c.kind, receiverPort, path));

		ASSERT_TRUE(receiver.Started()) << "GStreamer missing (scripts/install-deps.sh)";
		// Let the receiver bind.
		::usleep(500000);

		Program sender(c.sender(c.kind, inPort, senderPort));

		ASSERT_TRUE(sender.Started());
		// The sender ends by itself after its fixed number of frames or buffers, so an exit status
		// of 0 means that the whole stream was sent.
		EXPECT_EQ(sender.Wait(30000), 0) << sender.Output();

		// The last packets through the worker and the decoder.
		for (int i = 0; i < 100 && FileSize(path) < c.minBytes; ++i)
		{
			::usleep(20000);
		}

		// udpsrc has no end of stream and would run forever. The wait above gives up after 100
		// rounds of 20 ms, so a short file reaches the check below instead of hanging the test.
		receiver.Stop();

		EXPECT_GE(FileSize(path), c.minBytes) << receiver.Output();
		// Checks the worker's own count as well as the decoded file. Even one packet per frame
		// gives about 60 for video.
		EXPECT_GT(PacketCount("p" + suffix), 20u);

		::unlink(path);

		ExpectAccepted(CloseTransport("r", "in" + suffix));
		ExpectAccepted(CloseTransport("r", "out" + suffix));
	}
}

// Transports, a Router and the worker closed while a real stream flows (ASan and LSan watch the
// worker, which must still exit cleanly).
TEST_F(PlainTransportPeersTest, ClosingDuringTraffic)
{
	// A second router, so that one can be closed as a whole, with its transport and producer still
	// inside, while "r" lives on.
	ExpectAccepted(CreateRouter("r2"));

	const uint16_t senderPort = FreeUdpPort();
	const uint16_t inPort     = Ports(CreatePlain("in", {})).rtp;
	PlainSpec comedia;
	comedia.comedia = true;

	// This transport is never connected: comedia mode takes the remote address from the first
	// packet. That is why its sender may use any free port.
	const uint16_t in2Port = Ports(CreatePlainOn("r2", "in2", comedia)).rtp;

	Ports(CreatePlain("out", {}));
	ExpectAccepted(ConnectPlain("in", { "127.0.0.1", senderPort, std::nullopt, std::nullopt }));
	// No program of this test reads from this port; the consumer only has to be sending while
	// things close.
	ExpectAccepted(ConnectPlain("out", { "127.0.0.1", FreeUdpPort(), std::nullopt, std::nullopt }));
	ExpectAccepted(Produce("in", Road::VideoProduce(), "p"));
	ExpectAccepted(Produce("in2", Road::VideoProduce(), "p2"));
	ExpectAccepted(Consume("out", Road::VideoConsume("p"), "c"));

	Program sender(GstSender(Kind::VIDEO, inPort, senderPort));
	Program sender2(GstSender(Kind::VIDEO, in2Port, FreeUdpPort()));

	ASSERT_TRUE(sender.Started());
	ASSERT_TRUE(sender2.Started());

	// Waits at most 200 rounds of 10 ms, and leaves early so that the closes below fall inside the
	// 2 s that each sender runs.
	for (int i = 0; i < 200 && (PacketCount("p") < 10u || PacketCount("p2") < 10u); ++i)
	{
		::usleep(10000);
	}

	ASSERT_GE(PacketCount("p"), 10u);

	// The producing transport first: its consumer on the other transport goes with it.
	ExpectAccepted(CloseTransport("r", "in"));
	// Its consumer has already gone with the producer, so this closes a transport that was
	// forwarding a moment ago.
	ExpectAccepted(CloseTransport("r", "out"));
	ExpectAccepted(CloseRouter("r2"));
	::usleep(200000);
	// The worker closes (in TearDown) with a router left while the second sender still sends.
	ExpectAccepted(CreatePlain("late", {}));
}
