/*
 * Checks SRTP on plain transports against outside implementations and against packets built by
 * hand. One test sends VP8 through an "in" and an "out" transport for each suite: the worker
 * decrypts with the sender's key and encrypts with a key of its own, which the connect reply
 * returns and the GStreamer receiver needs before it can start. The others protect audio packets
 * with an SrtpSession inside the test process and watch the producer's packet count and the
 * worker's log. That session uses libsrtp here too, so the library is initialised before a test
 * and destroyed after the worker is gone.
 */
#include "RTC/webrtc-transport/SrtpSession.hpp"
#include "core/DepLibSRTP.hpp"
#include "core/Utils/String.hpp"
#include "test/RTC/transports/PlainHostFixture.hpp"
#include <gtest/gtest.h>

using namespace PlainHost;

namespace
{
	using Suite = RTC::SrtpSession::CryptoSuite;

	constexpr size_t FrameBytes{ 160u * 120u * 3u / 2u };

	// Key bytes as lowercase hex, the form in which GStreamer takes buffers on its command line:
	// 'k' (0x6B) becomes "6b".
	std::string Hex(const std::string& bytes)
	{
		static const char* digits = "0123456789abcdef";
		std::string hex;

		// unsigned char matters: a signed byte of 0x80 or more would shift to a negative index
		// into digits.
		for (const unsigned char byte : bytes)
		{
			hex.push_back(digits[byte >> 4]);
			hex.push_back(digits[byte & 0x0Fu]);
		}

		return hex;
	}

	std::string Decode(const std::string& base64)
	{
		size_t len{ 0u };
		const uint8_t* bytes = Utils::String::Base64Decode(base64, len);

		// The length is passed explicitly because a random key can contain a zero byte, at which a
		// C string would end.
		return std::string(reinterpret_cast<const char*>(bytes), len);
	}

	// GStreamer's names of a suite: RTP cipher, RTP auth, RTCP auth.
	struct GstSuite
	{
		const char* cipher;
		const char* rtpAuth;
		const char* rtcpAuth;
	};

	// GCM authenticates as part of the cipher, so those suites name no separate authentication.
	GstSuite GstNames(Suite suite)
	{
		switch (suite)
		{
			case Suite::AEAD_AES_256_GCM:
				return { "aes-256-gcm", "null", "null" };
			case Suite::AEAD_AES_128_GCM:
				return { "aes-128-gcm", "null", "null" };
			case Suite::AES128_CM_SHA1_80:
				return { "aes-128-icm", "hmac-sha1-80", "hmac-sha1-80" };
			case Suite::AES128_CM_SHA1_32:
				// The short 32-bit tag applies to RTP only; RTCP keeps the 80-bit tag in this
				// suite.
				return { "aes-128-icm", "hmac-sha1-32", "hmac-sha1-80" };
		}

		// Reached only for a value outside the enumerators; the three pointers are then null.
		return {};
	}

	// srtpenc sits between the payloader and the UDP sink because it works on finished RTP
	// packets. The key is master key and salt joined together.
	std::vector<std::string> GstSrtpSender(Suite suite, const std::string& key, uint16_t toPort, uint16_t fromPort)
	{
		const auto names = GstNames(suite);

		return { "gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "num-buffers=60", "!",
			       "video/x-raw,width=160,height=120,framerate=30/1", "!", "vp8enc", "deadline=1", "!",
			       "rtpvp8pay", "pt=" + std::to_string(Road::Vp8PayloadType),
			       "ssrc=" + std::to_string(Road::VideoSsrc), "!", "srtpenc", "key=" + Hex(key),
			       std::string("rtp-cipher=") + names.cipher, std::string("rtp-auth=") + names.rtpAuth,
			       std::string("rtcp-cipher=") + names.cipher, std::string("rtcp-auth=") + names.rtcpAuth, "!",
			       "udpsink", "host=127.0.0.1", "port=" + std::to_string(toPort),
			       "bind-port=" + std::to_string(fromPort) };
	}

