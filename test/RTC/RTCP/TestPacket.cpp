#include "RTC/RTCP/ByePacket.hpp"
#include "RTC/RTCP/ExtendedReportPacket.hpp"
#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "RTC/RTCP/SdesPacket.hpp"
#include "RTC/RTCP/SenderReportPacket.hpp"
#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
#include "test/core/Utils/HexTestHelpers.hpp"
#include <gtest/gtest.h>

using namespace RtcpTest;
using RTC::RTCP::Packet;
using RTC::RTCP::Type;

namespace
{
	class RtcpPacketTest : public LogCapture
	{
	};

	struct MalformedCase
	{
		const char* name;
		Bytes datagram;
		const char* warning; // nullptr: no line at all
	};
} // namespace

TEST_F(RtcpPacketTest, IsRtcpFollowsTheDemultiplexingRule)
{
	struct Case
	{
		Bytes data;
		bool rtcp;
	};

	const Case cases[] = {
		{ {}, false },
		{ { 0x80, 200, 0x00 }, false },                // too short
		{ { 0x80, 200, 0x00, 0x00 }, true },
		{ { 0xBF, 192, 0x00, 0x00 }, true },           // version 2, padding and count 31
		{ { 0x81, 223, 0x00, 0x00 }, true },
		{ { 0x80, 191, 0x00, 0x00 }, false },          // below the range
		{ { 0x80, 224, 0x00, 0x00 }, false },          // above the range
		{ { 0x40, 200, 0x00, 0x00 }, false },          // version 1
		{ { 0xC0, 200, 0x00, 0x00 }, false },          // version 3
		{ { 0x80, 96, 0x00, 0x01 }, false },           // RTP
	};

	for (const auto& c : cases)
	{
		EXPECT_EQ(Packet::IsRtcp(c.data.data(), c.data.size()), c.rtcp)
		  << "first bytes " << (c.data.size() > 1 ? int(c.data[1]) : -1);
	}
}

TEST_F(RtcpPacketTest, TypeNames)
{
	EXPECT_STREQ(Packet::Type2String(Type::SR), "SR");
	EXPECT_STREQ(Packet::Type2String(Type::RR), "RR");
	EXPECT_STREQ(Packet::Type2String(Type::SDES), "SDES");
	EXPECT_STREQ(Packet::Type2String(Type::BYE), "BYE");
	EXPECT_STREQ(Packet::Type2String(Type::APP), "APP");
	EXPECT_STREQ(Packet::Type2String(Type::RTPFB), "RTPFB");
	EXPECT_STREQ(Packet::Type2String(Type::PSFB), "PSFB");
	EXPECT_STREQ(Packet::Type2String(Type::XR), "XR");
	EXPECT_STREQ(Packet::Type2String(static_cast<Type>(210)), "UNKNOWN");
}

TEST_F(RtcpPacketTest, MalformedFirstPacketYieldsNothing)
{
	const MalformedCase cases[] = {
		{ "empty", {}, nullptr },
		{ "one byte", { 0x80 }, "data is not a RTCP packet" },
		{ "three bytes", { 0x80, 201, 0x00 }, "data is not a RTCP packet" },
		{ "version 1", { 0x41, 201, 0x00, 0x01, 0, 0, 0, 1 }, "data is not a RTCP packet" },
		{ "version 3", { 0xC1, 201, 0x00, 0x01, 0, 0, 0, 1 }, "data is not a RTCP packet" },
		{ "type 191", { 0x80, 191, 0x00, 0x01, 0, 0, 0, 1 }, "data is not a RTCP packet" },
		{ "type 224", { 0x80, 224, 0x00, 0x01, 0, 0, 0, 1 }, "data is not a RTCP packet" },
		{ "length past the end",
		  { 0x80, 201, 0x00, 0x02, 0, 0, 0, 1 },
		  "packet length exceeds remaining data [len:8, packet len:12]" },
		{ "unknown type", { 0x80, 210, 0x00, 0x01, 0, 0, 0, 1 }, "unknown RTCP packet type [packetType:210]" },
		{ "padding count 0", { 0xA0, 201, 0x00, 0x01, 0, 0, 0, 0 }, "invalid padding [packet len:8, padding:0]" },
		{ "padding beyond the header",
		  { 0xA0, 201, 0x00, 0x01, 0, 0, 0, 5 },
		  "invalid padding [packet len:8, padding:5]" },
	};

	for (const auto& c : cases)
	{
		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		EXPECT_EQ(chain.Get(), nullptr) << c.name;

		if (c.warning)
		{
			EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;
			EXPECT_TRUE(Contains(warnings, "RTC::RTCP::Packet::RTC::RTCP::Packet::Parse() | "))
			  << c.name << ": " << warnings;
		}
		else
		{
			EXPECT_EQ(warnings, "") << c.name;
		}
	}
}

