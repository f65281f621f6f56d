/*
 * Drives RTCP feedback packets, both payload-specific and transport-layer, through parsing,
 * serialisation and dumping, and checks what is logged on the way. Most tests are tables: a
 * datagram is assembled by a shared helper, parsed under log capture into a chain of packets, and
 * the first packet is then cast to the class its type and format should have selected. The tables
 * separate three outcomes: a message that is understood, an unsupported one that is skipped so
 * that parsing goes on, and a malformed one that ends the datagram. Captured output is taken in
 * start and stop pairs around the call under test.
 */
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackItemsPacket.hpp"
#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "RTC/RTCP/FeedbackPsRpsi.hpp"
#include "RTC/RTCP/FeedbackPsVbcm.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "test/RTC/RTCP/FeedbackTestHelpers.hpp"
#include <gtest/gtest.h>

using namespace RtcpTest;
using namespace RTC::RTCP;

namespace
{
	class FeedbackPacketTest : public LogCapture
	{
	};

	struct RoundTripCase
	{
		const char* name;
		Bytes datagram;
		// Text that has to occur in the dump, which shows that the intended class was chosen for
		// the type and format.
		const char* dumpTag;
	};
} // namespace

// Parse what arrived, serialise what was parsed, parse that again: the same bytes each time.
TEST_F(FeedbackPacketTest, EveryMessageRoundTripsByteForByte)
{
	// The payloads are in the form the serialiser itself writes, or the byte comparison would
	// fail: padding bytes are zero, and bitrates use the smallest exponent. In the REMB case, 0x0B
	// 0xD0 0x90 is exponent 2 and mantissa 250000, that is 1000000 bps.
	const RoundTripCase cases[] = {
		{ "PLI", Feedback(Psfb, 1, {}), "<FeedbackPsPliPacket>" },
		{ "SLI", Feedback(Psfb, 2, { 0x00, 0x08, 0x00, 0x83, 0xFF, 0xFF, 0xFF, 0xFF }), "<SLI>" },
		{ "RPSI", Feedback(Psfb, 3, { 16, 0x60, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00 }), "<RPSI>" },
		{ "FIR",
		  Feedback(Psfb, 4, { 0x01, 0x02, 0x03, 0x04, 7, 0, 0, 0, 0x05, 0x06, 0x07, 0x08, 8, 0, 0, 0 }),
		  "<FIR>" },
		{ "TSTR", Feedback(Psfb, 5, { 0x01, 0x02, 0x03, 0x04, 5, 0, 0, 0x03 }), "<TSTR>" },
		{ "TSTN", Feedback(Psfb, 6, { 0x01, 0x02, 0x03, 0x04, 5, 0, 0, 0x1F }), "<TSTN>" },
		{ "VBCM",
		  Feedback(Psfb, 7, { 0x01, 0x02, 0x03, 0x04, 1, 0x60, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0 }),
		  "<VBCM>" },
		{ "PSLEI", Feedback(Psfb, 8, { 0x01, 0x02, 0x03, 0x04 }), "<PSLEI>" },
		{ "AFB", Feedback(Psfb, 15, { 'A', 'B', 'C', 'D', 1, 2, 3, 4 }), "<FeedbackPsAfbPacket>" },
		{ "REMB",
		  Feedback(
		    Psfb, 15, { 'R', 'E', 'M', 'B', 2, 0x0B, 0xD0, 0x90, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE }),
		  "<FeedbackPsRembPacket>" },
		{ "NACK", Feedback(Rtpfb, 1, { 0x00, 0x64, 0x00, 0x05, 0xFF, 0xFF, 0x80, 0x00 }), "<NACK>" },
		{ "TMMBR", Feedback(Rtpfb, 3, { 0x01, 0x02, 0x03, 0x04, 0x0F, 0xD0, 0x90, 0x28 }), "<TMMBR>" },
		{ "TMMBN", Feedback(Rtpfb, 4, { 0x01, 0x02, 0x03, 0x04, 0x03, 0xFF, 0xFF, 0xFF }), "<TMMBN>" },
		{ "SR_REQ", Feedback(Rtpfb, 5, {}), "<FeedbackRtpSrReqPacket>" },
		{ "TLLEI", Feedback(Rtpfb, 7, { 0x01, 0x00, 0x00, 0x03 }), "<TLLEI>" },
		{ "ECN",
		  Feedback(Rtpfb, 8, { 0, 0, 1, 0, 0, 0, 0, 9, 0, 0, 0, 8, 0, 7, 0, 6, 0, 5, 0, 4 }),
		  "<ECN>" },
		{ "TCC",
		  Feedback(Rtpfb, 15, { 0x03, 0xE8, 0x00, 0x03, 0x00, 0x00, 0x0F, 0x00, 0x20, 0x03, 160, 4, 4, 0, 0, 0 }),
		  "<FeedbackRtpTransportPacket>" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));
		auto packets = chain.Packets();

		// One datagram must give one packet; on failure the captured warnings tell why.
		ASSERT_EQ(packets.size(), 1u) << warnings;
		EXPECT_EQ(warnings, "");
		EXPECT_EQ(packets[0]->GetSize(), c.datagram.size());

		const Bytes serialized = SerializeToBytes(*packets[0]);

		EXPECT_EQ(serialized, c.datagram);

		// Receives the warnings of the second parse, so that those of the first stay untouched.
		std::string again;
		Chain reparsed(ParseCapturing(serialized, again));

		ASSERT_EQ(reparsed.Packets().size(), 1u) << again;
		EXPECT_EQ(SerializeToBytes(*reparsed.Get()), c.datagram);

		// Dump() writes through the captured output, so capture has to start before the call;
		// StopCapture() then fills in the debug text.
		StartCapture();
		packets[0]->Dump();
		std::string dump;
		StopCapture(&dump);

		EXPECT_TRUE(Contains(dump, c.dumpTag)) << dump;
		// Format 15 of RTPFB is the TCC message, which is exempt from this check. 287454020 is
		// 0x11223344.
		if (packets[0]->GetCount() != 15u || packets[0]->GetType() != Type::RTPFB)
		{
			EXPECT_TRUE(Contains(dump, "sender ssrc: 287454020")) << dump;
		}
	}
}

