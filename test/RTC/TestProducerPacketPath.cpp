#include "RTC/Producer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "core/Utils/Byte.hpp"
#include "test/RTC/ProducerFixture.hpp"
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace TestBodies;
using Result = RTC::Producer::ReceiveRtpPacketResult;
using Kind   = RTC::RtpHeaderExtensionType;
using Bytes  = std::vector<uint8_t>;
using Event  = FBS::Notification::NotificationEvent;

namespace
{
	class ProducerPacketPathTest : public ProducerFixture
	{
	 protected:
		// The bytes the producer forwards for `received`: payload type and SSRC mapped, the
		// extension block replaced, the rest as received.
		static Bytes Rewritten(
		  const Bytes& received, uint8_t payloadType, uint32_t ssrc, const Bytes& extensionBlock)
		{
			Bytes bytes(received.begin(), received.begin() + 12);

			bytes[0] |= 0x10u;
			bytes[1] = static_cast<uint8_t>((bytes[1] & 0x80u) | payloadType);
			Utils::Byte::Set4Bytes(bytes.data(), 8u, ssrc);
			bytes.insert(bytes.end(), extensionBlock.begin(), extensionBlock.end());
			bytes.insert(bytes.end(), received.begin() + 12, received.end());

			return bytes;
		}

		// Scores of the last score notification: (encodingIdx, ssrc, rid, score).
		std::vector<std::tuple<uint32_t, uint32_t, std::string, uint8_t>> LastScores() const
		{
			const auto notifications = this->channel->Notifications(Event::PRODUCER_SCORE);
			std::vector<std::tuple<uint32_t, uint32_t, std::string, uint8_t>> scores;

			if (notifications.empty())
			{
				return scores;
			}

			for (const auto* score :
			     *notifications.back()->body_as_Producer_ScoreNotification()->scores())
			{
				scores.emplace_back(
				  score->encoding_idx(),
				  score->ssrc(),
				  score->rid() ? score->rid()->str() : "-",
				  score->score());
			}

			return scores;
		}

		static ReceivedPacket Rtx(
		  const std::string& name,
		  uint32_t rtxSsrc,
		  uint16_t rtxSeq,
		  const std::vector<Extension>& extensions = {})
		{
			auto packet = Fixture(name);

			packet->RtxEncode(97, rtxSsrc, rtxSeq);
			SetExtensions(packet, extensions);

			return packet;
		}
	};
} // namespace

// A browser-like video packet: every extension is copied, reserved or dropped as the consumable
// form says, under the kinds' own ids, byte for byte.
TEST_F(ProducerPacketPathTest, RewritesVideoHeaderExtensions)
{
	auto* producer       = MakeProducer(VideoSpec());
	const Bytes received = ReceivedPacket::ReadFixture("vp8_00.rtp");
	auto packet          = Fixture(
    "vp8_00.rtp",
    { { Kind::MID, EndpointIds::Mid, { '0' } },
	             RidExtension("r0"),
	             { Kind::ABS_SEND_TIME, EndpointIds::AbsSendTime, { 0x12, 0x34, 0x56 } },
	             { Kind::TRANSPORT_WIDE_CC_01, EndpointIds::TransportWideCc, { 0x00, 0x07 } },
	             { Kind::VIDEO_ORIENTATION, EndpointIds::VideoOrientation, { 0x0D } },
	             { Kind::PLAYOUT_DELAY, EndpointIds::PlayoutDelay, { 0x01, 0x02, 0x03 } },
	             { Kind::ABS_CAPTURE_TIME, EndpointIds::AbsCaptureTime, { 1, 2, 3, 4, 5, 6, 7, 8 } },
	             { Kind::DEPENDENCY_DESCRIPTOR, EndpointIds::DependencyDescriptor, { 0xAA, 0xBB, 0xCC } },
	             { Kind::KIND_9, EndpointIds::Kind9, { 0x01 } },
	             { static_cast<Kind>(0), EndpointIds::Unknown, { 0xEE } } });

	ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
	ASSERT_EQ(this->listener.forwarded.size(), 1u);

	const Bytes extensionBlock{
		0xBE, 0xDE, 0x00, 0x0C,                // One-Byte form, 12 words
		0x17, 0,    0,    0,    0, 0, 0, 0, 0, // MID (1): 8 bytes of room
		0xAF, 1,    2,    3,    4, 5, 6, 7, 8,
		0,    0,    0,    0,    0, 0, 0, 0, // abs-capture-time (10), offset 0
		0xB2, 0x01, 0x02, 0x03,             // playout delay (11)
		0x42, 0x00, 0x00, 0x00,             // abs-send-time (4): room
		0x51, 0x00, 0x00,                   // transport-wide seq (5): room
		0x72, 0xAA, 0xBB, 0xCC,             // dependency descriptor (7)
		0x80, 0x0D,                         // video orientation (8)
		0x90, 0x01,                         // kind 9 (9)
		0x00, 0x00, 0x00,                   // padding
	};

	EXPECT_EQ(
	  this->listener.forwarded[0].bytes, Rewritten(received, 101, VideoMappedSsrc, extensionBlock));

	// The rewritten packet reads back with the consumable ids; no RID.
	ReceivedPacket forwarded(this->listener.forwarded[0].bytes);
	RTC::RTP::HeaderExtensionIds consumable;

	for (uint8_t type = 1u; type <= 12u; ++type)
	{
		consumable.Set(static_cast<Kind>(type), type);
	}

	forwarded->AssignExtensionIds(consumable);

	std::string rid;
	bool camera;
	bool flip;
	uint16_t rotation;

	EXPECT_FALSE(forwarded->ReadRid(rid));
	ASSERT_TRUE(forwarded->ReadVideoOrientation(camera, flip, rotation));

	// The orientation was reported once.
	const auto orientations = this->channel->Notifications(Event::PRODUCER_VIDEO_ORIENTATION_CHANGE);

	ASSERT_EQ(orientations.size(), 1u);

	const auto* orientation = orientations[0]->body_as_Producer_VideoOrientationChangeNotification();

	EXPECT_TRUE(orientation->camera());
	EXPECT_TRUE(orientation->flip());
	EXPECT_EQ(orientation->rotation(), 90u);
}