TEST_F(RtcpPacketTest, UnknownTypeIsOneWarning)
{
	std::string warnings;
	Chain chain(ParseCapturing({ 0x80, 210, 0x00, 0x01, 0, 0, 0, 1 }, warnings));

	EXPECT_EQ(
	  warnings, "RTC::RTCP::Packet::RTC::RTCP::Packet::Parse() | unknown RTCP packet type [packetType:210]\n");
}

// RFC 3550 section 6.1: packets come in any order, so one of a type or feedback format that is
// not understood is skipped by its length and the packets after it are still read (the
// feedback formats that are known but not supported: TestFeedback).
TEST_F(RtcpPacketTest, PacketsNotUnderstoodAreSkippedByTheirLength)
{
	const Bytes rr = { 0x80, 201, 0x00, 0x01, 0, 0, 0, 1 };
	// A feedback packet of the given type and FMT with one word of FCI.
	const auto feedback = [](uint8_t type, uint8_t fmt)
	{
		return Bytes{ static_cast<uint8_t>(0x80 | fmt), type, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3 };
	};

	struct Case
	{
		const char* name;
		Bytes packet;
		const char* warning; // nullptr: a debug line only
		const char* debug;
	};

	const Case cases[] = {
		{ "APP", { 0x80, 204, 0x00, 0x02, 0, 0, 0, 1, 'n', 'a', 'm', 'e' }, nullptr, "ignoring APP packet" },
		{ "IJ", { 0x81, 195, 0x00, 0x01, 0, 0, 4, 0xD2 }, "unknown RTCP packet type [packetType:195]", nullptr },
		{ "type 210", { 0x80, 210, 0x00, 0x00 }, "unknown RTCP packet type [packetType:210]", nullptr },
		{ "PSFB FMT 10",
		  feedback(206, 10),
		  "unknown RTCP PS feedback message type [packetType:10]",
		  "ignoring unsupported PSFB UNKNOWN packet" },
		{ "RTPFB FMT 2",
		  feedback(205, 2),
		  "unknown RTCP RTP feedback message type [packetType:2]",
		  "ignoring unsupported RTPFB UNKNOWN packet" },
	};

	for (const auto& c : cases)
	{
		std::string warnings, debug;
		Chain chain(ParseCapturing(Concat({ rr, c.packet, rr }), warnings, &debug));

		EXPECT_EQ(chain.Types(), (std::vector<Type>{ Type::RR, Type::RR })) << c.name;
		EXPECT_FALSE(Contains(warnings, "error parsing")) << c.name << ": " << warnings;

		if (c.warning)
		{
			EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;
		}
		else
		{
			EXPECT_EQ(warnings, "") << c.name;
		}

		if (c.debug)
		{
			EXPECT_TRUE(Contains(debug, c.debug)) << c.name << ": " << debug;
		}
	}
}

TEST_F(RtcpPacketTest, CaptureWithAnIjPacketKeepsThePacketsAfterIt)
{
	// RR, IJ, SDES with a CNAME, PLI.
	const Bytes datagram = HexTestHelpers::FromHex(
	  "80c90001a0e6ba7881c30001000004d281ca0009a0e6ba78011c757365723232363339313633343240686f73742d39"
	  "30306239306332000081ce0002a0e6ba785e000021");
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));

	ASSERT_EQ(chain.Types(), (std::vector<Type>{ Type::RR, Type::SDES, Type::PSFB }));

	auto* sdes = static_cast<RTC::RTCP::SdesPacket*>(chain.Packets()[1]);

	EXPECT_EQ(sdes->GetCount(), 1u);

	auto* pli = dynamic_cast<RTC::RTCP::FeedbackPsPliPacket*>(chain.Packets()[2]);

	ASSERT_NE(pli, nullptr);
	EXPECT_EQ(pli->GetMediaSsrc(), 0x5E000021u);
}