// A feedback packet whose content does not parse stops the whole datagram, unlike an unsupported
// one, which is stepped over.
TEST_F(FeedbackPacketTest, MalformedFeedbackEndsTheDatagram)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		// Fragments that must all occur in the warnings: the label of the parser, its complaint,
		// and the message about the packet that failed.
		std::vector<const char*> warnings;
	};

	const Bytes pli = Feedback(Psfb, 1, {});

	// The limits at work: a feedback packet has 12 bytes before its payload, so 8 are too few. A
	// REMB with 2 SSRCs needs 20 + 2 x 4 = 28 bytes, not 24. Mantissa 2 with exponent 63 is 2^64,
	// one more than 64 bits can hold. A VBCM length of 9 exceeds the 8 bytes left after the item's
	// 8-byte head. The length 65535 guards the arithmetic: 8 + 65535 would be 7 in 16 bits and
	// could pass for a fit.
	const Case cases[] = {
		{ "PSFB of 8 bytes",
		  Bytes{ 0x81, Psfb, 0x00, 0x01, 0, 0, 0, 1 },
		  { "RTC::RTCP::Feedback::", "not enough space for feedback packet, discarded",
		    "error parsing PSFB PLI packet" } },
		{ "RTPFB of 8 bytes",
		  Bytes{ 0x81, Rtpfb, 0x00, 0x01, 0, 0, 0, 1 },
		  { "not enough space for feedback packet, discarded", "error parsing RTPFB NACK packet" } },
		{ "REMB of 16 bytes", Feedback(Psfb, 15, { 'R', 'E', 'M', 'B' }),
		  { "RTC::RTCP::FeedbackPsRemb::", "not enough space for feedback packet, discarded",
		    "error parsing PSFB AFB packet" } },
		{ "REMB with a wrong SSRC count", Feedback(Psfb, 15, { 'R', 'E', 'M', 'B', 2, 0, 0, 1, 0, 0, 0, 1 }),
		  { "invalid payload size (24 bytes) for the given number of ssrcs (2)" } },
		{ "REMB bitrate beyond 64 bits", Feedback(Psfb, 15, { 'R', 'E', 'M', 'B', 0, 0xFC, 0x00, 0x02 }),
		  { "invalid REMB bitrate value: 2 *2^63" } },
		{ "TCC of 16 bytes", Feedback(Rtpfb, 15, { 0, 0, 0, 0 }),
		  { "RTC::RTCP::FeedbackRtpTransport::", "not enough space for feedback packet, discarded",
		    "error parsing RTPFB TCC packet" } },
		{ "VBCM string past the packet",
		  Feedback(Psfb, 7, { 0x01, 0x02, 0x03, 0x04, 1, 0x60, 0x00, 0x09, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' }),
		  { "VBCM item length exceeds the packet, discarded [length:9, available:8]",
		    "error parsing PSFB VBCM packet" } },
		{ "VBCM of maximum length in a short packet",
		  Feedback(Psfb, 7, { 0x01, 0x02, 0x03, 0x04, 1, 0x60, 0xFF, 0xFF }),
		  { "VBCM item length exceeds the packet, discarded [length:65535, available:0]" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A PLI before the bad packet is kept; a PLI after it is not looked at.
		const Bytes datagram = Concat({ pli, c.datagram, pli });
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));

		// The count proves that parsing stopped: had it gone on, the trailing PLI would make it
		// two.
		ASSERT_EQ(chain.Packets().size(), 1u) << warnings;
		EXPECT_NE(dynamic_cast<FeedbackPsPliPacket*>(chain.Get()), nullptr);

		for (const auto* warning : c.warnings)
		{
			EXPECT_TRUE(Contains(warnings, warning)) << warnings;
		}
	}
}

// The message comes first and the PLI second, so finding the PLI proves that the unsupported
// packet was skipped by its length and not treated as an error.
TEST_F(FeedbackPacketTest, UnsupportedMessageTypesAreSkippedWithoutAWarning)
{
	const struct
	{
		uint8_t packetType;
		uint8_t fmt;
		const char* line;
	} cases[] = {
		{ Psfb, 9, "ignoring unsupported PSFB ROI packet" },  { Psfb, 31, "ignoring unsupported PSFB EXT packet" },
		{ Rtpfb, 6, "ignoring unsupported RTPFB RAMS packet" }, { Rtpfb, 9, "ignoring unsupported RTPFB PS packet" },
		{ Rtpfb, 31, "ignoring unsupported RTPFB EXT packet" },
	};
	const Bytes pli = Feedback(Psfb, 1, {});

	for (const auto& c : cases)
	{
		const Bytes datagram = Concat({ Feedback(c.packetType, c.fmt, { 0, 0, 0, 0 }), pli });
		std::string warnings, debug;
		Chain chain(ParseCapturing(datagram, warnings, &debug));

		ASSERT_EQ(chain.Packets().size(), 1u) << c.line;
		EXPECT_NE(dynamic_cast<FeedbackPsPliPacket*>(chain.Get()), nullptr) << c.line;
		EXPECT_EQ(warnings, "") << c.line;
		// Compared for equality, so one debug line is the entire output for both packets.
		EXPECT_EQ(debug, std::string("RTC::RTCP::Packet::RTC::RTCP::Packet::Parse() | ") + c.line + "\n");
	}
}

TEST_F(FeedbackPacketTest, MessageTypeNames)
{
	EXPECT_STREQ(FeedbackPsPacket::MessageType2String(FeedbackPs::MessageType::PSLEI), "PSLEI");
	EXPECT_STREQ(FeedbackPsPacket::MessageType2String(FeedbackPs::MessageType::AFB), "AFB");
	// A value without a name in the enumeration must still give a printable string, since the
	// number comes from the five format bits of a received packet.
	EXPECT_STREQ(FeedbackPsPacket::MessageType2String(static_cast<FeedbackPs::MessageType>(10)), "UNKNOWN");
	EXPECT_STREQ(FeedbackRtpPacket::MessageType2String(FeedbackRtp::MessageType::SR_REQ), "SR_REQ");
	EXPECT_STREQ(FeedbackRtpPacket::MessageType2String(FeedbackRtp::MessageType::TCC), "TCC");
	EXPECT_STREQ(FeedbackRtpPacket::MessageType2String(static_cast<FeedbackRtp::MessageType>(2)), "UNKNOWN");
}

// A PLI has no payload of its own. The four extra bytes are accepted on parsing but not kept: 16
// bytes come in, 12 go out, and the length field goes from 3 to 2.
TEST_F(FeedbackPacketTest, PliIgnoresTrailingBytesAndIsBuiltWithItsSsrcs)
{
	const Bytes datagram = Feedback(Psfb, 1, { 1, 2, 3, 4 });
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));
	auto* pli = dynamic_cast<FeedbackPsPliPacket*>(chain.Get());

	ASSERT_NE(pli, nullptr);
	EXPECT_EQ(pli->GetSenderSsrc(), SenderSsrc);
	EXPECT_EQ(pli->GetMediaSsrc(), MediaSsrc);
	EXPECT_EQ(SerializeToBytes(*pli), Feedback(Psfb, 1, {}));

	FeedbackPsPliPacket built(SenderSsrc, MediaSsrc);

	EXPECT_EQ(SerializeToBytes(built), Feedback(Psfb, 1, {}));
}

