/*
 * Feeds hand-built RTCP XR datagrams to the packet parser and compares the resulting block
 * objects, log text and re-serialised bytes with what is expected. Two small builders assemble the
 * wire bytes and fill in the length fields, so a test states just its blocks, and the fixture's
 * parse helper returns the typed packet together with the captured warnings and debug text. A
 * packet built with setters takes the opposite path and must yield the same bytes. Parsed objects
 * can refer to the received bytes, so the byte vector is declared before the chain and outlives
 * it.
 */
#include "RTC/RTCP/ExtendedReportPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
#include "test/core/Utils/HexTestHelpers.hpp"
#include <gtest/gtest.h>

using namespace RtcpTest;
using namespace RTC::RTCP;

namespace
{
	// The length counts 32-bit words after this four-byte header, high byte first: an RRT block
	// has 2 (8 bytes of timestamp), a DLRR block has 3 per sub-block.
	Bytes BlockHeader(uint8_t type, uint16_t lengthWords)
	{
		return { type, 0, static_cast<uint8_t>(lengthWords >> 8), static_cast<uint8_t>(lengthWords) };
	}

	// An XR packet of the SSRC 0x0A0B0C0D around `blocks`.
	Bytes Xr(const Bytes& blocks)
	{
		// The RTCP length is the packet size in words minus one: two sub-blocks make 28 bytes of
		// blocks, so (8 + 28) / 4 - 1 = 8. The size of `blocks` has to be a multiple of four, as
		// the division drops a remainder.
		const auto lengthField = static_cast<uint16_t>((8 + blocks.size()) / 4 - 1);

		// 0x80 is version 2 with zero in the five count bits; 207 is the XR packet type.
		return Concat({ { 0x80, 207, static_cast<uint8_t>(lengthField >> 8), static_cast<uint8_t>(lengthField) },
		                Word(0x0A0B0C0D),
		                blocks });
	}

	const Bytes Rrt       = Concat({ BlockHeader(4, 2), Word(3900000000u), Word(0x40000000u) });
	const Bytes SubBlock1 = Concat({ Word(0x11111111), Word(0x22222222), Word(0x33333333) });
	const Bytes SubBlock2 = Concat({ Word(0x44444444), Word(0x55555555), Word(0x66666666) });

	class ExtendedReportPacketTest : public LogCapture
	{
	protected:
		// Returns null when parsing fails and leaves it to the caller to assert on that. The
		// static_cast at the end does no check of its own, so the type is compared first.
		ExtendedReportPacket* ParseXr(const Bytes& datagram, std::string& warnings, std::string& debug)
		{
			auto* packet = ParseCapturing(datagram, warnings, &debug);

			if (!packet)
			{
				return nullptr;
			}

			EXPECT_EQ(packet->GetType(), Type::XR);
			EXPECT_EQ(packet->GetNext(), nullptr);

			return static_cast<ExtendedReportPacket*>(packet);
		}
	};
} // namespace

TEST_F(ExtendedReportPacketTest, DlrrWithTwoSubBlocksRoundTrips)
{
	const Bytes datagram = Xr(Concat({ BlockHeader(5, 6), SubBlock1, SubBlock2 }));
	std::string warnings, debug;
	Chain chain(ParseXr(datagram, warnings, debug));

	ASSERT_NE(chain.Get(), nullptr);
	// 8 bytes of packet header and SSRC, 4 of block header and 2 x 12 of sub-blocks.
	EXPECT_EQ(datagram.size(), 36u);
	EXPECT_EQ(warnings, "");

	auto* packet = static_cast<ExtendedReportPacket*>(chain.Get());

	EXPECT_EQ(packet->GetSsrc(), 0x0A0B0C0Du);
	EXPECT_EQ(packet->GetCount(), 0u);
	ASSERT_EQ(packet->GetReports().size(), 1u);
	ASSERT_EQ(packet->GetReports()[0]->GetType(), ExtendedReportBlock::Type::DLRR);

	auto* dlrr = static_cast<DelaySinceLastRr*>(packet->GetReports()[0]);

	// The block's size includes its own header: 4 + 2 x 12 = 28, while its length field says 6
	// words.
	EXPECT_EQ(dlrr->GetSize(), 28u);
	ASSERT_EQ(dlrr->GetSsrcInfos().size(), 2u);
	EXPECT_EQ(dlrr->GetSsrcInfos()[0]->GetSsrc(), 0x11111111u);
	EXPECT_EQ(dlrr->GetSsrcInfos()[0]->GetLastReceiverReport(), 0x22222222u);
	EXPECT_EQ(dlrr->GetSsrcInfos()[0]->GetDelaySinceLastReceiverReport(), 0x33333333u);
	EXPECT_EQ(dlrr->GetSsrcInfos()[1]->GetSsrc(), 0x44444444u);
	EXPECT_EQ(SerializeToBytes(*packet), datagram);
}