	// ffmpeg's own SRTP code, independent of libsrtp; it has the counter-mode suites only.
	std::vector<std::string> FfmpegSrtpSender(Suite suite, const std::string& key, uint16_t toPort, uint16_t fromPort)
	{
		// Every suite other than the 32-bit one maps to the 80-bit name, so callers must not pass
		// a GCM suite.
		const char* name = suite == Suite::AES128_CM_SHA1_32 ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80";

		// ffmpeg takes the same key and salt as base64, where GStreamer wants hex.
		return { "ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
			       "testsrc=size=160x120:rate=30", "-frames:v", "60", "-c:v", "libvpx", "-deadline", "realtime",
			       "-b:v", "300k", "-payload_type", std::to_string(Road::Vp8PayloadType), "-ssrc",
			       std::to_string(Road::VideoSsrc), "-srtp_out_suite", name, "-srtp_out_params",
			       Utils::String::Base64Encode(key), "-f", "rtp",
			       "srtp://127.0.0.1:" + std::to_string(toPort) + "?localrtpport=" + std::to_string(fromPort) +
			         "&pkt_size=1200" };
	}

	// srtpdec reads its key and suite from the caps. They are bound to the SSRC that the worker's
	// consumer sends with, and the rollover counter is 0 because the stream is new.
	std::vector<std::string> GstSrtpReceiver(Suite suite, const std::string& key, uint16_t port, const std::string& output)
	{
		const auto names = GstNames(suite);

		return { "gst-launch-1.0", "-q", "udpsrc", "port=" + std::to_string(port),
			       "caps=application/x-srtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" +
			         std::to_string(Road::Vp8MappedPayloadType) +
			         ",ssrc=(uint)" + std::to_string(Road::VideoConsumerSsrc) + ",srtp-key=(buffer)" + Hex(key) +
			         ",srtp-cipher=" + names.cipher + ",srtp-auth=" + names.rtpAuth + ",srtcp-cipher=" + names.cipher +
			         ",srtcp-auth=" + names.rtcpAuth + ",roc=(uint)0",
			       "!", "srtpdec", "!", "rtpvp8depay", "!", "vp8dec", "!", "video/x-raw,format=I420", "!",
			       "filesink", "location=" + output };
	}

} // namespace

class PlainTransportSrtpTest : public PlainHostFixture
{
protected:
	void SetUp() override
	{
		// The tests create SrtpSession objects in this process, and libsrtp must be initialised
		// before the first one.
		DepLibSRTP::ClassInit();
		StartWorker({ "--logLevel=debug", "--logTags=rtp", "--logTags=srtp" });
		ExpectAccepted(CreateRouter("r"));
	}

	void TearDown() override
	{
		// The base class finishes first; sessions are locals of the test bodies and are already
		// destroyed when libsrtp shuts down.
		PlainHostFixture::TearDown();
		DepLibSRTP::ClassDestroy();
	}


	// An SRTP transport "p" connected to `peer` with the peer's key, and an audio producer.
	uint16_t SrtpProducerTransport(const SocketPeers::UdpPeer& peer, Suite suite, const std::string& peerKey)
	{
		// comedia is not requested, so the remote address stays the one given to the connect. The
		// replay test depends on that.
		PlainSpec spec;
		spec.enableSrtp  = true;
		spec.cryptoSuite = static_cast<uint8_t>(suite);

		const uint16_t port = Ports(CreatePlain("p", spec)).rtp;

		// The key sent here is the one the peer encrypts with, so the worker uses it to decrypt.
		// The worker's own key in the reply is not needed, as these tests only send to it.
		ExpectAccepted(ConnectPlain(
		  "p",
		  { "127.0.0.1", peer.port, std::nullopt, SrtpSpec{ static_cast<uint8_t>(suite), Utils::String::Base64Encode(peerKey) } }));
		ExpectAccepted(Produce("p", Road::AudioProduce(), "audio"));

		return port;
	}

	// Encrypts one RTP packet. The session carries the rollover state from call to call, so
	// packets of one stream have to be protected in sequence order.
	static std::vector<uint8_t> Protect(RTC::SrtpSession& session, const std::vector<uint8_t>& plain)
	{
		const uint8_t* data = plain.data();
		size_t len          = plain.size();

		// Pointer and length are passed by address, and the protected packet, longer by its tag,
		// is read back through them rather than from plain. The return value is a copy of those
		// bytes.
		EXPECT_TRUE(session.EncryptRtp(&data, &len));

		return { data, data + len };
	}
};

