#include "core/Utils/String.hpp"
#include "test/RTC/transports/PlainHostFixture.hpp"
#include <gtest/gtest.h>

using namespace PlainHost;

namespace
{
	using Body = FBS::Request::RequestBody;


	std::vector<uint8_t> VideoRtp(uint16_t seq, const char* fixture = "vp8_00.rtp")
	{
		Road::RtpSpec spec;

		spec.ssrc        = Road::VideoSsrc;
		spec.payloadType = Road::Vp8PayloadType;
		spec.seq         = seq;
		spec.timestamp   = 3000u * seq;
		spec.payload     = Road::FixturePayload(fixture);

		return Road::BuildRtp(spec);
	}

	bool IsRtcpOfType(const std::vector<uint8_t>& datagram, uint8_t packetType, int fmt = -1)
	{
		// Compound packets: walk every packet.
		size_t offset{ 0u };

		while (offset + 4u <= datagram.size())
		{
			const uint8_t type  = datagram[offset + 1u];
			const uint8_t count = datagram[offset] & 0x1Fu;
			const size_t length = (Utils::Byte::Get2Bytes(datagram.data(), offset + 2u) + 1u) * 4u;

			if (type == packetType && (fmt < 0 || count == fmt))
			{
				return true;
			}

			offset += length;
		}

		return false;
	}

	// Waits for a datagram that `match` accepts.
	std::optional<std::vector<uint8_t>> ReceiveMatching(
	  const SocketPeers::UdpPeer& peer,
	  const std::function<bool(const std::vector<uint8_t>&)>& match,
	  int timeoutMs)
	{
		const uint64_t deadline = uv_hrtime() / 1000000u + static_cast<uint64_t>(timeoutMs);

		while (uv_hrtime() / 1000000u < deadline)
		{
			for (auto& datagram : peer.Receive(1u, 50))
			{
				if (match(datagram))
				{
					return datagram;
				}
			}
		}

		return std::nullopt;
	}
} // namespace

class PlainTransportTest : public PlainHostFixture
{
protected:
	void SetUp() override
	{
		StartWorker({ "--logLevel=debug", "--logTags=rtp", "--logTags=rtcp", "--logTags=srtp", "--logTags=sctp" });
		ExpectAccepted(CreateRouter("r"));
	}


	uint64_t BytesSent(const std::string& transportId)
	{
		const auto reply = PlainStats(transportId);

		return reply->Response()->body_as_PlainTransport_GetStatsResponse()->base()->bytes_sent();
	}
};

