#include "core/Utils/String.hpp"
#include "test/RTC/transports/PlainHostFixture.hpp"
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <set>

using namespace PlainHost;

class PipeTransportTest : public PlainHostFixture
{
protected:
	void SetUp() override
	{
		StartWorker({ "--logLevel=debug", "--logTags=rtp", "--logTags=rtcp", "--logTags=srtp", "--logTags=sctp" });
		ExpectAccepted(CreateRouter("r"));
	}

	// Router "r": a comedia plain transport "in" with the VP8 producer "video" and the pipe
	// transport "pa" with its pipe consumer "pc"; Router "r2": the pipe transport "pb" with the
	// producer "video2" and a plain transport "out" to `receiverPort` consuming it. The pipe
	// transports (SRTP, RTX) are joined through the Python relay, which loses the fourth media
	// packet that "pc" sends (the pipe consumer numbers its packets anew). Null on failure.
	std::unique_ptr<Program> JoinThroughLossyRelay(uint16_t receiverPort, uint16_t& inPort)
	{
		constexpr uint32_t PipeRtxSsrc{ 0xAAAA0003u };
		constexpr int LostIndex{ 4 };

		ExpectAccepted(CreateRouter("r2"));

		PlainSpec comedia;
		comedia.comedia = true;

		inPort = Ports(CreatePlain("in", comedia)).rtp;

		ExpectAccepted(Produce("in", Road::VideoProduce(), "video"));

		const auto pa         = CreatePipe("r", "pa", true, true);
		const auto pb         = CreatePipe("r2", "pb", true, true);
		const uint16_t paPort = PipeDump(pa)->tuple()->local_port();
		const uint16_t pbPort = PipeDump(pb)->tuple()->local_port();

		// The relay: pa <-> its socket A, its socket B <-> pb.
		auto relay = std::make_unique<Program>(std::vector<std::string>{
		  "/usr/bin/python3", std::string(QUORVENAL_TEST_DATA_DIR) + "/pipe/lossy-relay.py",
		  std::to_string(paPort), std::to_string(pbPort), std::to_string(Road::VideoMappedSsrc),
		  std::to_string(LostIndex) });
		unsigned relayA{ 0u };
		unsigned relayB{ 0u };

		for (int i = 0; i < 500 && relay->Started() &&
		                std::sscanf(relay->Output().c_str(), "ports %u %u", &relayA, &relayB) != 2;
		     ++i)
		{
			::usleep(10000);
		}

		if (relayB == 0u)
		{
			ADD_FAILURE() << "the Python relay did not start: " << relay->Output();

			return nullptr;
		}

		ExpectAccepted(ConnectPipe(
		  "pa",
		  { "127.0.0.1", static_cast<uint16_t>(relayA), std::nullopt,
		    SrtpSpec{ 0u, PipeDump(pb)->srtp_parameters()->key_base64()->str() } }));
		ExpectAccepted(ConnectPipe(
		  "pb",
		  { "127.0.0.1", static_cast<uint16_t>(relayB), std::nullopt,
		    SrtpSpec{ 0u, PipeDump(pa)->srtp_parameters()->key_base64()->str() } }));

		auto pipeConsume = Road::VideoConsume("video");
		pipeConsume.type = 3u;
		pipeConsume.rtpParameters->mid.reset();
		pipeConsume.rtpParameters->encodings = Road::OneEncoding(Road::VideoMappedSsrc, PipeRtxSsrc);

		ExpectAccepted(Consume("pa", pipeConsume, "pc"));

		TestBodies::ProduceSpec pipeProduce;
		pipeProduce.kind                  = 1u;
		pipeProduce.rtpParameters->codecs = {
			Road::Vp8(Road::Vp8MappedPayloadType),
			TestBodies::Rtx(Road::VideoRtxMappedPayloadType, Road::Vp8MappedPayloadType)
		};
		pipeProduce.rtpParameters->encodings = Road::OneEncoding(Road::VideoMappedSsrc, PipeRtxSsrc);
		pipeProduce.codecMappings            = {
      { Road::Vp8MappedPayloadType, Road::Vp8MappedPayloadType },
      { Road::VideoRtxMappedPayloadType, Road::VideoRtxMappedPayloadType }
		};
		pipeProduce.encodingMappings = { { std::nullopt, Road::VideoMappedSsrc, Road::VideoMappedSsrc } };

		ExpectAccepted(Produce("pb", pipeProduce, "video2"));
		Ports(CreatePlainOn("r2", "out"));
		ExpectAccepted(ConnectPlain("out", { "127.0.0.1", receiverPort, std::nullopt, std::nullopt }));
		ExpectAccepted(Consume("out", Road::VideoConsume("video2"), "c"));

		return relay;
	}

