#include "RTC/RTCP/ByePacket.hpp"
#include "RTC/RTCP/ExtendedReportPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "RTC/RTCP/SdesPacket.hpp"
#include "RTC/RTCP/SenderReportPacket.hpp"
#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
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
		{ "APP", { 0x80, 204, 0x00, 0x01, 0, 0, 0, 1 }, "error parsing APP packet" },
		{ "unknown type", { 0x80, 210, 0x00, 0x01, 0, 0, 0, 1 }, "unknown RTCP packet type [packetType:210]" },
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

TEST_F(RtcpPacketTest, UnknownTypeAlsoNamesUnknownInTheErrorLine)
{
	std::string warnings;
	Chain chain(ParseCapturing({ 0x80, 210, 0x00, 0x01, 0, 0, 0, 1 }, warnings));

	EXPECT_EQ(
	  warnings,
	  "RTC::RTCP::Packet::RTC::RTCP::Packet::Parse() | unknown RTCP packet type [packetType:210]\n"
	  "RTC::RTCP::Packet::RTC::RTCP::Packet::Parse() | error parsing UNKNOWN packet\n");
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
		{ "APP", { 0x80, 204, 0x00, 0x01, 0, 0, 0, 1 }, "error parsing APP packet" },
		{ "short RR", { 0x80, 201, 0x00, 0x00 }, "error parsing RR packet" },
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