TEST_F(PlainTransportTest, CreationErrorsLeaveNothingBehind)
{
	const uint16_t fixedPort = FreeUdpPort();

	struct Case
	{
		const char* name;
		PlainSpec spec;
		const char* error;
		std::string reason;
	};

	PlainSpec tcp;
	tcp.listen.protocol = 2u;

	PlainSpec rtcpTcp;
	rtcpTcp.rtcpMux              = false;
	rtcpTcp.rtcpListen           = ListenSpec{};
	rtcpTcp.rtcpListen->protocol = 2u;

	PlainSpec srtpWithoutSuite;
	srtpWithoutSuite.enableSrtp = true;

	PlainSpec unknownSuite;
	unknownSuite.enableSrtp  = true;
	unknownSuite.cryptoSuite = 9u;

	PlainSpec hugeBuffer;
	hugeBuffer.listen.recvBufferSize = 2147483648u;

	PlainSpec hugeRtcpBuffer;
	hugeRtcpBuffer.rtcpMux                    = false;
	hugeRtcpBuffer.rtcpListen                 = ListenSpec{};
	hugeRtcpBuffer.rtcpListen->sendBufferSize = 2147483648u;

	// Without rtcp-mux the RTCP socket takes the RTP settings: with a fixed port and
	// SO_REUSEADDR it would bind the RTP port too and take its traffic.
	PlainSpec sharedPort;
	sharedPort.rtcpMux                = false;
	sharedPort.listen.port            = fixedPort;
	sharedPort.listen.udpReuseAddress = true;

	PlainSpec badIp;
	badIp.listen.ip = "not-an-ip";

	const std::vector<Case> cases = {
		{ "TCP listen info", tcp, "TypeError", "unsupported listen protocol" },
		{ "TCP RTCP listen info", rtcpTcp, "TypeError", "unsupported RTCP listen protocol" },
		{ "SRTP without suite", srtpWithoutSuite, "TypeError", "missing srtpCryptoSuite" },
		{ "SRTP with unknown suite", unknownSuite, "TypeError", "invalid/unsupported srtpCryptoSuite" },
		{ "negative receive buffer", hugeBuffer, "TypeError", "invalid size: -2147483648" },
		{ "negative RTCP send buffer", hugeRtcpBuffer, "TypeError", "invalid size: -2147483648" },
		{ "RTCP sharing the RTP port",
		  sharedPort,
		  "TypeError",
		  "RTCP socket cannot share the RTP port with rtcpMux disabled" },
		{ "bad listen ip", badIp, "TypeError", "invalid IP 'not-an-ip'" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ExpectError(CreatePlain("p", c.spec), c.error, c.reason);
	}

	// Nothing was registered or kept bound: the id is free and the fixed port can be taken.
	PlainSpec fixed;
	fixed.listen.port = fixedPort;

	const auto created = CreatePlain("p", fixed);

	ExpectAccepted(created);
	EXPECT_EQ(Ports(created).rtp, fixedPort);

	// Two sockets at the same fixed port are fine on distinct addresses.
	PlainSpec distinct;
	distinct.rtcpMux                = false;
	distinct.listen.port            = FreeUdpPort();
	distinct.listen.udpReuseAddress = true;
	distinct.rtcpListen             = distinct.listen;
	distinct.rtcpListen->ip         = "127.0.0.2";

	ExpectAccepted(CreatePlain("p2", distinct));
}

TEST_F(PlainTransportTest, DumpBeforeConnectShowsLocalTuples)
{
	PlainSpec spec;
	spec.rtcpMux                  = false;
	spec.listen.announcedAddress  = "media.example.com";
	spec.rtcpListen               = ListenSpec{};
	spec.enableSrtp               = true;
	spec.cryptoSuite              = 2u;

	const auto reply = CreatePlain("p", spec);

	ExpectAccepted(reply);

	const auto* dump = reply->Response()->body_as_PlainTransport_DumpResponse();

	ASSERT_NE(dump, nullptr);
	EXPECT_FALSE(dump->rtcp_mux());
	EXPECT_FALSE(dump->comedia());
	EXPECT_EQ(dump->tuple()->local_address()->str(), "media.example.com");
	EXPECT_NE(dump->tuple()->local_port(), 0u);
	EXPECT_EQ(dump->tuple()->remote_ip(), nullptr);
	EXPECT_EQ(dump->tuple()->remote_port(), 0u);
	ASSERT_NE(dump->rtcp_tuple(), nullptr);
	EXPECT_EQ(dump->rtcp_tuple()->local_address()->str(), "127.0.0.1");
	EXPECT_NE(dump->rtcp_tuple()->local_port(), dump->tuple()->local_port());
	ASSERT_NE(dump->srtp_parameters(), nullptr);
	EXPECT_EQ(dump->srtp_parameters()->crypto_suite(), FBS::SrtpParameters::SrtpCryptoSuite::AES128_CM_SHA1_80);

	size_t keyLen{ 0u };

	Utils::String::Base64Decode(dump->srtp_parameters()->key_base64()->str(), keyLen);
	EXPECT_EQ(keyLen, 30u);

	// Stats leave the missing RTCP tuple out.
	const auto stats = PlainStats("p");

	EXPECT_EQ(stats->Response()->body_as_PlainTransport_GetStatsResponse()->rtcp_tuple(), nullptr);
	EXPECT_EQ(
	  stats->Response()->body_as_PlainTransport_GetStatsResponse()->tuple()->local_address()->str(),
	  "media.example.com");

	// The key is never logged.
	EXPECT_FALSE(Contains(this->host->Stdout(), dump->srtp_parameters()->key_base64()->str()));
}

TEST_F(PlainTransportTest, ConnectErrors)
{
	PlainSpec mux;
	PlainSpec noMux;
	noMux.rtcpMux = false;
	PlainSpec srtp;
	srtp.enableSrtp  = true;
	srtp.cryptoSuite = 2u;
	PlainSpec comedia;
	comedia.comedia = true;
	comedia.rtcpMux = false;

	ExpectAccepted(CreatePlain("mux", mux));
	ExpectAccepted(CreatePlain("nomux", noMux));
	ExpectAccepted(CreatePlain("srtp", srtp));
	ExpectAccepted(CreatePlain("comedia", comedia));

	const std::string key30 = Utils::String::Base64Encode(std::string(30u, 'k'));
	const std::string key29 = Utils::String::Base64Encode(std::string(29u, 'k'));

	struct Case
	{
		const char* name;
		const char* transportId;
		ConnectSpec spec;
		const char* error;
		std::string reason;
	};

	const std::vector<Case> cases = {
		{ "no ip", "mux", { std::nullopt, 4000u, std::nullopt, std::nullopt }, "TypeError", "missing ip" },
		{ "bad ip",
		  "mux",
		  { "300.1.1.1", 4000u, std::nullopt, std::nullopt },
		  "TypeError",
		  "invalid IP '300.1.1.1'" },
		{ "no port", "mux", { "127.0.0.1", std::nullopt, std::nullopt, std::nullopt }, "TypeError", "missing port" },
		{ "RTCP port with rtcp-mux",
		  "mux",
		  { "127.0.0.1", 4000u, 4001u, std::nullopt },
		  "TypeError",
		  "cannot set rtcpPort with rtcpMux enabled" },
		{ "IPv6 remote of an IPv4 socket",
		  "mux",
		  { "::1", 4000u, std::nullopt, std::nullopt },
		  "TypeError",
		  "cannot reach IPv6 address '::1' from an IPv4 socket" },
		{ "no RTCP port without rtcp-mux",
		  "nomux",
		  { "127.0.0.1", 4000u, std::nullopt, std::nullopt },
		  "TypeError",
		  "missing rtcpPort (required with rtcpMux disabled)" },
		{ "SRTP parameters without SRTP",
		  "mux",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 2u, key30 } },
		  "TypeError",
		  "invalid srtpParameters (SRTP not enabled)" },
		{ "no SRTP parameters",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, std::nullopt },
		  "TypeError",
		  "missing srtpParameters (SRTP enabled)" },
		{ "no SRTP key",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 2u, std::nullopt } },
		  "TypeError",
		  "missing srtpParameters.keyBase64" },
		{ "SRTP key of 29 bytes",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 2u, key29 } },
		  "TypeError",
		  "invalid decoded SRTP key length" },
		{ "SRTP key not Base64",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 2u, "@@@" } },
		  "TypeError",
		  "invalid data" },
		{ "unknown suite",
		  "srtp",
		  { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 7u, key30 } },
		  "TypeError",
		  "invalid/unsupported srtpParameters.cryptoSuite" },
		// In comedia mode ip and ports are not read.
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		ExpectError(ConnectPlain(c.transportId, c.spec), c.error, c.reason);
	}

	// Every failed connect left the transports unconnected.
	for (const char* id : { "mux", "nomux", "srtp" })
	{
		const auto dump = Request(Method::TRANSPORT_DUMP, id);

		EXPECT_EQ(dump->Response()->body_as_PlainTransport_DumpResponse()->tuple()->remote_port(), 0u) << id;
	}

	ExpectAccepted(ConnectPlain("mux", { "127.0.0.1", 4000u, std::nullopt, std::nullopt }));
	ExpectAccepted(ConnectPlain("nomux", { "127.0.0.1", 4000u, 4001u, std::nullopt }));
	ExpectAccepted(ConnectPlain("srtp", { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 2u, key30 } }));
	ExpectAccepted(ConnectPlain("comedia", { std::nullopt, std::nullopt, 4001u, std::nullopt }));

	for (const char* id : { "mux", "nomux", "srtp", "comedia" })
	{
		SCOPED_TRACE(id);

		ExpectError(
		  ConnectPlain(id, { "127.0.0.1", 4000u, 4001u, std::nullopt }), "Error", "connect() already called");
	}

	const auto dump = Request(Method::TRANSPORT_DUMP, "nomux");
	const auto* nomux = dump->Response()->body_as_PlainTransport_DumpResponse();

	EXPECT_EQ(nomux->tuple()->remote_ip()->str(), "127.0.0.1");
	EXPECT_EQ(nomux->tuple()->remote_port(), 4000u);
	EXPECT_EQ(nomux->rtcp_tuple()->remote_port(), 4001u);
}