TEST_F(FeedbackPacketTest, BuiltFirPacket)
{
	FeedbackPsItemsPacket<FeedbackPsFirItem> fir(SenderSsrc, 0);

	// The item is handed over to the packet and not deleted here.
	fir.AddItem(new FeedbackPsFirItem(0xAABBCCDD, 9));

	const Bytes bytes = SerializeToBytes(fir);

	// 12 bytes of header and SSRCs plus one FIR item of 8; the length field checked below is 20 /
	// 4 - 1 = 4.
	EXPECT_EQ(bytes.size(), 20u);
	EXPECT_EQ(bytes, Feedback(Psfb, 4, { 0xAA, 0xBB, 0xCC, 0xDD, 9, 0, 0, 0 }, 4, SenderSsrc, 0));
	// The low five bits of the first byte carry the format, here 4 for FIR.
	EXPECT_EQ(bytes[0] & 0x1F, 4);
	EXPECT_EQ(bytes[1], 206);
	EXPECT_EQ(bytes[3], 4);
}

TEST_F(FeedbackPacketTest, FeedbackOfTwelveBytesHoldsNoItems)
{
	// FIR, SLI, RPSI and VBCM in turn. An empty item list is valid, so a packet with nothing after
	// its SSRCs is returned and not rejected.
	for (const uint8_t fmt : { 4, 2, 3, 7 })
	{
		const Bytes datagram = Feedback(Psfb, fmt, {});
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));

		// Converted to int because a uint8_t would be streamed as a character.
		ASSERT_NE(chain.Get(), nullptr) << int{ fmt };
		EXPECT_EQ(chain.Get()->GetSize(), 12u);
	}

	const Bytes nackDatagram = Feedback(Rtpfb, 1, {});
	std::string warnings;
	Chain chain(ParseCapturing(nackDatagram, warnings));
	auto* nack = dynamic_cast<FeedbackRtpNackPacket*>(chain.Get());

	ASSERT_NE(nack, nullptr);
	EXPECT_EQ(nack->GetItemCount(), 0u);
}