TEST_F(ExtendedReportPacketTest, RrtAndDlrrRoundTrip)
{
	const Bytes datagram = Xr(Concat({ Rrt, BlockHeader(5, 3), SubBlock1 }));
	std::string warnings, debug;
	Chain chain(ParseXr(datagram, warnings, debug));

	ASSERT_NE(chain.Get(), nullptr);

	auto* packet = static_cast<ExtendedReportPacket*>(chain.Get());

	ASSERT_EQ(packet->GetReports().size(), 2u);
	EXPECT_EQ(packet->GetSize(), 36u);

	// Blocks are kept in wire order, so index 0 is the RRT.
	auto* rrt = static_cast<ReceiverReferenceTime*>(packet->GetReports()[0]);

	EXPECT_EQ(rrt->GetNtpSec(), 3900000000u);
	EXPECT_EQ(rrt->GetNtpFrac(), 0x40000000u);
	EXPECT_EQ(SerializeToBytes(*packet), datagram);
}

// The blocks are allocated here and handed to the packet, and the test deletes neither of them.
// The sub-block is handed to the DLRR block in the same way, until it is taken out again.
TEST_F(ExtendedReportPacketTest, BuiltPacket)
{
	ExtendedReportPacket packet;
	auto* rrt  = new ReceiverReferenceTime();
	auto* dlrr = new DelaySinceLastRr();
	auto* info = new DelaySinceLastRr::SsrcInfo();

	packet.SetSsrc(0x0A0B0C0D);
	rrt->SetNtpSec(3900000000u);
	rrt->SetNtpFrac(0x40000000u);
	info->SetSsrc(0x11111111);
	info->SetLastReceiverReport(0x22222222);
	info->SetDelaySinceLastReceiverReport(0x33333333);
	dlrr->AddSsrcInfo(info);
	packet.AddReport(rrt);
	packet.AddReport(dlrr);

	EXPECT_EQ(SerializeToBytes(packet), Xr(Concat({ Rrt, BlockHeader(5, 3), SubBlock1 })));

	// Removal gives the sub-block back to the caller, hence the delete at the end of the test. On
	// an empty list the call returns null.
	EXPECT_EQ(dlrr->RemoveLastSsrcInfo(), info);
	EXPECT_EQ(dlrr->RemoveLastSsrcInfo(), nullptr);
	EXPECT_EQ(dlrr->GetSize(), 4u);
	// The packet still refers to `dlrr`, so the removal shows in the next serialisation: the block
	// is a bare header with length 0 and the packet's length field shrinks with it.
	EXPECT_EQ(SerializeToBytes(packet), Xr(Concat({ Rrt, BlockHeader(5, 0) })));

	delete info;
}

TEST_F(ExtendedReportPacketTest, MalformedBlocks)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		// Types expected in wire order; an unknown block leaves no entry here.
		std::vector<ExtendedReportBlock::Type> blocks;
		std::vector<size_t> subBlocks; // per DLRR block
		// Null means that no warning at all may be logged.
		const char* warning;
		// Null means that the debug text is not compared.
		const char* debug;
	};

	using BT = ExtendedReportBlock::Type;

	// A bad block costs at most itself and what follows; the packet is still returned. An
	// announced length of 6 words with 16 bytes left gives one sub-block and a warning for the 4
	// spare bytes, whereas exactly 12 bytes left give one sub-block silently. A length of 16384
	// words is 65536 bytes, which is 0 in 16 bits. An RRT needs 12 bytes, so 8 are too few.
	const Case cases[] = {
		{ "no block", Xr({}), {}, {}, nullptr, nullptr },
		{ "unknown block is skipped by its block length",
		  Xr(Concat({ BlockHeader(7, 1), Word(0), Rrt })),
		  { BT::RRT },
		  {},
		  nullptr,
		  "unknown RTCP XR block type [blockType:7]" },
		{ "RRT after an empty unknown block",
		  Xr(Concat({ Rrt, BlockHeader(1, 0), Rrt })),
		  { BT::RRT, BT::RRT },
		  {},
		  nullptr,
		  "unknown RTCP XR block type [blockType:1]" },
		// An unknown block of two words, then a DLRR with one sub-block.
		{ "DLRR after an unknown block",
		  HexTestHelpers::FromHex("80cf0008a0e6ba782a0000021111111111111111050000035e0000210000000100000002"),
		  { BT::DLRR },
		  { 1 },
		  nullptr,
		  "unknown RTCP XR block type [blockType:42]" },
		{ "unknown block longer than the packet",
		  Xr(Concat({ Rrt, BlockHeader(9, 2), Word(0) })),
		  { BT::RRT },
		  {},
		  "not enough space for a extended report block, report discarded",
		  "unknown RTCP XR block type [blockType:9]" },
		{ "DLRR announces two sub-blocks, one fits",
		  Xr(Concat({ BlockHeader(5, 6), SubBlock1, Word(0) })),
		  { BT::DLRR },
		  { 1 },
		  "not enough space for a extended DSLR sub-block, sub-block discarded",
		  nullptr },
		{ "DLRR announces two sub-blocks, the packet ends after one",
		  Xr(Concat({ BlockHeader(5, 6), SubBlock1 })),
		  { BT::DLRR },
		  { 1 },
		  nullptr,
		  nullptr },
		{ "DLRR with block length 0", Xr(BlockHeader(5, 0)), { BT::DLRR }, { 0 }, nullptr, nullptr },
		// The sub-block's bytes are then read as a block of type 0x11 whose length runs past
		// the packet.
		{ "DLRR block length wraps in 16 bits",
		  Xr(Concat({ BlockHeader(5, 16384), SubBlock1 })),
		  { BT::DLRR },
		  { 0 },
		  "not enough space for a extended report block, report discarded",
		  "unknown RTCP XR block type [blockType:17]" },
		{ "RRT with 8 bytes left",
		  Xr(Concat({ BlockHeader(5, 0), BlockHeader(4, 2), Word(1) })),
		  { BT::DLRR },
		  { 0 },
		  "not enough space for a extended RRT block, block discarded",
		  nullptr },
	};

	for (const auto& c : cases)
	{
		std::string warnings, debug;
		Chain chain(ParseXr(c.datagram, warnings, debug));

		ASSERT_NE(chain.Get(), nullptr) << c.name;

		auto* packet = static_cast<ExtendedReportPacket*>(chain.Get());

		ASSERT_EQ(packet->GetReports().size(), c.blocks.size()) << c.name;

		// Counts DLRR blocks alone, since `subBlocks` has no entry for an RRT.
		size_t dlrrIndex = 0;

		for (size_t i = 0; i < c.blocks.size(); ++i)
		{
			ASSERT_EQ(packet->GetReports()[i]->GetType(), c.blocks[i]) << c.name;

			if (c.blocks[i] == BT::DLRR)
			{
				auto* dlrr = static_cast<DelaySinceLastRr*>(packet->GetReports()[i]);

				EXPECT_EQ(dlrr->GetSsrcInfos().size(), c.subBlocks[dlrrIndex++]) << c.name;
			}
		}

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
			EXPECT_TRUE(Contains(debug, "RTC::RTCP::XR::RTC::RTCP::ExtendedReportPacket::Parse() | ")) << debug;
		}
	}
}