TEST_F(PlainTransportTest, ConnectWithAnotherSuiteRenewsTheLocalKey)
{
	PlainSpec spec;
	spec.enableSrtp  = true;
	spec.cryptoSuite = 2u;

	const auto created = CreatePlain("p", spec);

	ExpectAccepted(created);

	const std::string oldKey =
	  created->Response()->body_as_PlainTransport_DumpResponse()->srtp_parameters()->key_base64()->str();

	// A key of the old suite's length fails, and the transport may still connect.
	ExpectError(
	  ConnectPlain("p", { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 1u, Utils::String::Base64Encode(std::string(30u, 'k')) } }),
	  "TypeError",
	  "invalid decoded SRTP key length");

	const auto reply = ConnectPlain(
	  "p", { "127.0.0.1", 4000u, std::nullopt, SrtpSpec{ 1u, Utils::String::Base64Encode(std::string(28u, 'k')) } });

	ExpectAccepted(reply);

	const auto* connect = reply->Response()->body_as_PlainTransport_ConnectResponse();

	ASSERT_NE(connect->srtp_parameters(), nullptr);
	EXPECT_EQ(connect->srtp_parameters()->crypto_suite(), FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM);
	EXPECT_NE(connect->srtp_parameters()->key_base64()->str(), oldKey);

	size_t keyLen{ 0u };

	Utils::String::Base64Decode(connect->srtp_parameters()->key_base64()->str(), keyLen);
	EXPECT_EQ(keyLen, 28u);
	EXPECT_EQ(connect->tuple()->remote_port(), 4000u);
	EXPECT_EQ(connect->rtcp_tuple(), nullptr);
}