	// The pipe consumer was asked for the lost packet and sent it again.
	void ExpectRepaired()
	{
		const auto pipeStats = GetStats("pc", /*consumer*/ true);

		ASSERT_FALSE(pipeStats.empty());
		EXPECT_GE(pipeStats[0].nackCount, 1u);
		EXPECT_GE(pipeStats[0].packetsRetransmitted, 1u);
	}

	// The pipe consumer sends the producer's consumable stream as it is; the producer on the other
	// side takes it under the same SSRC and payload type.
	static Road::ConsumeSpec AudioPipeConsume()
	{
		auto spec = Road::AudioConsume("audio");

		spec.type = 3u;
		spec.rtpParameters->mid.reset();
		spec.rtpParameters->encodings = Road::OneEncoding(Road::AudioMappedSsrc);

		return spec;
	}

	static TestBodies::ProduceSpec AudioPipeProduce()
	{
		TestBodies::ProduceSpec spec;

		spec.kind                     = 0u;
		spec.rtpParameters->codecs    = { TestBodies::Codec("audio/opus", Road::OpusMappedPayloadType, 48000) };
		spec.rtpParameters->encodings = Road::OneEncoding(Road::AudioMappedSsrc);
		spec.codecMappings            = { { Road::OpusMappedPayloadType, Road::OpusMappedPayloadType } };
		spec.encodingMappings         = { { std::nullopt, Road::AudioMappedSsrc, Road::AudioMappedSsrc } };

		return spec;
	}

	// Counts the RTP packets of the audio consumer that reach `receiver`.
	static size_t ReceiveAudio(const SocketPeers::UdpPeer& receiver, size_t count)
	{
		size_t forwarded{ 0u };
		const uint64_t deadline = uv_hrtime() / 1000000u + 3000u;

		while (forwarded < count && uv_hrtime() / 1000000u < deadline)
		{
			for (const auto& datagram : receiver.Receive(1u, 50))
			{
				if (
				  RTC::RTP::Packet::IsRtp(datagram.data(), datagram.size()) &&
				  (datagram[1] < 192u || datagram[1] > 223u) &&
				  Utils::Byte::Get4Bytes(datagram.data(), 8u) == Road::AudioConsumerSsrc)
				{
					++forwarded;
				}
			}
		}

		return forwarded;
	}
};