// Audio packets get the audio level, never the video room; video packets never the audio level.
TEST_F(ProducerPacketPathTest, AudioAndVideoExtensionsStayApart)
{
	auto* audio = MakeProducer(AudioSpec(), "audio");
	auto* video = MakeProducer(VideoSpec(), "video");

	const std::vector<Extension> extensions{
		{ Kind::MID, EndpointIds::Mid, { '1' } },
		{ Kind::SSRC_AUDIO_LEVEL, EndpointIds::AudioLevel, { 0x85 } },
		{ Kind::ABS_SEND_TIME, EndpointIds::AbsSendTime, { 0x12, 0x34, 0x56 } },
	};

	auto opus = Fixture("opus_00.rtp", extensions);
	auto vp8  = Fixture("vp8_00.rtp", extensions);

	ASSERT_EQ(audio->ReceiveRtpPacket(opus.get()), Result::MEDIA);
	ASSERT_EQ(video->ReceiveRtpPacket(vp8.get()), Result::MEDIA);
	ASSERT_EQ(this->listener.forwarded.size(), 2u);

	EXPECT_EQ(
	  this->listener.forwarded[0].bytes,
	  Rewritten(
	    ReceivedPacket::ReadFixture("opus_00.rtp"),
	    100,
	    AudioMappedSsrc,
	    { 0xBE, 0xDE, 0x00, 0x03, 0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0x85, 0x00 }));
	EXPECT_EQ(
	  this->listener.forwarded[1].bytes,
	  Rewritten(
	    ReceivedPacket::ReadFixture("vp8_00.rtp"),
	    101,
	    VideoMappedSsrc,
	    { 0xBE, 0xDE, 0x00, 0x04, 0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0x42, 0, 0, 0, 0x51, 0, 0 }));
}

TEST_F(ProducerPacketPathTest, PacketIdExtension)
{
	auto spec           = AudioSpec();
	spec.enablePacketId = true;

	auto* producer = MakeProducer(spec);

	// Added when absent, with the thread's next packet id.
	const uint32_t before = RTC::RTP::Packet::GetNextPacketId();
	auto first            = Fixture("opus_00.rtp");

	ASSERT_EQ(producer->ReceiveRtpPacket(first.get()), Result::MEDIA);

	const Bytes& added = this->listener.forwarded.at(0).bytes;

	ASSERT_GE(added.size(), 12u + 4u + 14u);
	EXPECT_EQ(Bytes(added.begin() + 12, added.begin() + 16), Bytes({ 0xBE, 0xDE, 0x00, 0x04 }));
	EXPECT_EQ(added[25], 0xC3);
	EXPECT_EQ(Utils::Byte::Get4Bytes(added.data(), 26), before + 1u);

	// Kept when present.
	auto second = Fixture(
	  "opus_01.rtp", { { Kind::PACKET_ID, EndpointIds::PacketId, { 0xDE, 0xAD, 0xBE, 0xEF } } });

	ASSERT_EQ(producer->ReceiveRtpPacket(second.get()), Result::MEDIA);

	const Bytes& kept = this->listener.forwarded.at(1).bytes;

	EXPECT_EQ(kept[25], 0xC3);
	EXPECT_EQ(Utils::Byte::Get4Bytes(kept.data(), 26), 0xDEADBEEFu);
}

// The sender's capture clock offset is moved onto the local clock. The sender's value is any
// 64-bit number: the difference wraps instead of overflowing.
TEST_F(ProducerPacketPathTest, AbsCaptureTimeClockOffset)
{
	struct Case
	{
		const char* name;
		Bytes value;
		std::optional<int64_t> localOffsetMs;
		// Absent: the extension is left out.
		std::optional<uint64_t> expectedOffset;
	};

	const auto sixteen = [](uint64_t senderOffset)
	{
		Bytes value{ 0, 0, 0, 1, 0, 0, 0, 2 };

		value.resize(16);
		Utils::Byte::Set8Bytes(value.data(), 8, senderOffset);

		return value;
	};

	const Case cases[] = {
		{ "8 bytes, no local offset", { 0, 0, 0, 1, 0, 0, 0, 2 }, std::nullopt, 0u },
		{ "8 bytes, 1 ms", { 0, 0, 0, 1, 0, 0, 0, 2 }, 1, static_cast<uint64_t>(-4294967) },
		{ "16 bytes, -1 ms", sixteen(100u), -1, 100u + 4294967u },
		{ "16 bytes, 1000 ms", sixteen(1ull << 40), 1000, (1ull << 40) - (1ull << 32) },
		{ "the sender's lowest offset less a positive one wraps",
		  sixteen(0x8000000000000000ull),
		  1000,
		  0x8000000000000000ull - (1ull << 32) },
		{ "the sender's highest offset less a negative one wraps",
		  sixteen(0x7FFFFFFFFFFFFFFFull),
		  -1000,
		  0x7FFFFFFFFFFFFFFFull + (1ull << 32) },
		{ "the largest local offset",
		  sixteen(0u),
		  2147483647999,
		  0u - static_cast<uint64_t>(std::llround(2147483647999.0 * 4294967.296)) },
		{ "a local offset beyond Q32.32", sixteen(0u), 2147483648000, std::nullopt },
		{ "a local offset below Q32.32", sixteen(0u), -2147483648000, std::nullopt },
		{ "a value of another length", { 1, 2, 3, 4 }, std::nullopt, std::nullopt },
	};

	auto* producer = MakeProducer(AudioSpec());
	uint16_t seq{ 100u };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		this->listener.captureClockOffset = c.localOffsetMs;

		auto packet = Fixture(
		  "opus_00.rtp",
		  { { Kind::ABS_CAPTURE_TIME, EndpointIds::AbsCaptureTime, c.value } },
		  std::nullopt,
		  seq++);

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);

		ReceivedPacket forwarded(this->listener.forwarded.back().bytes);
		RTC::RTP::HeaderExtensionIds ids;

		ids.absCaptureTime = 10u;
		forwarded->AssignExtensionIds(ids);

		uint64_t absCaptureTimestamp;
		int64_t offset;

		ASSERT_EQ(
		  forwarded->ReadAbsCaptureTime(absCaptureTimestamp, offset), c.expectedOffset.has_value());

		if (c.expectedOffset)
		{
			uint8_t len;

			forwarded->GetExtensionValue(10u, len);

			EXPECT_EQ(len, 16u);
			EXPECT_EQ(absCaptureTimestamp, 0x0000000100000002ull);
			EXPECT_EQ(static_cast<uint64_t>(offset), *c.expectedOffset);
		}
	}
}