// Every datagram is classified by its first bytes and checked before it reaches a producer.
TEST_F(PlainTransportTest, ClassifiesAndChecksDatagrams)
{
	SocketPeers::UdpPeer peer;
	SocketPeers::UdpPeer stranger;

	const auto created = CreatePlain("p", {});
	const uint16_t port = Ports(created).rtp;

	ExpectAccepted(ConnectPlain("p", { "127.0.0.1", peer.port, std::nullopt, std::nullopt }));
	ExpectAccepted(Produce("p", Road::AudioProduce(), "audio"));

	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		bool fromPeer;
		bool counted;
	};

	// RTP of payload type 72 with the marker bit has 200 (an SR) as second byte.
	auto rtcpLooking = AudioRtp(100u);
	rtcpLooking[1]   = 0x80u | 72u;

	const std::vector<Case> cases = {
		{ "RTP", AudioRtp(1u), true, true },
		{ "RTP of 2048 bytes", AudioRtp(2u, 2048u), true, true },
		{ "RTP of 2049 bytes", AudioRtp(3u, 2049u), true, false },
		{ "RTP from another port", AudioRtp(4u), false, false },
		{ "twelve zero bytes (SCTP-looking)", std::vector<uint8_t>(12u, 0u), true, false },
		{ "twelve zero bytes from another port", std::vector<uint8_t>(12u, 0u), false, false },
		{ "RTCP-looking RTP payload type", rtcpLooking, true, false },
		{ "three bytes", { 0x80u, 0x6Fu, 0x00u }, true, false },
		{ "version 0, odd length", std::vector<uint8_t>(13u, 0x11u), true, false },
	};

	uint64_t expected{ 0u };
	uint16_t probeSeq{ 1000u };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		(c.fromPeer ? peer : stranger).SendTo(port, c.bytes);

		expected += c.counted ? 1u : 0u;

		// A valid packet after it: once it is counted, the case's datagram has been handled.
		peer.SendTo(port, AudioRtp(probeSeq++));
		++expected;

		ASSERT_TRUE(WaitPacketCount("audio", expected));
		EXPECT_EQ(PacketCount("audio"), expected);
	}

	const auto log = this->host->Stdout() + this->host->Stderr();

	EXPECT_TRUE(Contains(log, "ignoring RTP packet exceeding maximum size [len:2049, max len:2048]"));
	EXPECT_TRUE(Contains(log, "ignoring RTP packet from unknown IP:port"));
	EXPECT_TRUE(Contains(log, "ignoring SCTP packet (SCTP not enabled)"));

	// Every datagram is counted as received.
	const auto stats = PlainStats("p");
	size_t total{ 0u };

	for (const auto& c : cases)
	{
		total += c.bytes.size();
	}

	EXPECT_GE(stats->Response()->body_as_PlainTransport_GetStatsResponse()->base()->bytes_received(), total);
}