// An RPSI item starts with its padding in bits, then the payload type, then the bit string with
// the padding. The padding must be whole bytes and fit in the 6 bytes that follow: 16 and 48 do,
// 12 is not a multiple of 8, 56 is 7 bytes, and 60 breaks both rules and logs both messages.
TEST_F(FeedbackPacketTest, RpsiItemsWithInvalidPaddingEndTheList)
{
	struct Case
	{
		uint8_t paddingBits;
		bool correct;
		std::vector<const char*> lines;
	};

	const Case cases[] = {
		{ 16, true, {} },
		{ 48, true, {} },
		{ 12, false, { "invalid Rpsi packet with fractional padding bytes value" } },
		{ 56, false, { "invalid Rpsi packet with too many padding bytes" } },
		{ 60,
		  false,
		  { "invalid Rpsi packet with fractional padding bytes value",
		    "invalid Rpsi packet with too many padding bytes" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(int{ c.paddingBits });

		// A good first item, then the item under test, then another good one.
		const Bytes datagram = Feedback(
		  Psfb,
		  3,
		  { 0, 96, 1, 2, 3, 4, 5, 6, c.paddingBits, 96, 1, 2, 3, 4, 5, 6, 8, 96, 1, 2, 3, 4, 5, 6 });
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));
		auto* rpsi = dynamic_cast<FeedbackPsItemsPacket<FeedbackPsRpsiItem>*>(chain.Get());

		ASSERT_NE(rpsi, nullptr);
		// A bad item ends the list: the good one before it is kept, and the good one after it is
		// lost although it would parse.
		ASSERT_EQ(rpsi->GetItemCount(), c.correct ? 3u : 1u);

		if (c.correct)
		{
			// The length leaves out the padding: 16 bits give 6 - 2 = 4 bytes, 48 bits give 0.
			EXPECT_EQ((*(rpsi->Begin() + 1))->GetLength(), 6u - c.paddingBits / 8u);
		}

		for (const auto* line : c.lines)
		{
			EXPECT_TRUE(Contains(warnings, std::string("RTC::RTCP::FeedbackPsRpsi::") )) << warnings;
			EXPECT_TRUE(Contains(warnings, line)) << warnings;
		}

		if (c.lines.empty())
		{
			EXPECT_EQ(warnings, "");
		}
	}
}