TEST_F(ProducerPacketPathTest, DropsUnmappedPayloadTypesAndOversizedPackets)
{
	auto spec          = VideoSpec();
	spec.codecMappings = { { 97, 102 } };

	auto* unmapped = MakeProducer(spec, "unmapped");
	auto packet    = Fixture("vp8_00.rtp");
	std::string log =
	  CaptureLog([&] { EXPECT_EQ(unmapped->ReceiveRtpPacket(packet.get()), Result::DISCARDED); });

	EXPECT_NE(log.find("unknown payload type [payloadType:96]"), std::string::npos) << log;
	EXPECT_TRUE(this->listener.forwarded.empty());

	// An audio packet grows by 16 bytes (MID with its block header): 2014 received bytes make
	// 2030, the most that can be forwarded.
	auto* audio      = MakeProducer(AudioSpec(), "audio");
	const Bytes opus = ReceivedPacket::ReadFixture("opus_00.rtp");

	for (const size_t length : { 2014u, 2015u })
	{
		SCOPED_TRACE(length);

		Bytes bytes = opus;

		bytes.resize(length, 0x11);
		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(length));

		ReceivedPacket large(bytes, 4096u);
		const size_t before = this->listener.forwarded.size();

		log = CaptureLog([&] { audio->ReceiveRtpPacket(large.get()); });

		if (length == 2014u)
		{
			ASSERT_EQ(this->listener.forwarded.size(), before + 1u);
			EXPECT_EQ(this->listener.forwarded.back().bytes.size(), 2030u);
		}
		else
		{
			EXPECT_EQ(this->listener.forwarded.size(), before);
			EXPECT_NE(
			  log.find("discarding RTP packet that would exceed maximum size once sent [ssrc:2863267842, "
			           "seq:2015, len:2049, max len:2048]"),
			  std::string::npos)
			  << log;
		}
	}

	// No room for the new extensions in the packet's own buffer.
	auto* other = MakeProducer(AudioSpec(), "other");
	ReceivedPacket tight(opus, opus.size() + 8u);

	log = CaptureLog([&] { EXPECT_EQ(other->ReceiveRtpPacket(tight.get()), Result::DISCARDED); });

	EXPECT_NE(
	  log.find("no room in the packet for its header extensions, discarding it"), std::string::npos)
	  << log;
}

// Streams by SSRC: created by the first packet, announced with the mapped SSRC and scored.
TEST_F(ProducerPacketPathTest, CreatesTheStreamOfAConfiguredSsrc)
{
	auto* producer = MakeProducer(VideoSpec());
	std::string debug;

	for (const char* name : { "vp8_00.rtp", "vp8_01.rtp", "vp8_02.rtp", "vp8_03.rtp" })
	{
		auto packet = Fixture(name);

		CaptureLog(
		  [&] { EXPECT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA) << name; }, &debug);
	}

	ASSERT_EQ(this->listener.newStreams.size(), 1u);

	auto* rtpStream = this->listener.newStreams[0].rtpStream;

	EXPECT_EQ(this->listener.newStreams[0].mappedSsrc, VideoMappedSsrc);
	EXPECT_EQ(rtpStream->GetSsrc(), VideoSsrc);
	EXPECT_EQ(rtpStream->GetPayloadType(), 96u);
	EXPECT_EQ(rtpStream->GetCname(), "qvcname");
	EXPECT_TRUE(rtpStream->UsesNack());
	EXPECT_TRUE(rtpStream->UsesPli());
	EXPECT_TRUE(rtpStream->UsesFir());
	EXPECT_EQ(this->listener.forwarded.size(), 4u);
	EXPECT_EQ(producer->GetRtpStreams().at(rtpStream), VideoMappedSsrc);

	// The first packet is a key frame: nothing asked of the sender.
	EXPECT_TRUE(this->listener.sentRtcp.empty());
	EXPECT_NE(debug.find("key frame received [ssrc:287454020, seq:1]"), std::string::npos) << debug;

	// One score notification, at creation.
	EXPECT_EQ(this->channel->Notifications(Event::PRODUCER_SCORE).size(), 1u);
	EXPECT_EQ(
	  LastScores(),
	  (std::vector<std::tuple<uint32_t, uint32_t, std::string, uint8_t>>{
	    { 0u, VideoSsrc, "-", 10u } }));
	EXPECT_EQ(*producer->GetRtpStreamScores(), std::vector<uint8_t>({ 10u }));

	// Another SSRC is no stream of this producer.
	auto other = Fixture("vp8_04.rtp", {}, 0x99u);
	std::string log =
	  CaptureLog([&] { EXPECT_EQ(producer->ReceiveRtpPacket(other.get()), Result::DISCARDED); });

	EXPECT_NE(log.find("no stream found for received packet [ssrc:153]"), std::string::npos) << log;
}