// RTP forwarded from one plain transport to another, and the periodic reports of both.
TEST_F(PlainTransportTest, ForwardsRtpAndReports)
{
	SocketPeers::UdpPeer sender;
	SocketPeers::UdpPeer receiver;

	const uint16_t inPort = Ports(CreatePlain("in", {})).rtp;

	Ports(CreatePlain("out", {}));
	ExpectAccepted(ConnectPlain("in", { "127.0.0.1", sender.port, std::nullopt, std::nullopt }));
	ExpectAccepted(ConnectPlain("out", { "127.0.0.1", receiver.port, std::nullopt, std::nullopt }));
	ExpectAccepted(Produce("in", Road::AudioProduce(), "audio"));
	ExpectAccepted(Consume("out", Road::AudioConsume("audio"), "c"));

	constexpr uint16_t count{ 5u };
	size_t forwardedBytes{ 0u };

	for (uint16_t i = 0u; i < count; ++i)
	{
		sender.SendTo(inPort, AudioRtp(static_cast<uint16_t>(500u + i)));
	}

	std::vector<std::vector<uint8_t>> forwarded;
	const uint64_t deadline = uv_hrtime() / 1000000u + 3000u;

	while (forwarded.size() < count && uv_hrtime() / 1000000u < deadline)
	{
		for (auto& datagram : receiver.Receive(1u, 50))
		{
			if (RTC::RTP::Packet::IsRtp(datagram.data(), datagram.size()) && (datagram[1] < 192u || datagram[1] > 223u))
			{
				forwarded.push_back(std::move(datagram));
			}
		}
	}

	ASSERT_EQ(forwarded.size(), count);

	const auto expectedPayload = Road::FixturePayload("opus_00.rtp");
	uint16_t firstSeq{ 0u };

	for (uint16_t i = 0u; i < count; ++i)
	{
		SCOPED_TRACE(i);

		auto& bytes = forwarded[i];
		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(bytes.data(), bytes.size(), bytes.size()));

		ASSERT_NE(packet, nullptr);
		EXPECT_EQ(packet->GetSsrc(), Road::AudioConsumerSsrc);
		EXPECT_EQ(packet->GetPayloadType(), Road::OpusMappedPayloadType);

		if (i == 0u)
		{
			firstSeq = packet->GetSequenceNumber();
		}

		EXPECT_EQ(packet->GetSequenceNumber(), static_cast<uint16_t>(firstSeq + i));
		ASSERT_EQ(packet->GetPayloadLength(), expectedPayload.size());
		EXPECT_EQ(
		  std::vector<uint8_t>(packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength()),
		  expectedPayload);

		forwardedBytes += packet->GetLength();
	}

	// The consumer's SR with its counts (and SDES) reaches the receiver; the producer's RR for
	// the sender's stream reaches the sender.
	const auto sr = ReceiveMatching(receiver, [](const auto& d) { return IsRtcpOfType(d, 200u); }, 3000);

	ASSERT_TRUE(sr.has_value());
	EXPECT_TRUE(IsRtcpOfType(*sr, 202u));
	EXPECT_EQ(Utils::Byte::Get4Bytes(sr->data(), 4u), Road::AudioConsumerSsrc);
	EXPECT_EQ(Utils::Byte::Get4Bytes(sr->data(), 20u), count);
	// The sender's counter counts whole packets.
	EXPECT_EQ(Utils::Byte::Get4Bytes(sr->data(), 24u), forwardedBytes);

	const auto rr = ReceiveMatching(sender, [](const auto& d) { return IsRtcpOfType(d, 201u); }, 3000);

	ASSERT_TRUE(rr.has_value());
	ASSERT_GE(rr->size(), 32u);
	EXPECT_EQ(rr->at(0) & 0x1Fu, 1u);
	EXPECT_EQ(Utils::Byte::Get4Bytes(rr->data(), 8u), Road::AudioSsrc);
	// Extended highest sequence number.
	EXPECT_EQ(Utils::Byte::Get4Bytes(rr->data(), 16u) & 0xFFFFu, 500u + count - 1u);

	// What was sent is counted.
	EXPECT_GT(BytesSent("out"), forwardedBytes);
}