TEST_F(FeedbackPacketTest, VbcmItemsArePaddedToFourBytes)
{
	// Two items: octet strings of 5 and 0 bytes.
	const Bytes datagram = Feedback(
	  Psfb,
	  7,
	  { 0, 0, 0, 1, 1, 0x61, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 0, 0, 2, 2, 0x62, 0x00, 0x00 });
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));
	auto* vbcm = dynamic_cast<FeedbackPsItemsPacket<FeedbackPsVbcmItem>*>(chain.Get());

	ASSERT_NE(vbcm, nullptr) << warnings;
	ASSERT_EQ(vbcm->GetItemCount(), 2u);

	auto* first = *vbcm->Begin();

	// 8 bytes of head and 5 of string make 13, rounded up to 16; the length reported further down
	// stays 5.
	EXPECT_EQ(first->GetSize(), 16u);
	EXPECT_EQ(first->GetSsrc(), 1u);
	EXPECT_EQ(first->GetPayloadType(), 0x61);
	EXPECT_EQ(first->GetLength(), 5u);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->GetValue()), 5), "abcde");
	// An empty string needs no padding, so the item is its head alone.
	EXPECT_EQ((*(vbcm->Begin() + 1))->GetSize(), 8u);

	// Non-zero bytes in the padding are written as zero.
	Bytes dirty = datagram;

	// 12 bytes precede the first item, and its string ends at item offset 12, so offset 13 is the
	// first of three padding bytes.
	dirty[12 + 13] = 0xEE;

	Chain dirtyChain(ParseCapturing(dirty, warnings));

	ASSERT_NE(dirtyChain.Get(), nullptr);
	EXPECT_EQ(SerializeToBytes(*dirtyChain.Get()), datagram);
}

// An item's own storage: serialising it without a buffer keeps its wire bytes valid.
TEST_F(FeedbackPacketTest, ItemsSerialisedIntoTheirOwnStorageOutliveTheDatagram)
{
	// On the heap, so that the bytes can be released while the chain and its item live on.
	auto* datagram = new Bytes(Feedback(Psfb, 7, { 0, 0, 0, 1, 1, 0x61, 0x00, 0x02, 'x', 'y', 0, 0 }));
	std::string warnings;
	Chain chain(ParseCapturing(*datagram, warnings));
	auto* vbcm = dynamic_cast<FeedbackPsItemsPacket<FeedbackPsVbcmItem>*>(chain.Get());

	ASSERT_NE(vbcm, nullptr);

	auto* item = *vbcm->Begin();

	// Without a buffer the item copies its bytes into storage of its own. This has to come before
	// the delete, as a parsed item otherwise still refers to the datagram.
	item->Serialize();

	// A copy of the item's bytes, taken while the datagram still exists.
	const Bytes expected(datagram->begin() + 12, datagram->end());

	delete datagram;

	Bytes out(item->GetSize());

	EXPECT_EQ(item->Serialize(out.data()), 12u);
	EXPECT_EQ(out, expected);
}