// One encoding without SSRC and RID (the transport found the producer by MID): the first
// packet's SSRC makes the stream, another SSRC is refused.
TEST_F(ProducerPacketPathTest, SingleStreamWithoutSsrcOrRid)
{
	auto spec                     = VideoSpec();
	spec.rtpParameters->mid       = "0";
	spec.rtpParameters->encodings = { { std::nullopt, std::nullopt, std::nullopt, std::nullopt } };
	spec.encodingMappings         = { { std::nullopt, std::nullopt, VideoMappedSsrc } };

	auto* producer = MakeProducer(spec);

	// Before any media, RTX finds nothing and is not "pre-media" here.
	auto early = Rtx("vp8_00.rtp", 0x4444u, 1u);
	std::string debug;
	std::string log = CaptureLog(
	  [&] { EXPECT_EQ(producer->ReceiveRtpPacket(early.get()), Result::DISCARDED); }, &debug);

	EXPECT_NE(
	  debug.find("ignoring RTX packet for not yet created RtpStream (single stream lookup)"),
	  std::string::npos)
	  << debug;
	EXPECT_NE(log.find("no stream found for received packet [ssrc:17476]"), std::string::npos) << log;

	auto first = Fixture("vp8_00.rtp", { { Kind::MID, EndpointIds::Mid, { '0' } } }, 0u);

	ASSERT_EQ(producer->ReceiveRtpPacket(first.get()), Result::MEDIA);
	ASSERT_EQ(this->listener.newStreams.size(), 1u);
	EXPECT_EQ(this->listener.newStreams[0].rtpStream->GetSsrc(), 0u);

	auto other = Fixture("vp8_01.rtp", {}, 0x77u);

	log = CaptureLog([&] { EXPECT_EQ(producer->ReceiveRtpPacket(other.get()), Result::DISCARDED); });

	EXPECT_NE(
	  log.find("ignoring packet with unknown ssrc not matching the already existing stream (single "
	           "RtpStream lookup)"),
	  std::string::npos)
	  << log;

	// RTX of the one stream: associated once, a second RTX SSRC is ignored.
	auto rtx = Rtx("vp8_01.rtp", 0x4444u, 1u);

	EXPECT_EQ(producer->ReceiveRtpPacket(rtx.get()), Result::RETRANSMISSION);
	EXPECT_TRUE(this->listener.newStreams[0].rtpStream->HasRtx());
	EXPECT_EQ(this->listener.newStreams[0].rtpStream->GetRtxSsrc(), 0x4444u);

	auto secondRtx = Rtx("vp8_01.rtp", 0x5555u, 2u);

	CaptureLog(
	  [&] { EXPECT_EQ(producer->ReceiveRtpPacket(secondRtx.get()), Result::DISCARDED); }, &debug);

	EXPECT_NE(
	  debug.find("ignoring RTX packet with new SSRC (single stream lookup)"), std::string::npos)
	  << debug;
}

// Simulcast by RID: each RID makes its encoding's stream under whatever SSRC it comes; RTX
// follows its stream by RRID.
TEST_F(ProducerPacketPathTest, SimulcastByRid)
{
	auto* producer = MakeProducer(SimulcastByRidSpec());

	// RTX before its media stream.
	auto early = Rtx("vp8_00.rtp", 5001u, 1u, { RridExtension("r1") });
	std::string debug;

	CaptureLog(
	  [&] { EXPECT_EQ(producer->ReceiveRtpPacket(early.get()), Result::DISCARDED); }, &debug);

	EXPECT_NE(
	  debug.find("ignoring RTX packet for not yet created RtpStream (RID lookup)"), std::string::npos)
	  << debug;
	EXPECT_NE(debug.find("no stream found for pre-media RTX packet [ssrc:5001]"), std::string::npos)
	  << debug;

	const struct
	{
		const char* rid;
		uint32_t ssrc;
		uint32_t mappedSsrc;
		uint32_t encodingIdx;
	} streams[] = { { "r2", 3000u, 0xAAAA0012u, 2u },
		              { "r0", 1000u, 0xAAAA0010u, 0u },
		              { "r1", 2000u, 0xAAAA0011u, 1u } };

	for (const auto& stream : streams)
	{
		SCOPED_TRACE(stream.rid);

		auto packet = Fixture("vp8_00.rtp", { RidExtension(stream.rid) }, stream.ssrc);

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
		ASSERT_FALSE(this->listener.newStreams.empty());

		const auto& announced = this->listener.newStreams.back();

		EXPECT_EQ(announced.rtpStream->GetSsrc(), stream.ssrc);
		EXPECT_EQ(announced.rtpStream->GetRid(), stream.rid);
		EXPECT_EQ(announced.rtpStream->GetEncodingIdx(), stream.encodingIdx);
		EXPECT_EQ(announced.mappedSsrc, stream.mappedSsrc);
		// Simulcast streams watch for inactivity.
		EXPECT_TRUE(announced.rtpStream->UsesRtpInactivityCheck());
		EXPECT_EQ(
		  Utils::Byte::Get4Bytes(this->listener.forwarded.back().bytes.data(), 8), stream.mappedSsrc);
	}

	// The score notification lists every stream in encoding order, with its RID.
	EXPECT_EQ(
	  LastScores(),
	  (std::vector<std::tuple<uint32_t, uint32_t, std::string, uint8_t>>{
	    { 0u, 1000u, "r0", 10u }, { 1u, 2000u, "r1", 10u }, { 2u, 3000u, "r2", 10u } }));

	// Known SSRCs need no RID any more.
	auto plain = Fixture("vp8_01.rtp", {}, 2000u);

	EXPECT_EQ(producer->ReceiveRtpPacket(plain.get()), Result::MEDIA);

	struct Refused
	{
		const char* name;
		uint32_t ssrc;
		std::string rid;
		const char* warning;
	};

	const Refused refused[] = {
		{ "a RID that has its stream, new SSRC",
		  4000u,
		  "r1",
		  "ignoring packet with unknown ssrc but already handled RID (RID lookup)" },
		{ "an unknown RID", 4001u, "r9", "ignoring packet with unknown RID (RID lookup)" },
	};

	for (const auto& c : refused)
	{
		SCOPED_TRACE(c.name);

		auto packet = Fixture("vp8_00.rtp", { RidExtension(c.rid) }, c.ssrc);
		std::string log =
		  CaptureLog([&] { EXPECT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::DISCARDED); });

		EXPECT_NE(log.find(c.warning), std::string::npos) << log;
	}

	EXPECT_EQ(this->listener.newStreams.size(), 3u);

	// Losing r1's sequence number 2, then repairing it over RTX found by RRID.
	auto next = Fixture("vp8_02.rtp", {}, 2000u, 3u);

	EXPECT_EQ(producer->ReceiveRtpPacket(next.get()), Result::MEDIA);

	auto rtx = Rtx("vp8_02.rtp", 5001u, 1u, { RridExtension("r1") });

	rtx->SetSequenceNumber(1u);
	Utils::Byte::Set2Bytes(rtx->GetPayload(), 0, 2u);

	const size_t forwardedBefore = this->listener.forwarded.size();

	EXPECT_EQ(producer->ReceiveRtpPacket(rtx.get()), Result::RETRANSMISSION);

	auto* r1 = this->listener.newStreams[2].rtpStream;

	ASSERT_TRUE(r1->HasRtx());
	EXPECT_EQ(r1->GetRtxSsrc(), 5001u);
	EXPECT_EQ(r1->GetRtxPayloadType(), 97u);
	ASSERT_EQ(this->listener.forwarded.size(), forwardedBefore + 1u);

	// Forwarded as the media packet it carries, mapped.
	const Bytes& repaired = this->listener.forwarded.back().bytes;

	EXPECT_EQ(repaired[1] & 0x7Fu, 101u);
	EXPECT_EQ(Utils::Byte::Get2Bytes(repaired.data(), 2), 2u);
	EXPECT_EQ(Utils::Byte::Get4Bytes(repaired.data(), 8), 0xAAAA0011u);

	// Another RTX SSRC for r1 is ignored.
	auto otherRtx = Rtx("vp8_02.rtp", 5002u, 2u, { RridExtension("r1") });

	CaptureLog(
	  [&] { EXPECT_EQ(producer->ReceiveRtpPacket(otherRtx.get()), Result::DISCARDED); }, &debug);

	EXPECT_NE(debug.find("ignoring RTX packet with new SSRC (RID lookup)"), std::string::npos)
	  << debug;
}