// In comedia mode the tuple comes from the first datagram; only then is the transport connected,
// so that a consumer's first key-frame request reaches the producing endpoint.
TEST_F(PlainTransportTest, ComediaLearnsTuplesOnceAndRequestsKeyFrame)
{
	for (const bool rtcpMux : { true, false })
	{
		SCOPED_TRACE(rtcpMux ? "rtcp-mux" : "separate RTCP");

		SocketPeers::UdpPeer sender;
		SocketPeers::UdpPeer receiver;
		SocketPeers::UdpPeer stranger;
		const std::string suffix = rtcpMux ? "-mux" : "";

		const uint16_t inPort = Ports(CreatePlain("in" + suffix, {})).rtp;
		PlainSpec comedia;
		comedia.comedia = true;
		comedia.rtcpMux = rtcpMux;
		const auto outPorts = Ports(CreatePlain("out" + suffix, comedia));

		ExpectAccepted(ConnectPlain("in" + suffix, { "127.0.0.1", sender.port, std::nullopt, std::nullopt }));
		ExpectAccepted(Produce("in" + suffix, Road::VideoProduce(), "video" + suffix));

		for (uint16_t seq = 1u; seq <= 3u; ++seq)
		{
			sender.SendTo(inPort, VideoRtp(seq));
		}
		ASSERT_TRUE(WaitPacketCount("video" + suffix, 3u));

		// The consumer exists before the connect: the connect must not report it connected.
		ExpectAccepted(Consume("out" + suffix, Road::VideoConsume("video" + suffix), "c" + suffix));
		ExpectAccepted(ConnectPlain("out" + suffix, { std::nullopt, std::nullopt, std::nullopt, std::nullopt }));

		// Drain what came before (the producer's first reports).
		sender.Receive(100u, 100);

		// SCTP-looking junk learns nothing.
		stranger.SendTo(outPorts.rtp, std::vector<uint8_t>(12u, 0u));

		const auto rr = Road::Rtcp::Rr(0x1234u, {});

		if (!rtcpMux)
		{
			// The first RTCP becomes the RTCP tuple, on the socket it came to; the RTP tuple is not
			// learned from it.
			receiver.SendTo(outPorts.rtcp, rr);
			receiver.SendTo(outPorts.rtcp, rr);

			const auto early = Sync();

			EXPECT_EQ(Notifications(early, Event::PLAINTRANSPORT_RTCP_TUPLE, "out" + suffix).size(), 1u);
			EXPECT_EQ(Notifications(early, Event::PLAINTRANSPORT_TUPLE).size(), 0u);

			// Not connected yet: no key-frame request.
			EXPECT_FALSE(ReceiveMatching(sender, [](const auto& d) { return IsRtcpOfType(d, 206u, 1); }, 300)
			               .has_value());

			// An RTP datagram learns the tuple.
			receiver.SendTo(outPorts.rtp, AudioRtp(1u));
			receiver.SendTo(outPorts.rtp, AudioRtp(2u));
		}
		else
		{
			receiver.SendTo(outPorts.rtp, rr);
			receiver.SendTo(outPorts.rtp, rr);
		}

		const auto pli =
		  ReceiveMatching(sender, [](const auto& d) { return IsRtcpOfType(d, 206u, 1); }, 2000);

		ASSERT_TRUE(pli.has_value()) << "no key-frame request after the tuple was learned";
		EXPECT_EQ(Utils::Byte::Get4Bytes(pli->data(), 8u), Road::VideoSsrc);

		const auto messages = Sync();
		const auto tuples   = Notifications(messages, Event::PLAINTRANSPORT_TUPLE, "out" + suffix);

		ASSERT_EQ(tuples.size(), 1u);

		const auto* tuple = tuples[0]->body_as_PlainTransport_TupleNotification()->tuple();

		EXPECT_EQ(tuple->remote_port(), receiver.port);
		EXPECT_EQ(tuple->local_port(), outPorts.rtp);
		EXPECT_EQ(Notifications(messages, Event::PLAINTRANSPORT_RTCP_TUPLE).size(), 0u);

		// The learned tuples stay.
		const auto dump = Request(Method::TRANSPORT_DUMP, "out" + suffix);
		const auto* body = dump->Response()->body_as_PlainTransport_DumpResponse();

		EXPECT_EQ(body->tuple()->remote_port(), receiver.port);

		if (!rtcpMux)
		{
			EXPECT_EQ(body->rtcp_tuple()->remote_port(), receiver.port);
			EXPECT_EQ(body->rtcp_tuple()->local_port(), outPorts.rtcp);
		}

		// The forwarded stream reaches the learned address.
		sender.SendTo(inPort, VideoRtp(4u));

		EXPECT_TRUE(ReceiveMatching(
		              receiver,
		              [](const auto& d) {
			              return RTC::RTP::Packet::IsRtp(d.data(), d.size()) &&
			                     Utils::Byte::Get4Bytes(d.data(), 8u) == Road::VideoConsumerSsrc;
		              },
		              2000)
		              .has_value());
	}
}