TEST_F(ExtendedReportPacketTest, ShorterThanEightBytesFails)
{
	std::string warnings;
	// The length field 0 stands for 4 bytes, so the header agrees with the datagram and the
	// missing SSRC is what makes parsing fail.
	Chain chain(ParseCapturing({ 0x80, 207, 0, 0 }, warnings));

	EXPECT_EQ(chain.Get(), nullptr);
	EXPECT_TRUE(Contains(warnings, "not enough space for a extended report packet, packet discarded")) << warnings;
	EXPECT_TRUE(Contains(warnings, "error parsing XR packet")) << warnings;
}

TEST_F(ExtendedReportPacketTest, ParsedSubBlockSsrcIsRewrittenInPlace)
{
	// Not const, because the setter below writes into these bytes.
	Bytes datagram = Xr(Concat({ BlockHeader(5, 3), SubBlock1 }));
	Chain chain(Packet::Parse(datagram.data(), datagram.size()));

	ASSERT_NE(chain.Get(), nullptr);

	auto* dlrr = static_cast<DelaySinceLastRr*>(static_cast<ExtendedReportPacket*>(chain.Get())->GetReports()[0]);

	dlrr->GetSsrcInfos()[0]->SetSsrc(0xDEADBEEF);

	// Offset 12 is the first sub-block's SSRC: 8 bytes of packet header and SSRC, then 4 of block
	// header.
	EXPECT_EQ(Utils::Byte::Get4Bytes(datagram.data(), 12), 0xDEADBEEFu);
}

TEST_F(ExtendedReportPacketTest, DumpPrintsTheTree)
{
	const Bytes datagram = Xr(Concat({ Rrt, BlockHeader(5, 3), SubBlock1 }));
	Chain chain(Packet::Parse(datagram.data(), datagram.size()));

	ASSERT_NE(chain.Get(), nullptr);

	testing::internal::CaptureStdout();
	chain.Get()->Dump();
	const std::string out = testing::internal::GetCapturedStdout();

	// The whole text is compared, so indentation and order count too. Numbers are decimal:
	// 0x0A0B0C0D prints as 168496141 and 0x40000000 as 1073741824.
	EXPECT_EQ(
	  out,
	  "<ExtendedReportPacket>\n"
	  "  ssrc: 168496141\n"
	  "  <ReceiverReferenceTime>\n"
	  "    block type: 4\n"
	  "    reserved: 0\n"
	  "    length: 2\n"
	  "    ntp sec: 3900000000\n"
	  "    ntp frac: 1073741824\n"
	  "  </ReceiverReferenceTime>\n"
	  "  <DelaySinceLastRr>\n"
	  "    block type: 5\n"
	  "    reserved: 0\n"
	  "    length: 3\n"
	  "    <SsrcInfo>\n"
	  "      ssrc: 286331153\n"
	  "      lrr: 572662306\n"
	  "      dlrr: 858993459\n"
	  "    </SsrcInfo>\n"
	  "  </DelaySinceLastRr>\n"
	  "</ExtendedReportPacket>\n");
}