// Simulcast by SSRC, RTX by its configured SSRC.
TEST_F(ProducerPacketPathTest, SimulcastBySsrc)
{
	auto spec                     = VideoSpec();
	spec.rtpParameters->encodings = { { 1000u, std::nullopt, std::nullopt, 1100u },
		                                { 2000u, std::nullopt, std::nullopt, 2100u } };
	spec.encodingMappings         = { { std::nullopt, 1000u, 0xAAAA0020u },
		                                { std::nullopt, 2000u, 0xAAAA0021u } };

	auto* producer = MakeProducer(spec);

	auto early = Rtx("vp8_00.rtp", 2100u, 1u);
	std::string debug;

	CaptureLog(
	  [&] { EXPECT_EQ(producer->ReceiveRtpPacket(early.get()), Result::DISCARDED); }, &debug);

	EXPECT_NE(
	  debug.find("ignoring RTX packet for not yet created RtpStream (ssrc lookup)"),
	  std::string::npos)
	  << debug;

	for (const uint32_t ssrc : { 2000u, 1000u })
	{
		auto packet = Fixture("vp8_00.rtp", {}, ssrc);

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
	}

	ASSERT_EQ(this->listener.newStreams.size(), 2u);
	EXPECT_EQ(this->listener.newStreams[0].rtpStream->GetEncodingIdx(), 1u);
	EXPECT_EQ(this->listener.newStreams[0].mappedSsrc, 0xAAAA0021u);
	EXPECT_EQ(this->listener.newStreams[1].rtpStream->GetEncodingIdx(), 0u);
	EXPECT_EQ(this->listener.newStreams[1].mappedSsrc, 0xAAAA0020u);

	// The first RTX packet of a stream associates its RTX stream.
	auto rtx = Rtx("vp8_01.rtp", 2100u, 1u);

	EXPECT_EQ(producer->ReceiveRtpPacket(rtx.get()), Result::RETRANSMISSION);
	EXPECT_TRUE(this->listener.newStreams[0].rtpStream->HasRtx());
	EXPECT_FALSE(this->listener.newStreams[1].rtpStream->HasRtx());

	// Sender Reports: the media SSRC's stream takes it and tells whether it is its first; the
	// RTX SSRC's report goes to the RTX stream without telling.
	const auto senderReport = [](uint32_t ssrc)
	{
		RTC::RTCP::SenderReport report;

		report.SetSsrc(ssrc);
		report.SetNtpSec(3900000000u);
		report.SetNtpFrac(0x80000000u);
		report.SetRtpTs(1000u);
		report.SetPacketCount(3u);
		report.SetOctetCount(500u);

		return report;
	};

	for (int i = 0; i < 2; ++i)
	{
		const auto report = senderReport(2000u);

		producer->ReceiveRtcpSenderReport(&report);
	}

	const auto rtxReport = senderReport(2100u);
	producer->ReceiveRtcpSenderReport(&rtxReport);

	const auto unknown = senderReport(9999u);

	CaptureLog([&] { producer->ReceiveRtcpSenderReport(&unknown); }, &debug);

	ASSERT_EQ(this->listener.senderReports.size(), 2u);
	EXPECT_EQ(this->listener.senderReports[0].rtpStream, this->listener.newStreams[0].rtpStream);
	EXPECT_TRUE(this->listener.senderReports[0].first);
	EXPECT_FALSE(this->listener.senderReports[1].first);
	EXPECT_NE(debug.find("RtpStream not found [ssrc:9999]"), std::string::npos) << debug;
}