TEST_F(PipeTransportTest, DumpAndConnectErrors)
{
	const auto srtp  = CreatePipe("r", "srtp", /*enableSrtp*/ true, /*enableRtx*/ true);
	const auto plain = CreatePipe("r", "plain", /*enableSrtp*/ false);

	ExpectAccepted(srtp);
	ExpectAccepted(plain);

	const auto* dump = PipeDump(srtp);

	EXPECT_TRUE(dump->rtx());
	EXPECT_FALSE(PipeDump(plain)->rtx());
	EXPECT_EQ(PipeDump(plain)->srtp_parameters(), nullptr);
	ASSERT_NE(dump->srtp_parameters(), nullptr);
	EXPECT_EQ(dump->srtp_parameters()->crypto_suite(), FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_256_GCM);

	size_t keyLen{ 0u };

	Utils::String::Base64Decode(dump->srtp_parameters()->key_base64()->str(), keyLen);
	EXPECT_EQ(keyLen, 44u);
	// A local-only tuple before the connect.
	EXPECT_EQ(dump->tuple()->local_address()->str(), "127.0.0.1");
	EXPECT_NE(dump->tuple()->local_port(), 0u);
	EXPECT_EQ(dump->tuple()->remote_ip(), nullptr);

	const std::string key44 = Utils::String::Base64Encode(std::string(44u, 'k'));
	const std::string key43 = Utils::String::Base64Encode(std::string(43u, 'k'));

	struct Case
	{
		const char* name;
		const char* transportId;
		ConnectSpec spec;
		const char* error;
		std::string reason;
	};

	const std::vector<Case> cases = {
		{ "no ip", "plain", { std::nullopt, 4000u, std::nullopt, std::nullopt }, "TypeError", "missing ip" },
		{ "no port", "plain", { "127.0.0.1", std::nullopt, std::nullopt, std::nullopt }, "TypeError", "missing port" },
		{ "IPv6 remote of an IPv4 socket",
		  "plain",
		  { "::1", 4000u, std::nullopt, std::nullopt },
		  "TypeError",
		  "cannot reach IPv6 address '::1' from an IPv4 socket" },
		{ "SRTP parameters without SRTP",
		  "plain",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 0u, key44 } },
		  "TypeError",
		  "invalid srtpParameters (SRTP not enabled)" },
		{ "no SRTP parameters",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, std::nullopt },
		  "TypeError",
		  "missing srtpParameters (SRTP enabled)" },
		{ "another suite",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 1u, Utils::String::Base64Encode(std::string(28u, 'k')) } },
		  "TypeError",
		  "invalid/unsupported srtpParameters.cryptoSuite" },
		{ "unknown suite",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 9u, key44 } },
		  "TypeError",
		  "invalid/unsupported srtpParameters.cryptoSuite" },
		{ "key of 43 bytes",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 0u, key43 } },
		  "TypeError",
		  "invalid decoded SRTP key length" },
		{ "no key",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 0u, std::nullopt } },
		  "TypeError",
		  "missing srtpParameters.keyBase64" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ExpectError(ConnectPipe(c.transportId, c.spec), c.error, c.reason);
	}

	// A corrected connect succeeds once, the suite field absent taken as AEAD_AES_256_GCM.
	const auto connected = ConnectPipe("srtp", { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 0u, key44 } });

	ExpectAccepted(connected);
	EXPECT_EQ(connected->Response()->body_as_PipeTransport_ConnectResponse()->tuple()->remote_port(), 4000u);
	ExpectError(
	  ConnectPipe("srtp", { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 0u, key44 } }), "Error", "connect() already called");
	ExpectAccepted(ConnectPipe("plain", { "127.0.0.1", 4001u, std::nullopt, std::nullopt }));

	const auto stats = Request(Method::TRANSPORT_GET_STATS, "plain");

	EXPECT_EQ(stats->Response()->body_as_PipeTransport_GetStatsResponse()->tuple()->remote_port(), 4001u);
}