// RFC 3550 section 6.4.1: the padding at the end of a packet with P set is not part of its body.
TEST_F(RtcpPacketTest, PaddingIsStrippedBeforeTheBodyIsParsed)
{
	// A NACK of PID 0x183A with BLP 1, then four octets of padding.
	{
		const Bytes datagram = HexTestHelpers::FromHex("a1cd0004a0e6ba785e000021183a000100000004");
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));
		auto* nack = dynamic_cast<RTC::RTCP::FeedbackRtpNackPacket*>(chain.Get());

		ASSERT_NE(nack, nullptr) << warnings;
		ASSERT_EQ(nack->GetItemCount(), 1u);
		EXPECT_EQ((*nack->Begin())->GetPacketId(), 0x183Au);
		EXPECT_EQ((*nack->Begin())->GetLostPacketBitmask(), 0x0001u);
		EXPECT_EQ(nack->GetNext(), nullptr);
	}

	// A BYE of one SSRC without a reason, then four octets of padding.
	{
		const Bytes datagram = HexTestHelpers::FromHex("a1cb00025e00002102000004");
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));
		auto* bye = dynamic_cast<RTC::RTCP::ByePacket*>(chain.Get());

		ASSERT_NE(bye, nullptr) << warnings;
		EXPECT_EQ(bye->GetSsrcs(), std::vector<uint32_t>{ 0x5E000021u });
		EXPECT_EQ(bye->GetReason(), "");
	}

	// A REMB of 17640 bps for one SSRC, then four octets of padding.
	{
		const Bytes datagram = HexTestHelpers::FromHex("afce0006a0e6ba780000000052454d420108113a5e00002100000004");
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));
		auto* remb = dynamic_cast<RTC::RTCP::FeedbackPsRembPacket*>(chain.Get());

		ASSERT_NE(remb, nullptr) << warnings;
		EXPECT_EQ(remb->GetBitrate(), 17640u);
		EXPECT_EQ(remb->GetSsrcs(), std::vector<uint32_t>{ 0x5E000021u });
		EXPECT_EQ(remb->GetSize(), 24u);
	}

	// A padded packet in the middle of a compound: the packet after it is read.
	{
		const Bytes datagram = HexTestHelpers::FromHex("a1cd0004a0e6ba785e000021183a00010000000480c90001a0e6ba78");
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));

		EXPECT_EQ(chain.Types(), (std::vector<Type>{ Type::RTPFB, Type::RR })) << warnings;
	}
}

// A padded packet that is serialised again carries no padding and its P bit clear, with its
// length field matching what is written.
TEST_F(RtcpPacketTest, PaddedPacketsSerialiseWithoutTheirPadding)
{
	struct Case
	{
		const char* name;
		std::string datagram;
		std::string serialised;
	};

	const Case cases[] = {
		// Transport-wide feedback: base 1, one status (run of one small delta), delta 4; its
		// content ends on the 23rd byte and one octet of padding follows.
		{ "transport-wide feedback, odd content",
		  "afcd0005a0e6ba785e0000210001000100000000200104" "01",
		  "8fcd0005a0e6ba785e0000210001000100000000200104" "00" },
		{ "transport-wide feedback, four octets of padding",
		  "afcd0006a0e6ba785e0000210001000100000000200104" "00" "00000004",
		  "8fcd0005a0e6ba785e0000210001000100000000200104" "00" },
		{ "NACK", "a1cd0004a0e6ba785e000021183a000100000004", "81cd0003a0e6ba785e000021183a0001" },
		{ "BYE", "a1cb00025e00002102000004", "81cb00015e000021" },
		{ "REMB",
		  "afce0006a0e6ba780000000052454d420108113a5e00002100000004",
		  // The bitrate is written again with the smallest exponent.
		  "8fce0005a0e6ba780000000052454d42010044e85e000021" },
		{ "AFB other than REMB",
		  "afce0004a0e6ba7800000000616263dd00000004",
		  "8fce0003a0e6ba7800000000616263dd" },
		{ "AFB, odd content", "afce0003a0e6ba780000000061626303", "8fce0003a0e6ba780000000061000000" },
	};

	for (const auto& c : cases)
	{
		const Bytes datagram = HexTestHelpers::FromHex(c.datagram);
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));

		ASSERT_NE(chain.Get(), nullptr) << c.name << ": " << warnings;
		EXPECT_EQ(chain.Get()->GetNext(), nullptr) << c.name;
		EXPECT_EQ(HexTestHelpers::ToHex(SerializeToBytes(*chain.Get())), c.serialised) << c.name;
	}
}