// An SSRC of 0 is a valid SSRC, not "no SSRC": it must not match encodings configured without
// one, and a packet for an encoding whose stream exists under another SSRC must not become a
// second stream. Either used to abort the worker.
TEST_F(ProducerPacketPathTest, SsrcZeroAndOccupiedEncodingsAreDropped)
{
	// Simulcast by RID: no encoding has an SSRC. r0 has its stream; an SSRC 0 packet without
	// RID would have matched r0's missing SSRC and aborted on its occupied slot.
	auto* byRid = MakeProducer(SimulcastByRidSpec(), "byRid");
	auto first  = Fixture("vp8_00.rtp", {}, 0u);

	// Before any stream it makes none.
	EXPECT_EQ(byRid->ReceiveRtpPacket(first.get()), Result::DISCARDED);
	EXPECT_TRUE(this->listener.newStreams.empty());

	auto r0 = Fixture("vp8_00.rtp", { RidExtension("r0") }, 1000u);

	ASSERT_EQ(byRid->ReceiveRtpPacket(r0.get()), Result::MEDIA);

	auto zero = Fixture("vp8_01.rtp", {}, 0u);
	std::string log =
	  CaptureLog([&] { EXPECT_EQ(byRid->ReceiveRtpPacket(zero.get()), Result::DISCARDED); });

	EXPECT_NE(log.find("no stream found for received packet [ssrc:0]"), std::string::npos) << log;
	EXPECT_EQ(this->listener.newStreams.size(), 1u);

	// With a RID, SSRC 0 is as good as any.
	auto zeroWithRid = Fixture("vp8_00.rtp", { RidExtension("r1") }, 0u);

	EXPECT_EQ(byRid->ReceiveRtpPacket(zeroWithRid.get()), Result::MEDIA);
	ASSERT_EQ(this->listener.newStreams.size(), 2u);
	EXPECT_EQ(this->listener.newStreams.back().rtpStream->GetSsrc(), 0u);
	EXPECT_EQ(this->listener.newStreams.back().rtpStream->GetRid(), "r1");

	// An RTX table without SSRC: RTX with SSRC 0 is not taken for it.
	auto rtxSpec                                   = VideoSpec();
	(*rtxSpec.rtpParameters->encodings)[0].rtxSsrc = 0u;

	auto* noRtxSsrc = MakeProducer(rtxSpec, "noRtxSsrc");
	auto media      = Fixture("vp8_00.rtp");

	ASSERT_EQ(noRtxSsrc->ReceiveRtpPacket(media.get()), Result::MEDIA);

	auto zeroRtx = Rtx("vp8_01.rtp", 0u, 1u);

	EXPECT_EQ(noRtxSsrc->ReceiveRtpPacket(zeroRtx.get()), Result::DISCARDED);
	EXPECT_FALSE(this->listener.newStreams.back().rtpStream->HasRtx());

	// An encoding with SSRC and RID whose stream came by RID under another SSRC.
	auto spec                     = VideoSpec();
	spec.rtpParameters->encodings = { { 1000u, "r0" }, { 2000u, "r1" } };
	spec.encodingMappings         = { { "r0", 1000u, 0xAAAA0030u }, { "r1", 2000u, 0xAAAA0031u } };

	auto* both    = MakeProducer(spec, "both");
	auto byRidPkt = Fixture("vp8_00.rtp", { RidExtension("r0") }, 1111u);

	ASSERT_EQ(both->ReceiveRtpPacket(byRidPkt.get()), Result::MEDIA);

	const size_t streams = this->listener.newStreams.size();
	auto configured      = Fixture("vp8_01.rtp", {}, 1000u);

	log = CaptureLog([&] { EXPECT_EQ(both->ReceiveRtpPacket(configured.get()), Result::DISCARDED); });

	EXPECT_NE(
	  log.find("ignoring packet with unknown ssrc for an encoding that already has a stream "
	           "[encodingIdx:0, ssrc:1000]"),
	  std::string::npos)
	  << log;
	EXPECT_EQ(this->listener.newStreams.size(), streams);

	// The other encoding still gets its stream by its SSRC.
	auto second = Fixture("vp8_00.rtp", {}, 2000u);

	EXPECT_EQ(both->ReceiveRtpPacket(second.get()), Result::MEDIA);
	EXPECT_EQ(this->listener.newStreams.size(), streams + 1u);
}

// Key frames: a new stream that does not start with one asks for one (unless paused); a
// consumer's request while a key frame is announced is not sent; consumers' requests go out as
// PLI, or FIR without PLI.
TEST_F(ProducerPacketPathTest, KeyFrameRequests)
{
	const Bytes pli{ 0x81, 206, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44 };

	// vp8_01 continues a frame: no key frame.
	{
		auto* producer = MakeProducer(VideoSpec(), "delta");
		auto packet    = Fixture("vp8_01.rtp");

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
		ASSERT_EQ(this->listener.sentRtcp.size(), 1u);
		EXPECT_EQ(this->listener.sentRtcp[0], pli);
	}

	this->listener.sentRtcp.clear();
	this->listener.requestKeyFrameOnNewStream = true;

	// The announced packet is a key frame: the consumer's request is not sent.
	{
		auto* producer = MakeProducer(VideoSpec(), "key");
		auto packet    = Fixture("vp8_00.rtp");

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
		EXPECT_TRUE(this->listener.sentRtcp.empty());

		// Later requests go out.
		producer->RequestKeyFrame(VideoMappedSsrc);
		ASSERT_EQ(this->listener.sentRtcp.size(), 1u);
		EXPECT_EQ(this->listener.sentRtcp[0], pli);

		// An unknown mapped SSRC is ignored.
		const std::string log = CaptureLog([&] { producer->RequestKeyFrame(0x1234u); });

		EXPECT_NE(log.find("given mappedSsrc not found, ignoring"), std::string::npos) << log;
		EXPECT_EQ(this->listener.sentRtcp.size(), 1u);
	}

	this->listener.sentRtcp.clear();
	this->listener.requestKeyFrameOnNewStream = false;

	// Paused: the first packet asks for nothing, nor do consumers.
	{
		auto spec   = VideoSpec();
		spec.paused = true;

		auto* producer = MakeProducer(spec, "paused");
		auto packet    = Fixture("vp8_01.rtp");

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
		producer->RequestKeyFrame(VideoMappedSsrc);
		EXPECT_TRUE(this->listener.sentRtcp.empty());
	}

	// FIR when the codec has no PLI feedback, with its sequence number.
	{
		auto spec                                     = VideoSpec();
		(*spec.rtpParameters->codecs)[0].rtcpFeedback = { { "ccm", "fir" } };

		auto* producer = MakeProducer(spec, "fir");
		auto packet    = Fixture("vp8_00.rtp");

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
		producer->RequestKeyFrame(VideoMappedSsrc);

		ASSERT_EQ(this->listener.sentRtcp.size(), 1u);
		EXPECT_EQ(this->listener.sentRtcp[0], Bytes({ 0x84, 206,  0x00, 0x04, 0x11, 0x22, 0x33,
		                                              0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22,
		                                              0x33, 0x44, 0x01, 0x00, 0x00, 0x00 }));
	}

	// Audio producers have no key frames.
	{
		auto* producer = MakeProducer(AudioSpec(), "audio");
		auto packet    = Fixture("opus_00.rtp");

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
		producer->RequestKeyFrame(AudioMappedSsrc);
		EXPECT_EQ(this->listener.sentRtcp.size(), 1u);
	}
}