// A VP8 stream protected by a GStreamer or ffmpeg sender in each suite that it has, through two
// SRTP plain transports, decrypted and decoded by a GStreamer receiver.
TEST_F(PlainTransportSrtpTest, EachSuiteWithRealPeers)
{
	using SenderArgs = std::vector<std::string> (*)(Suite, const std::string&, uint16_t, uint16_t);

	struct Case
	{
		const char* name;
		Suite suite;
		SenderArgs sender;
	};

	// ffmpeg appears only with the two counter-mode suites, the only ones FfmpegSrtpSender can
	// name.
	const std::vector<Case> cases = {
		{ "GStreamer AEAD_AES_256_GCM", Suite::AEAD_AES_256_GCM, GstSrtpSender },
		{ "GStreamer AEAD_AES_128_GCM", Suite::AEAD_AES_128_GCM, GstSrtpSender },
		{ "GStreamer AES128_CM_SHA1_80", Suite::AES128_CM_SHA1_80, GstSrtpSender },
		{ "GStreamer AES128_CM_SHA1_32", Suite::AES128_CM_SHA1_32, GstSrtpSender },
		{ "ffmpeg AES128_CM_SHA1_80", Suite::AES128_CM_SHA1_80, FfmpegSrtpSender },
		{ "ffmpeg AES128_CM_SHA1_32", Suite::AES128_CM_SHA1_32, FfmpegSrtpSender },
	};

	int index{ 0 };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const std::string suffix = std::to_string(index++);
		// Key plus salt, so it varies by suite: 16 + 14 = 30 bytes for the AES128_CM suites, 32 +
		// 12 = 44 for AES-256-GCM.
		const size_t keyLen      = RTC::SrtpSession::GetKeyMaterialLength(c.suite);
		// index was already advanced above, so the first case uses 'b' here and 'B' below.
		// Different keys for the two directions and cases make a mix-up show as a failed
		// decryption.
		const std::string senderKey(keyLen, static_cast<char>('a' + index));
		const std::string receiverKey(keyLen, static_cast<char>('A' + index));
		const uint16_t senderPort   = FreeUdpPort();
		const uint16_t receiverPort = FreeUdpPort();
		const uint8_t suite         = static_cast<uint8_t>(c.suite);

		PlainSpec spec;
		spec.enableSrtp  = true;
		// The suite given at creation is replaced by the connect's.
		spec.cryptoSuite = 2u;

		const uint16_t inPort = Ports(CreatePlain("in" + suffix, spec)).rtp;

		// The worker's SRTCP goes to a port of its own: srtpdec takes SRTP only.
		PlainSpec outSpec = spec;
		// With RTCP split off, the connect below has to name an RTCP port as well.
		outSpec.rtcpMux   = false;

		Ports(CreatePlain("out" + suffix, outSpec));
		ExpectAccepted(ConnectPlain(
		  "in" + suffix,
		  { "127.0.0.1", senderPort, std::nullopt, SrtpSpec{ suite, Utils::String::Base64Encode(senderKey) } }));

		// The reply is kept because it holds the key that the worker encrypts with. receiverKey
		// only completes the connect: the receiver sends nothing.
		const auto out = ConnectPlain(
		  "out" + suffix,
		  { "127.0.0.1", receiverPort, FreeUdpPort(), SrtpSpec{ suite, Utils::String::Base64Encode(receiverKey) } });

		ExpectAccepted(out);

		const std::string workerKey =
		  Decode(out->Response()->body_as_PlainTransport_ConnectResponse()->srtp_parameters()->key_base64()->str());

		ASSERT_EQ(workerKey.size(), keyLen);
		ExpectAccepted(Produce("in" + suffix, Road::VideoProduce(), "p" + suffix));
		ExpectAccepted(Consume("out" + suffix, Road::VideoConsume("p" + suffix), "c" + suffix));

		char path[] = "/tmp/quorvenal-decoded-XXXXXX";

		::close(::mkstemp(path));

		// Can be built only after the connect, since it decrypts with the worker's key and not
		// with receiverKey.
		Program receiver(GstSrtpReceiver(c.suite, workerKey, receiverPort, path));

		ASSERT_TRUE(receiver.Started()) << "GStreamer missing (scripts/install-deps.sh)";
		::usleep(500000);

		Program sender(c.sender(c.suite, senderKey, inPort, senderPort));

		ASSERT_TRUE(sender.Started());
		EXPECT_EQ(sender.Wait(30000), 0) << sender.Output();

		// 40 of the 60 frames, 1152000 bytes, must be decoded; a wrong key or suite would leave
		// the file empty.
		for (int i = 0; i < 100 && FileSize(path) < 40u * FrameBytes; ++i)
		{
			::usleep(20000);
		}

		receiver.Stop();

		EXPECT_GE(FileSize(path), 40u * FrameBytes) << receiver.Output();
		EXPECT_GT(PacketCount("p" + suffix), 20u);

		::unlink(path);

		ExpectAccepted(CloseTransport("r", "in" + suffix));
		ExpectAccepted(CloseTransport("r", "out" + suffix));
	}
}