// Two Routers of one worker joined by SRTP pipe transports: audio from a plain transport on one
// reaches a plain transport on the other; datagrams before the connect or from elsewhere are
// dropped.
TEST_F(PipeTransportTest, TwoRoutersJoinedWithSrtp)
{
	ExpectAccepted(CreateRouter("r2"));

	SocketPeers::UdpPeer sender;
	SocketPeers::UdpPeer receiver;
	SocketPeers::UdpPeer stranger;

	const uint16_t inPort = Ports(CreatePlain("in", {})).rtp;

	ExpectAccepted(ConnectPlain("in", { "127.0.0.1", sender.port, std::nullopt, std::nullopt }));
	ExpectAccepted(Produce("in", Road::AudioProduce(), "audio"));

	const auto pa = CreatePipe("r", "pa", true);
	const auto pb = CreatePipe("r2", "pb", true);

	ExpectAccepted(pa);
	ExpectAccepted(pb);

	const uint16_t paPort = PipeDump(pa)->tuple()->local_port();
	const uint16_t pbPort = PipeDump(pb)->tuple()->local_port();

	// Before the connect everything is dropped without a word.
	stranger.SendTo(pbPort, AudioRtp(1u));
	stranger.SendTo(pbPort, Road::Rtcp::Rr(1u, {}));
	stranger.SendTo(pbPort, std::vector<uint8_t>(12u, 0u));

	ExpectAccepted(ConnectPipe(
	  "pa", { "127.0.0.1", pbPort, std::nullopt, SrtpSpec{ 0u, PipeDump(pb)->srtp_parameters()->key_base64()->str() } }));
	ExpectAccepted(ConnectPipe(
	  "pb", { "127.0.0.1", paPort, std::nullopt, SrtpSpec{ 0u, PipeDump(pa)->srtp_parameters()->key_base64()->str() } }));

	ExpectAccepted(Consume("pa", AudioPipeConsume(), "pc"));
	ExpectAccepted(Produce("pb", AudioPipeProduce(), "audio2"));

	Ports(CreatePlainOn("r2", "out"));
	ExpectAccepted(ConnectPlain("out", { "127.0.0.1", receiver.port, std::nullopt, std::nullopt }));
	ExpectAccepted(Consume("out", Road::AudioConsume("audio2"), "c"));

	for (uint16_t seq = 1u; seq <= 5u; ++seq)
	{
		sender.SendTo(inPort, AudioRtp(seq));
	}

	ASSERT_TRUE(WaitPacketCount("audio2", 5u)) << this->host->Stdout();

	EXPECT_EQ(ReceiveAudio(receiver, 5u), 5u);

	// Plain RTP from another port of the same host is dropped.
	stranger.SendTo(pbPort, AudioRtp(6u));
	sender.SendTo(inPort, AudioRtp(7u));

	ASSERT_TRUE(WaitPacketCount("audio2", 6u));
	::usleep(100000);
	EXPECT_EQ(PacketCount("audio2"), 6u);
	EXPECT_FALSE(Contains(this->host->Stdout(), "ignoring SCTP packet"));
}

// Video over SRTP pipe transports through a Python relay that loses one packet: the receiving
// side NACKs it, the pipe consumer repairs it over RTX and every packet comes out in order.
TEST_F(PipeTransportTest, LostPacketIsRepairedOverRtx)
{
	constexpr uint16_t Count{ 12u };

	SocketPeers::UdpPeer sender;
	SocketPeers::UdpPeer receiver;
	uint16_t inPort{ 0u };
	const auto relay = JoinThroughLossyRelay(receiver.port, inPort);

	ASSERT_TRUE(relay);

	for (uint16_t seq = 1u; seq <= Count; ++seq)
	{
		Road::RtpSpec spec;

		spec.ssrc        = Road::VideoSsrc;
		spec.payloadType = Road::Vp8PayloadType;
		spec.seq         = seq;
		spec.timestamp   = 3000u * seq;
		spec.marker      = true;
		spec.payload     = Road::FixturePayload("vp8_00.rtp");

		sender.SendTo(inPort, Road::BuildRtp(spec));
		::usleep(20000);
	}

	// Every media packet reaches the receiver, the lost one repaired.
	std::set<uint16_t> received;
	const uint64_t deadline = uv_hrtime() / 1000000u + 5000u;

	while (received.size() < Count && uv_hrtime() / 1000000u < deadline)
	{
		for (const auto& datagram : receiver.Receive(1u, 50))
		{
			if (
			  datagram.size() >= 12u && (datagram[1] < 192u || datagram[1] > 223u) &&
			  Utils::Byte::Get4Bytes(datagram.data(), 8u) == Road::VideoConsumerSsrc)
			{
				received.insert(Utils::Byte::Get2Bytes(datagram.data(), 2u));
			}
		}
	}

	relay->Stop();

	EXPECT_TRUE(Contains(relay->Output(), "dropped seq")) << relay->Output();
	EXPECT_EQ(received.size(), Count) << this->host->Stderr();
	ExpectRepaired();
}