// A lost packet is asked for again with a NACK for its sequence number.
TEST_F(ProducerPacketPathTest, SendsNackForALostPacket)
{
	auto* producer = MakeProducer(VideoSpec());

	for (const char* name : { "vp8_00.rtp", "vp8_02.rtp" })
	{
		auto packet = Fixture(name);

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
	}

	this->shared->AdvanceTimeMs(100u);

	ASSERT_FALSE(this->listener.sentRtcp.empty());

	const Bytes& nack = this->listener.sentRtcp[0];

	// RTPFB, generic NACK (FMT 1), media SSRC, PID 65535 (vp8_01's), BLP 0.
	ASSERT_EQ(nack.size(), 16u);
	EXPECT_EQ(nack[0], 0x81);
	EXPECT_EQ(nack[1], 205);
	EXPECT_EQ(Utils::Byte::Get4Bytes(nack.data(), 8), VideoSsrc);
	EXPECT_EQ(Utils::Byte::Get2Bytes(nack.data(), 12), 65535u);
	EXPECT_EQ(Utils::Byte::Get2Bytes(nack.data(), 14), 0u);
}

// Trace events of the enabled types only: received RTP and key frames, sent PLI, FIR and NACK,
// received Sender Reports.
TEST_F(ProducerPacketPathTest, TraceEvents)
{
	auto* producer = MakeProducer(VideoSpec());

	// Only what the request for "producer.enableTraceEvent" would set; here straight into the
	// dump-visible flags through a request body.
	flatbuffers::FlatBufferBuilder builder;
	const std::vector<FBS::Producer::TraceEventType> events{ FBS::Producer::TraceEventType::KEYFRAME,
		                                                       FBS::Producer::TraceEventType::RTP,
		                                                       FBS::Producer::TraceEventType::PLI,
		                                                       FBS::Producer::TraceEventType::SR };

	builder.Finish(FBS::Request::CreateRequestDirect(
	  builder,
	  1u,
	  FBS::Request::RequestMethod::PRODUCER_ENABLE_TRACE_EVENT,
	  "producer",
	  FBS::Request::RequestBody::Producer_EnableTraceEventRequest,
	  FBS::Producer::CreateEnableTraceEventRequestDirect(builder, &events).Union()));

	Channel::ChannelRequest request(
	  &this->channel->channel,
	  flatbuffers::GetRoot<FBS::Request::Request>(builder.GetBufferPointer()));

	producer->HandleRequest(&request);

	this->shared->SetTimeMs(5000000u);

	for (const char* name : { "vp8_00.rtp", "vp8_02.rtp" })
	{
		auto packet = Fixture(name);

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
	}

	// A NACK goes out but is not traced; a PLI is.
	this->shared->AdvanceTimeMs(100u);
	producer->RequestKeyFrame(VideoMappedSsrc);

	RTC::RTCP::SenderReport report;

	report.SetSsrc(VideoSsrc);
	report.SetNtpSec(1u);
	report.SetNtpFrac(2u);
	report.SetRtpTs(3u);
	report.SetPacketCount(4u);
	report.SetOctetCount(5u);
	producer->ReceiveRtcpSenderReport(&report);

	const auto traces = this->channel->Notifications(Event::PRODUCER_TRACE);
	std::vector<FBS::Producer::TraceEventType> types;

	for (const auto* notification : traces)
	{
		types.push_back(notification->body_as_Producer_TraceNotification()->type());
	}

	ASSERT_EQ(
	  types,
	  (std::vector<FBS::Producer::TraceEventType>{ FBS::Producer::TraceEventType::KEYFRAME,
	                                               FBS::Producer::TraceEventType::RTP,
	                                               FBS::Producer::TraceEventType::PLI,
	                                               FBS::Producer::TraceEventType::SR }));

	const auto* keyFrame = traces[0]->body_as_Producer_TraceNotification();

	EXPECT_EQ(keyFrame->timestamp(), 5000000u);
	EXPECT_EQ(keyFrame->direction(), FBS::Producer::TraceDirection::DIRECTION_IN);
	// The packet as received, before the rewrite.
	EXPECT_EQ(keyFrame->info_as_KeyFrameTraceInfo()->rtp_packet()->ssrc(), VideoSsrc);
	EXPECT_EQ(keyFrame->info_as_KeyFrameTraceInfo()->rtp_packet()->payload_type(), 96u);
	EXPECT_TRUE(keyFrame->info_as_KeyFrameTraceInfo()->rtp_packet()->is_key_frame());
	EXPECT_FALSE(keyFrame->info_as_KeyFrameTraceInfo()->is_rtx());

	const auto* pli = traces[2]->body_as_Producer_TraceNotification();

	EXPECT_EQ(pli->direction(), FBS::Producer::TraceDirection::DIRECTION_OUT);
	EXPECT_EQ(pli->info_as_PliTraceInfo()->ssrc(), VideoSsrc);

	const auto* sr = traces[3]->body_as_Producer_TraceNotification()->info_as_SrTraceInfo();

	EXPECT_EQ(sr->ssrc(), VideoSsrc);
	EXPECT_EQ(sr->ntp_sec(), 1u);
	EXPECT_EQ(sr->ntp_frac(), 2u);
	EXPECT_EQ(sr->rtp_ts(), 3u);
	EXPECT_EQ(sr->packet_count(), 4u);
	EXPECT_EQ(sr->octet_count(), 5u);
}