TEST_F(RtcpPacketTest, WarningsAreGatedByTheRtcpTag)
{
	Settings::configuration.logTags.rtcp = false;

	std::string warnings;
	Chain chain(ParseCapturing({ 0x80, 210, 0x00, 0x01, 0, 0, 0, 1 }, warnings));

	EXPECT_EQ(chain.Get(), nullptr);
	EXPECT_EQ(warnings, "");
}

TEST_F(RtcpPacketTest, BadPacketEndsTheChainAfterTheGoodOnes)
{
	// A valid RR with no block, then each bad packet; the packets after a bad one are not read.
	const Bytes rr = { 0x80, 201, 0x00, 0x01, 0, 0, 0, 1 };

	const MalformedCase cases[] = {
		{ "version 1", { 0x41, 201, 0x00, 0x01, 0, 0, 0, 1 }, "data is not a RTCP packet" },
		{ "type 224", { 0x80, 224, 0x00, 0x01, 0, 0, 0, 1 }, "data is not a RTCP packet" },
		{ "stray byte", { 0x80 }, "data is not a RTCP packet" },
		{ "length past the end", { 0x80, 201, 0x00, 0x05, 0, 0, 0, 1 }, "packet length exceeds remaining data [len:16, packet len:24]" },
		{ "short RR", { 0x80, 201, 0x00, 0x00 }, "error parsing RR packet" },
		{ "bad padding", { 0xA0, 201, 0x00, 0x01, 0, 0, 0, 9 }, "invalid padding [packet len:8, padding:9]" },
	};

	for (const auto& c : cases)
	{
		std::string warnings;
		Chain chain(ParseCapturing(Concat({ rr, c.datagram, rr }), warnings));

		EXPECT_EQ(chain.Types(), std::vector<Type>{ Type::RR }) << c.name;
		EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;
	}
}

TEST_F(RtcpPacketTest, ParsesATypicalCompoundPacket)
{
	// SR (no blocks), SDES with one CNAME chunk, BYE.
	const Bytes datagram = {
		0x80, 200, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x76, 0x48, 0x00, 0x80, 0x00, 0x00, 0x00,
		0x00, 0x01, 0x5F, 0x90, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x12, 0x4F, 0x80,
		0x81, 202, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0x01, 0x04, 'a', 'b', 'c', 'd', 0x00, 0x00,
		0x81, 203, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44,
	};
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));

	EXPECT_EQ(chain.Types(), (std::vector<Type>{ Type::SR, Type::SDES, Type::BYE }));
	EXPECT_EQ(warnings, "");

	// Every packet serialises back to its own bytes.
	Bytes serialised;

	for (auto* packet : chain.Packets())
	{
		const Bytes bytes = SerializeToBytes(*packet);

		serialised.insert(serialised.end(), bytes.begin(), bytes.end());
	}

	EXPECT_EQ(serialised, datagram);
}

TEST_F(RtcpPacketTest, ClassParsersRefuseLessThanACommonHeader)
{
	const uint8_t bytes[3] = { 0x81, 200, 0x00 };

	for (size_t len = 0; len < sizeof(bytes); ++len)
	{
		EXPECT_EQ(RTC::RTCP::SenderReportPacket::Parse(bytes, len), nullptr) << len;
		EXPECT_EQ(RTC::RTCP::ReceiverReportPacket::Parse(bytes, len), nullptr) << len;
		EXPECT_EQ(RTC::RTCP::SdesPacket::Parse(bytes, len), nullptr) << len;
		EXPECT_EQ(RTC::RTCP::ByePacket::Parse(bytes, len), nullptr) << len;
		EXPECT_EQ(RTC::RTCP::ExtendedReportPacket::Parse(bytes, len), nullptr) << len;
	}
}