// A GStreamer VP8 stream through the same road: the packet the relay loses is repaired over RTX
// and a GStreamer receiver decodes every frame.
TEST_F(PipeTransportTest, RealStreamThroughALossyRelayIsDecoded)
{
	constexpr size_t Frames{ 60u };
	constexpr size_t FrameBytes{ 160u * 120u * 3u / 2u };

	const uint16_t receiverPort = FreeUdpPort();
	uint16_t inPort{ 0u };
	const auto relay = JoinThroughLossyRelay(receiverPort, inPort);

	ASSERT_TRUE(relay);

	char path[] = "/tmp/quorvenal-pipe-frames-XXXXXX";

	::close(::mkstemp(path));

	// The repaired packet comes late: the jitter buffer puts it back in order.
	Program receiver({ "gst-launch-1.0", "-q", "udpsrc", "port=" + std::to_string(receiverPort),
	                   "caps=application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" +
	                     std::to_string(Road::Vp8MappedPayloadType),
	                   "!", "rtpjitterbuffer", "latency=300", "!", "rtpvp8depay", "!", "vp8dec", "!",
	                   "video/x-raw,format=I420", "!", "filesink", std::string("location=") + path });

	::usleep(500000);

	Program sender({ "gst-launch-1.0", "-q", "videotestsrc", "is-live=true",
	                 "num-buffers=" + std::to_string(Frames), "!",
	                 "video/x-raw,width=160,height=120,framerate=30/1", "!", "vp8enc", "deadline=1", "!",
	                 "rtpvp8pay", "pt=" + std::to_string(Road::Vp8PayloadType),
	                 "ssrc=" + std::to_string(Road::VideoSsrc), "!", "udpsink", "host=127.0.0.1",
	                 "port=" + std::to_string(inPort) });

	ASSERT_TRUE(receiver.Started() && sender.Started());
	EXPECT_EQ(sender.Wait(30000), 0) << sender.Output();

	for (int i = 0; i < 100 && FileSize(path) < Frames * FrameBytes; ++i)
	{
		::usleep(20000);
	}

	receiver.Stop();
	relay->Stop();

	const size_t decoded = FileSize(path) / FrameBytes;

	::unlink(path);

	EXPECT_TRUE(Contains(relay->Output(), "dropped seq")) << relay->Output();
	EXPECT_EQ(decoded, Frames) << receiver.Output();
	ExpectRepaired();
}

// Two workers joined by SRTP pipe transports: audio from a plain transport of one reaches a plain
// transport of the other.
TEST_F(PipeTransportTest, TwoWorkersJoinedWithSrtp)
{
	SocketPeers::UdpPeer sender;
	SocketPeers::UdpPeer receiver;

	// The first worker: the producer and the pipe consumer.
	const uint16_t inPort = Ports(CreatePlain("in", {})).rtp;

	ExpectAccepted(ConnectPlain("in", { "127.0.0.1", sender.port, std::nullopt, std::nullopt }));
	ExpectAccepted(Produce("in", Road::AudioProduce(), "audio"));

	const auto pa = CreatePipe("r", "pa", true);

	ExpectAccepted(pa);
	ExpectAccepted(Consume("pa", AudioPipeConsume(), "pc"));

	// The second worker: the pipe producer and the consumer of the receiving endpoint.
	auto first = std::move(this->host);

	SetUp();

	const auto pb = CreatePipe("r", "pb", true);

	ExpectAccepted(pb);
	ExpectAccepted(ConnectPipe(
	  "pb",
	  { "127.0.0.1", PipeDump(pa)->tuple()->local_port(), std::nullopt,
	    SrtpSpec{ 0u, PipeDump(pa)->srtp_parameters()->key_base64()->str() } }));
	ExpectAccepted(Produce("pb", AudioPipeProduce(), "audio2"));
	Ports(CreatePlain("out", {}));
	ExpectAccepted(ConnectPlain("out", { "127.0.0.1", receiver.port, std::nullopt, std::nullopt }));
	ExpectAccepted(Consume("out", Road::AudioConsume("audio2"), "c"));

	std::swap(first, this->host);

	ExpectAccepted(ConnectPipe(
	  "pa",
	  { "127.0.0.1", PipeDump(pb)->tuple()->local_port(), std::nullopt,
	    SrtpSpec{ 0u, PipeDump(pb)->srtp_parameters()->key_base64()->str() } }));

	for (uint16_t seq = 1u; seq <= 5u; ++seq)
	{
		sender.SendTo(inPort, AudioRtp(seq));
	}

	EXPECT_EQ(ReceiveAudio(receiver, 5u), 5u);

	// The second worker closes here, the first in TearDown.
	std::swap(first, this->host);
	EXPECT_TRUE(WaitPacketCount("audio2", 5u));
	TearDown();
	this->host = std::move(first);
}