// Tampered and wrongly keyed packets are dropped and the stream goes on.
TEST_F(PlainTransportSrtpTest, TamperedAndWronglyKeyedPacketsAreDropped)
{
	SocketPeers::UdpPeer peer;
	// 16 bytes of key and 14 of salt, the length that this suite requires.
	const std::string key(30u, 'k');
	const uint16_t port = SrtpProducerTransport(peer, Suite::AES128_CM_SHA1_80, key);

	RTC::SrtpSession session(RTC::SrtpSession::Type::OUTBOUND, Suite::AES128_CM_SHA1_80,
	                         reinterpret_cast<const uint8_t*>(key.data()), key.size());
	const std::string otherKey(30u, 'o');
	RTC::SrtpSession wrong(RTC::SrtpSession::Type::OUTBOUND, Suite::AES128_CM_SHA1_80,
	                       reinterpret_cast<const uint8_t*>(otherKey.data()), otherKey.size());

	// A good packet first, so that the failures below hit a stream that is already running.
	peer.SendTo(port, Protect(session, AudioRtp(1u)));
	ASSERT_TRUE(WaitPacketCount("audio", 1u));

	auto flipped = Protect(session, AudioRtp(2u));

	// One changed bit is enough for the authentication tag not to match.
	flipped[20] ^= 0x01u;
	peer.SendTo(port, flipped);
	peer.SendTo(port, Protect(wrong, AudioRtp(3u)));
	// Plain RTP on an SRTP transport fails too.
	peer.SendTo(port, AudioRtp(4u));
	// Same session and key as packet 1: it must still be accepted after three failures in between.
	peer.SendTo(port, Protect(session, AudioRtp(5u)));

	ASSERT_TRUE(WaitPacketCount("audio", 2u));
	::usleep(100000);
	// Only packets 1 and 5 count. Checking again after a pause catches a bad packet that is
	// counted late.
	EXPECT_EQ(PacketCount("audio"), 2u);

	const auto log = this->host->Stderr();

	// One failure each for packets 2, 3 and 4: changed, wrongly keyed and unencrypted.
	EXPECT_EQ(Count(log, "DecryptSrtp() failed [ssrc:1432778632, payloadType:111"), 3u) << log;
}

// An authenticated packet from another address after the sender's sequence has wrapped must not reset
// the stream's SRTP state: every later packet would then fail authentication.
TEST_F(PlainTransportSrtpTest, ReplayFromAnotherPortAfterWrapKeepsTheStream)
{
	// One counter-mode and one GCM suite, since the two authenticate packets differently.
	for (const auto suite : { Suite::AES128_CM_SHA1_80, Suite::AEAD_AES_256_GCM })
	{
		SCOPED_TRACE(static_cast<int>(suite));

		SocketPeers::UdpPeer peer;
		SocketPeers::UdpPeer attacker;
		const std::string key(RTC::SrtpSession::GetKeyMaterialLength(suite), 'k');
		const uint16_t port = SrtpProducerTransport(peer, suite, key);
		RTC::SrtpSession session(
		  RTC::SrtpSession::Type::OUTBOUND, suite, reinterpret_cast<const uint8_t*>(key.data()), key.size());
		// Twelve packets starting here run 65530 to 65535 and then 0 to 5. The wrap raises the
		// SRTP rollover counter to 1, which is not carried in the packet and which a reset state
		// would take for 0.
		uint16_t seq{ 65530u };

		for (int i = 0; i < 12; ++i, ++seq)
		{
			peer.SendTo(port, Protect(session, AudioRtp(seq)));
		}

		ASSERT_TRUE(WaitPacketCount("audio", 12u));

		// The sender's next packet, captured on its way and delivered from another port first (a
		// replay of what was already seen fails the replay check).
		attacker.SendTo(port, Protect(session, AudioRtp(seq++)));

		// The packet from the other port had sequence 6; these are 7 to 10 from the connected port
		// and need the rollover counter to be intact.
		for (int i = 0; i < 4; ++i, ++seq)
		{
			peer.SendTo(port, Protect(session, AudioRtp(seq)));
		}

		// 12 before and 4 after make 16; the packet from the other port is not among them.
		EXPECT_TRUE(WaitPacketCount("audio", 16u)) << this->host->Stderr();
		EXPECT_TRUE(Contains(this->host->Stdout(), "ignoring RTP packet from unknown IP:port")) << this->host->Stdout() << this->host->Stderr();

		// The next suite creates "p" and "audio" again under the same ids.
		ExpectAccepted(CloseTransport("r", "p"));
	}
}