// Without rtcp-mux and before the RTCP tuple is known, nothing is sent and nothing is counted.
TEST_F(PlainTransportTest, UnsentRtcpIsNotCounted)
{
	SocketPeers::UdpPeer sender;
	PlainSpec comedia;
	comedia.comedia = true;
	comedia.rtcpMux = false;

	const auto ports = Ports(CreatePlain("p", comedia));

	ExpectAccepted(Produce("p", Road::AudioProduce(), "audio"));

	sender.SendTo(ports.rtp, AudioRtp(1u));
	sender.SendTo(ports.rtp, AudioRtp(2u));
	ASSERT_TRUE(WaitPacketCount("audio", 2u));

	// The first round of reports comes 500 ms after the tuple, the next within 1.5 s.
	::usleep(2200u * 1000u);

	EXPECT_EQ(BytesSent("p"), 0u);
	EXPECT_TRUE(sender.Receive(1u, 50).empty());

	// Once the RTCP tuple is learned the receiver reports go there and are counted.
	SocketPeers::UdpPeer rtcpPeer;

	rtcpPeer.SendTo(ports.rtcp, Road::Rtcp::Rr(0x1234u, {}));

	const auto rr = ReceiveMatching(rtcpPeer, [](const auto& d) { return IsRtcpOfType(d, 201u); }, 3000);

	ASSERT_TRUE(rr.has_value());
	EXPECT_GE(BytesSent("p"), rr->size());
}

// A dual-stack socket connected to an IPv4 peer takes what that peer sends.
TEST_F(PlainTransportTest, DualStackSocketTakesItsIpv4Peer)
{
	SocketPeers::UdpPeer peer;
	PlainSpec spec;
	spec.listen.ip = "::";

	const uint16_t port = Ports(CreatePlain("p", spec)).rtp;

	ExpectAccepted(ConnectPlain("p", { "127.0.0.1", peer.port, std::nullopt, std::nullopt }));
	ExpectAccepted(Produce("p", Road::AudioProduce(), "audio"));

	peer.SendTo(port, AudioRtp(1u));

	ASSERT_TRUE(WaitPacketCount("audio", 1u));

	// And what it sends reaches the peer.
	EXPECT_TRUE(ReceiveMatching(peer, [](const auto& d) { return IsRtcpOfType(d, 201u); }, 3000).has_value());

	// An IPv6-only socket cannot reach an IPv4 peer.
	spec.listen.ipv6Only = true;

	ExpectAccepted(CreatePlain("v6", spec));
	ExpectError(
	  ConnectPlain("v6", { "127.0.0.1", peer.port, std::nullopt, std::nullopt }),
	  "TypeError",
	  "cannot reach IPv4 address '127.0.0.1' from an IPv6-only socket");
}

// Ports of a range are taken one per socket through the channel and given back when the transport
// closes; a transport whose second socket finds no port keeps none.
TEST_F(PlainTransportTest, PortRangeExhaustion)
{
	const uint16_t port = FreeUdpPort();
	PlainSpec ranged;
	ranged.listen.minPort = port;
	ranged.listen.maxPort = port;

	ExpectAccepted(CreatePlain("a", ranged));

	const auto full = CreatePlain("b", ranged);

	ASSERT_TRUE(full.has_value());
	EXPECT_FALSE(full->Response()->accepted());
	EXPECT_TRUE(Contains(full->Response()->reason()->str(), "no more available ports")) << full->Response()->reason()->str();

	ExpectAccepted(CloseTransport("r", "a"));

	// Without rtcp-mux the RTCP socket needs a second port of the range: the RTP socket is given
	// back when it finds none.
	PlainSpec twoSockets = ranged;
	twoSockets.rtcpMux   = false;

	const auto failed = CreatePlain("c", twoSockets);

	ASSERT_TRUE(failed.has_value());
	EXPECT_FALSE(failed->Response()->accepted());

	const auto created = CreatePlain("c", ranged);

	ExpectAccepted(created);
	EXPECT_EQ(Ports(created).rtp, port);
}