// Receiver reports about once a second, with one receiver reference time block per compound
// packet for all producers.
TEST_F(ProducerPacketPathTest, ReceiverReports)
{
	auto* video = MakeProducer(VideoSpec(), "video");
	auto* audio = MakeProducer(AudioSpec(), "audio");
	auto vp8    = Fixture("vp8_00.rtp");
	auto opus   = Fixture("opus_00.rtp");

	ASSERT_EQ(video->ReceiveRtpPacket(vp8.get()), Result::MEDIA);
	ASSERT_EQ(audio->ReceiveRtpPacket(opus.get()), Result::MEDIA);

	const uint64_t nowMs = this->shared->GetTimeMs();

	{
		RTC::RTCP::CompoundPacket compound;

		EXPECT_TRUE(video->GetRtcp(&compound, nowMs));
		EXPECT_TRUE(audio->GetRtcp(&compound, nowMs));
		EXPECT_EQ(compound.GetReceiverReportCount(), 2u);
		EXPECT_TRUE(compound.HasReceiverReferenceTime());

		// One block: 2 reports (8 + 2 x 24) and XR with one RRT (8 + 12).
		EXPECT_EQ(compound.GetSize(), 56u + 20u);
	}

	for (const auto& [elapsedMs, added] :
	     std::vector<std::pair<uint64_t, bool>>{ { 800u, false }, { 870u, true } })
	{
		SCOPED_TRACE(elapsedMs);

		RTC::RTCP::CompoundPacket compound;

		EXPECT_TRUE(video->GetRtcp(&compound, nowMs + elapsedMs));
		EXPECT_EQ(compound.GetReceiverReportCount(), added ? 1u : 0u);
	}

	// XR DLRR sub-blocks reach the stream of their SSRC.
	RTC::RTCP::DelaySinceLastRr::SsrcInfo ssrcInfo;

	ssrcInfo.SetSsrc(0x99u);

	const std::string log = CaptureLog([&] { video->ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo); });

	EXPECT_NE(log.find("RtpStream not found [ssrc:153]"), std::string::npos) << log;

	ssrcInfo.SetSsrc(VideoSsrc);
	video->ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);
}

// The capture time is asked for when a packet advances its stream's newest timestamp, and is
// mapped into the stream.
TEST_F(ProducerPacketPathTest, CaptureTime)
{
	auto* producer = MakeProducer(VideoSpec());

	this->listener.captureTime = 123456u;

	for (const char* name : { "vp8_00.rtp", "vp8_01.rtp", "vp8_03.rtp" })
	{
		auto packet = Fixture(name);

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
	}

	// vp8_01 has vp8_00's timestamp (1000); vp8_03 the next one (3999).
	EXPECT_EQ(this->listener.captureTimeQueries, std::vector<uint32_t>({ 1000u, 3999u }));
	EXPECT_EQ(this->listener.forwarded[0].captureMs, 123456u);
	EXPECT_FALSE(this->listener.forwarded[1].captureMs.has_value());

	const auto& mapping = this->listener.newStreams[0].rtpStream->GetCaptureMapping();

	ASSERT_TRUE(mapping.has_value());
	EXPECT_EQ(mapping->captureMs, 123456u);
	EXPECT_EQ(mapping->rtpTimestamp, 3999u);
}

// The orientation event fires for the first orientation and for each change only.
TEST_F(ProducerPacketPathTest, VideoOrientationChanges)
{
	auto* producer = MakeProducer(VideoSpec());
	uint16_t seq{ 10u };

	for (const uint8_t value : { 0x00, 0x00, 0x01, 0x01, 0x08 })
	{
		auto packet = Fixture(
		  "vp8_00.rtp",
		  { { Kind::VIDEO_ORIENTATION, EndpointIds::VideoOrientation, { value } } },
		  std::nullopt,
		  seq++);

		ASSERT_EQ(producer->ReceiveRtpPacket(packet.get()), Result::MEDIA);
	}

	const auto notifications = this->channel->Notifications(Event::PRODUCER_VIDEO_ORIENTATION_CHANGE);

	ASSERT_EQ(notifications.size(), 3u);
	EXPECT_EQ(
	  notifications[0]->body_as_Producer_VideoOrientationChangeNotification()->rotation(), 0u);
	EXPECT_EQ(
	  notifications[1]->body_as_Producer_VideoOrientationChangeNotification()->rotation(), 90u);
	EXPECT_TRUE(notifications[2]->body_as_Producer_VideoOrientationChangeNotification()->camera());
}

// Scores: every change is told to the listener and to the host. A stream with in-band FEC
// asks for the consumers' worst fraction lost, by mapped SSRC, for its receiver reports.
TEST_F(ProducerPacketPathTest, ScoresAndFractionLost)
{
	auto spec = AudioSpec();

	(*spec.rtpParameters->codecs)[0].parameters   = { Integer("useinbandfec", 1) };
	(*spec.rtpParameters->codecs)[0].rtcpFeedback = { { "nack", std::nullopt } };

	auto* producer = MakeProducer(spec);

	this->listener.worstRemoteFractionLost = 7u;

	// Every other packet lost for six seconds.
	uint16_t seq = 100u;

	for (int i = 0; i < 60; ++i)
	{
		auto packet = Fixture("opus_01.rtp", {}, std::nullopt, seq);

		seq = static_cast<uint16_t>(seq + 2u);

		producer->ReceiveRtpPacket(packet.get());
		this->shared->AdvanceTimeMs(100u);

		// Scores are computed on each Sender Report.
		if (i % 10 == 9)
		{
			RTC::RTCP::SenderReport report;

			report.SetSsrc(AudioSsrc);
			report.SetNtpSec(3900000000u + static_cast<uint32_t>(i));
			producer->ReceiveRtcpSenderReport(&report);
		}

		RTC::RTCP::CompoundPacket compound;

		producer->GetRtcp(&compound, this->shared->GetTimeMs());
	}

	ASSERT_FALSE(this->listener.scores.empty());

	const auto& last = this->listener.scores.back();

	EXPECT_LT(last.score, 10u);
	EXPECT_EQ((*producer->GetRtpStreamScores())[0], last.score);
	EXPECT_EQ(std::get<3>(LastScores().at(0)), last.score);
	// One score notification at creation plus one per change.
	EXPECT_EQ(
	  this->channel->Notifications(Event::PRODUCER_SCORE).size(), 1u + this->listener.scores.size());
	ASSERT_FALSE(this->listener.fractionLostQueries.empty());
	EXPECT_EQ(this->listener.fractionLostQueries[0], AudioMappedSsrc);
}