// The two parsers are called directly with the same 8 bytes. The size check fails in both, and the
// label in the log follows the class that was called, not the packet type in the bytes: the NACK
// parser logs as FeedbackRtp even for a PSFB header.
TEST_F(FeedbackPacketTest, ItemsPacketsLogUnderTheLabelOfTheirKind)
{
	const Bytes shortPacket{ 0x84, Psfb, 0x00, 0x01, 0, 0, 0, 1 };

	StartCapture();
	auto* fir = FeedbackPsItemsPacket<FeedbackPsFirItem>::Parse(shortPacket.data(), shortPacket.size());
	auto* nack = FeedbackRtpNackPacket::Parse(shortPacket.data(), shortPacket.size());
	const std::string warnings = StopCapture();

	EXPECT_EQ(fir, nullptr);
	EXPECT_EQ(nack, nullptr);
	EXPECT_TRUE(Contains(warnings, "RTC::RTCP::FeedbackPs::")) << warnings;
	EXPECT_TRUE(Contains(warnings, "RTC::RTCP::FeedbackRtp::")) << warnings;
	EXPECT_TRUE(Contains(warnings, "not enough space for feedback packet, discarded")) << warnings;
}

TEST_F(FeedbackPacketTest, DumpLines)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		// Matched as substrings, with the spaces and line ends that fix the layout. A leading
		// newline pins the indentation, since two spaces alone would also match a line indented by
		// four.
		std::vector<const char*> lines;
	};

	// The TCC case worked through: base sequence number 1000, 3 packets, reference time 15 x 64 =
	// 960 ms. The chunk 0x2003 is a run of 3 small deltas, in units of 0.25 ms: 160 is 40 ms and
	// each 4 is 1 ms. Packet 1000 thus arrives at 960 + 40 = 1000 ms and packet 1002 at 1002 ms,
	// as the last line says.
	const Case cases[] = {
		{ "FIR",
		  Feedback(Psfb, 4, { 0, 0, 0, 5, 7, 0, 0, 0 }),
		  { "<FIR>\n", "    sender ssrc: 287454020\n", "    media ssrc: 1432778632\n", "    size: 20\n",
		    "  <FeedbackPsFirItem>\n", "    ssrc: 5\n", "    sequence number: 7\n", "</FIR>\n" } },
		{ "REMB",
		  Feedback(Psfb, 15, { 'R', 'E', 'M', 'B', 1, 0x0B, 0xD0, 0x90, 0, 0, 0, 9 }),
		  { "<FeedbackPsRembPacket>\n", "\n  sender ssrc: 287454020\n", "  bitrate (bps): 1000000\n",
		    "  ssrc: 9\n", "</FeedbackPsRembPacket>\n" } },
		{ "TMMBN",
		  Feedback(Rtpfb, 4, { 0, 0, 0, 5, 0x0F, 0xD0, 0x90, 0x28 }),
		  { "<TMMBN>\n", "  <FeedbackRtpTmmbItem>\n", "    bitrate: 1000000\n", "    overhead: 40\n" } },
		{ "TLLEI", Feedback(Rtpfb, 7, { 0, 9, 0, 5 }), { "    pid: 9\n", "    bpl: 5\n" } },
		{ "VBCM",
		  Feedback(Psfb, 7, { 0, 0, 0, 5, 3, 0x61, 0, 0 }),
		  { "  <FeedbackPsVbcmItem>\n", "    payload type: 97\n", "    length: 0\n" } },
		{ "TCC run",
		  Feedback(Rtpfb, 15, { 0x03, 0xE8, 0x00, 0x03, 0x00, 0x00, 0x0F, 0x00, 0x20, 0x03, 160, 4, 4, 0, 0, 0 }),
		  { "  <RunLengthChunk>\n", "    status: SD\n", "    count: 3\n", "  <Deltas>\n", "    40 ms\n",
		    "    1 ms\n", "    seq:1002, received:yes, receivedAtMs:1002\n" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		ASSERT_NE(chain.Get(), nullptr) << warnings;

		StartCapture();
		chain.Get()->Dump();
		std::string dump;
		StopCapture(&dump);

		for (const auto* line : c.lines)
		{
			EXPECT_TRUE(Contains(dump, line)) << "missing \"" << line << "\" in\n" << dump;
		}
	}
}
