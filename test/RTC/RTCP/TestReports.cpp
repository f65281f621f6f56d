/*
 * Takes RTCP receiver and sender reports in both directions: wire bytes are parsed into a chain,
 * read through getters and serialised again, and packets built in code are serialised and compared
 * or parsed back. Where diagnostics matter, ParseCapturing fills a warnings string beside the
 * chain, so a test checks what was kept as well as what was logged. The bytes behind a chain stay
 * in scope as long as the chain is read, since parsed reports read them in place.
 */
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ReceiverReportPacket.hpp"
#include "RTC/RTCP/SenderReportPacket.hpp"
#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
#include <climits>
#include <cstdint>
#include <gtest/gtest.h>

using namespace RtcpTest;
using namespace RTC::RTCP;

namespace
{
	// SSRC 0x01020304, fraction lost 25, total lost -3, last seq 70000, jitter 123, LSR
	// 0xAABBCCDD, DLSR 65536 (one second).
	const Bytes Block1 = Concat({ Word(0x01020304), { 25, 0xFF, 0xFF, 0xFD }, Word(70000), Word(123), Word(0xAABBCCDD), Word(65536) });
	const Bytes Block2 = Concat({ Word(0x05060708), { 0, 0, 0, 7 }, Word(1), Word(2), Word(3), Word(4) });

	// SSRC 0x11223344, NTP 3900000000.0x80000000, RTP ts 90000, 10 packets, 1200 octets.
	const Bytes SenderInfo = Concat({ Word(0x11223344), Word(3900000000u), Word(0x80000000u), Word(90000), Word(10), Word(1200) });

	class ReceiverReportPacketTest : public LogCapture
	{
	};

	class SenderReportPacketTest : public LogCapture
	{
	};
} // namespace

TEST_F(ReceiverReportPacketTest, ParsesOneBlockAndSerialisesTheSameBytes)
{
	// 4 bytes of header, 4 of reporter SSRC and 24 of block make 32, or 8 words; the length field
	// holds words minus one, hence 7.
	const Bytes datagram = Concat({ Header(1, 201, 7), Word(0xCAFEBABE), Block1 });
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));

	ASSERT_EQ(chain.Types(), std::vector<Type>{ Type::RR });
	EXPECT_EQ(warnings, "");

	auto* packet = static_cast<ReceiverReportPacket*>(chain.Get());

	EXPECT_EQ(packet->GetSsrc(), 0xCAFEBABE);
	EXPECT_EQ(packet->GetCount(), 1u);
	EXPECT_EQ(packet->GetSize(), 32u);
	ASSERT_EQ(packet->GetReports().size(), 1u);

	const auto* report = packet->GetReports()[0];

	EXPECT_EQ(report->GetSsrc(), 0x01020304u);
	EXPECT_EQ(report->GetFractionLost(), 25u);
	// Block1 carries 0xFF 0xFF 0xFD, which as a signed 24-bit number is 0xFFFFFD - 0x1000000 = -3,
	// so the getter has to extend the sign.
	EXPECT_EQ(report->GetTotalLost(), -3);
	EXPECT_EQ(report->GetLastSeq(), 70000u);
	EXPECT_EQ(report->GetJitter(), 123u);
	EXPECT_EQ(report->GetLastSenderReport(), 0xAABBCCDDu);
	EXPECT_EQ(report->GetDelaySinceLastSenderReport(), 65536u);

	EXPECT_EQ(SerializeToBytes(*packet), datagram);
}

// RFC 3550 section 6.1: with nothing received a compound packet starts with an RR without
// report blocks, which is its header and the reporter SSRC.
TEST_F(ReceiverReportPacketTest, WithoutBlocksSerialisesItsHeaderAndSsrc)
{
	// A capture.
	const Bytes datagram = { 0x80, 0xC9, 0x00, 0x01, 0xA0, 0xE6, 0xBA, 0x78 };
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));

	ASSERT_EQ(chain.Types(), std::vector<Type>{ Type::RR }) << warnings;
	EXPECT_EQ(SerializeToBytes(*chain.Get()), datagram);

	ReceiverReportPacket built;

	built.SetSsrc(0xA0E6BA78);

	EXPECT_EQ(built.GetSize(), 8u);
	EXPECT_EQ(SerializeToBytes(built), datagram);
}

// A missing reporter SSRC is the one row that fails the parse. Otherwise the count is an upper
// limit: whole blocks are kept while they fit, a cut block is dropped with a warning, and blocks
// past the count are ignored. With count 2 and 40 bytes, header, SSRC and first block use 32; the
// 8 left cannot hold a second block, so one report remains. With exactly 32 bytes nothing is left
// over and no warning is logged.
TEST_F(ReceiverReportPacketTest, MalformedPackets)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		size_t reports; // SIZE_MAX: the parse fails
		const char* warning;
	};

	const Case cases[] = {
		{ "header only", Header(0, 201, 0), SIZE_MAX, "not enough space for receiver report packet, packet discarded" },
		{ "count 2, one block and a cut one", Concat({ Header(2, 201, 9), Word(1), Block1, Bytes(8, 0) }), 1u, "not enough space for receiver report, packet discarded" },
		{ "count 2, one block up to the end", Concat({ Header(2, 201, 7), Word(1), Block1 }), 1u, nullptr },
		{ "count 1, half a block", Concat({ Header(1, 201, 4), Word(1), Bytes(12, 0) }), 0u, "not enough space for receiver report, packet discarded" },
		{ "count 0 ignores the blocks", Concat({ Header(0, 201, 7), Word(1), Block1 }), 0u, nullptr },
		{ "count 1, two blocks", Concat({ Header(1, 201, 13), Word(1), Block1, Block2 }), 1u, nullptr },
	};

	for (const auto& c : cases)
	{
		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		if (c.reports == SIZE_MAX)
		{
			EXPECT_EQ(chain.Get(), nullptr) << c.name;
			EXPECT_TRUE(Contains(warnings, "error parsing RR packet")) << c.name << ": " << warnings;
		}
		else
		{
			ASSERT_EQ(chain.Types(), std::vector<Type>{ Type::RR }) << c.name;
			EXPECT_EQ(static_cast<ReceiverReportPacket*>(chain.Get())->GetReports().size(), c.reports) << c.name;
		}

		if (c.warning)
		{
			// Also applied to the header-only row, whose message speaks of the packet: the tag in
			// the log has to end in ReceiverReport::, not in ReceiverReportPacket::.
			EXPECT_TRUE(Contains(warnings, std::string("RTC::RTCP::ReceiverReport::") )) << c.name << ": " << warnings;
			EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;
		}
		else
		{
			EXPECT_EQ(warnings, "") << c.name;
		}
	}
}

// The count field in the RTCP header has 5 bits, so one wire packet holds at most 31 blocks and
// the rest go into further packets, each repeating the header and reporter SSRC. The size is
// therefore 8 bytes per wire packet plus 24 per report: 32 reports need 2 * 8 + 32 * 24 = 784.
TEST_F(ReceiverReportPacketTest, SplitsIntoWirePacketsOf31Blocks)
{
	struct Case
	{
		size_t reports;
		size_t size;
		std::vector<uint8_t> counts;
	};

	const Case cases[] = {
		{ 0u, 8u, {} },
		{ 1u, 32u, { 1 } },
		{ 31u, 752u, { 31 } },
		{ 32u, 784u, { 31, 1 } },
		{ 33u, 808u, { 31, 2 } },
		{ 63u, 8u * 3u + 24u * 63u, { 31, 31, 1 } },
	};

	for (const auto& c : cases)
	{
		ReceiverReportPacket packet;

		packet.SetSsrc(0x99887766);

		for (size_t i = 0; i < c.reports; ++i)
		{
			// AddReport hands the report over to the packet, so nothing here deletes it.
			auto* report = new ReceiverReport();

			report->SetSsrc(static_cast<uint32_t>(1000 + i));
			report->SetLastSeq(static_cast<uint32_t>(i));
			packet.AddReport(report);
		}

		if (c.reports == 0u)
		{
			uint8_t buffer[16];

			// Header and reporter SSRC.
			EXPECT_EQ(packet.GetSize(), 8u);
			EXPECT_EQ(packet.Serialize(buffer), 8u);

			continue;
		}

		EXPECT_EQ(packet.GetSize(), c.size) << c.reports;

		const Bytes bytes = SerializeToBytes(packet);
		Chain chain(Packet::Parse(bytes.data(), bytes.size()));
		const auto packets = chain.Packets();

		ASSERT_EQ(packets.size(), c.counts.size()) << c.reports;

		// Runs on across the wire packets without a reset, so a block repeated or skipped at a
		// split shows up.
		uint32_t next = 1000;

		for (size_t p = 0; p < packets.size(); ++p)
		{
			auto* rr = static_cast<ReceiverReportPacket*>(packets[p]);

			EXPECT_EQ(rr->GetCommonHeader()->GetCount(), c.counts[p]);
			// (8 + 24 * n) / 4 - 1 = 6 * n + 1, so a full packet of 31 blocks has length 187.
			EXPECT_EQ(rr->GetCommonHeader()->GetLength(), 6u * c.counts[p] + 1u);
			EXPECT_EQ(rr->GetSsrc(), 0x99887766u);

			for (const auto* report : rr->GetReports())
			{
				EXPECT_EQ(report->GetSsrc(), next++);
			}
		}

		EXPECT_EQ(next, 1000u + c.reports);
	}
}

// Values inside -8388608..8388607 go out as 24-bit two's complement, so -1 becomes 0xFFFFFF;
// values outside are clamped to the nearer end. 0x1000005 shows the difference: its low 24 bits
// would read back as 5, the clamp gives 8388607.
TEST_F(ReceiverReportPacketTest, TotalLostIsSigned24Bits)
{
	struct Case
	{
		int32_t set;
		uint32_t wire;
		int32_t get;
	};

	const Case cases[] = {
		{ -1, 0xFFFFFF, -1 },
		{ (1 << 23) - 1, 0x7FFFFF, 8388607 },
		{ -(1 << 23), 0x800000, -8388608 },
		{ 0, 0, 0 },
		// Beyond the field: clamped, never the low 24 bits (which would change the sign).
		{ 1 << 23, 0x7FFFFF, 8388607 },
		{ 0x1000005, 0x7FFFFF, 8388607 },
		{ -(1 << 23) - 1, 0x800000, -8388608 },
		{ INT32_MIN, 0x800000, -8388608 },
	};

	for (const auto& c : cases)
	{
		ReceiverReport report;
		uint8_t bytes[24];

		report.SetTotalLost(c.set);
		report.Serialize(bytes);

		EXPECT_EQ(Utils::Byte::Get3Bytes(bytes, 5), c.wire) << c.set;
		EXPECT_EQ(report.GetTotalLost(), c.get) << c.set;
	}
}

TEST_F(ReceiverReportPacketTest, CopyOwnsItsBytes)
{
	Bytes block = Block1;
	// Built directly on the block without copying it, so block has to outlive parsed.
	ReceiverReport parsed(block.data());
	ReceiverReport copy(parsed);

	// Changes the top SSRC byte from 0x01 to 0xFF under both objects: parsed follows, the copy
	// keeps the old value.
	block[0] = 0xFF;

	EXPECT_EQ(parsed.GetSsrc(), 0xFF020304u);
	EXPECT_EQ(copy.GetSsrc(), 0x01020304u);
	EXPECT_EQ(copy.GetTotalLost(), -3);
}

TEST_F(SenderReportPacketTest, SenderReportWithoutBlocks)
{
	const Bytes datagram = Concat({ Header(0, 200, 6), SenderInfo });
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));

	ASSERT_EQ(chain.Types(), std::vector<Type>{ Type::SR });
	EXPECT_EQ(warnings, "");

	auto* packet = static_cast<SenderReportPacket*>(chain.Get());

	// The count in the header is 0 because it counts report blocks; the sender info still yields
	// one report.
	ASSERT_EQ(packet->GetReports().size(), 1u);

	const auto* report = packet->GetReports()[0];

	EXPECT_EQ(report->GetSsrc(), 0x11223344u);
	EXPECT_EQ(report->GetNtpSec(), 3900000000u);
	EXPECT_EQ(report->GetNtpFrac(), 0x80000000u);
	EXPECT_EQ(report->GetRtpTs(), 90000u);
	EXPECT_EQ(report->GetPacketCount(), 10u);
	EXPECT_EQ(report->GetOctetCount(), 1200u);
	EXPECT_EQ(packet->GetSize(), 28u);
	EXPECT_EQ(SerializeToBytes(*packet), datagram);
}

// Blocks that follow the sender info are turned into a separate RR packet placed right after the
// SR in the chain, so one wire packet of 52 bytes (4 + 24 + 24) gives two entries. That RR takes
// the sender's SSRC as its reporter, since the wire holds no other one for it.
TEST_F(SenderReportPacketTest, ReportBlocksFollowAsReceiverReportPacket)
{
	const Bytes sr1   = Concat({ Header(1, 200, 12), SenderInfo, Block1 });
	const Bytes sr2   = Concat({ Header(2, 200, 18), SenderInfo, Block1, Block2 });
	const Bytes rr    = Concat({ Header(1, 201, 7), Word(0xCAFEBABE), Block2 });

	struct Case
	{
		const char* name;
		Bytes datagram;
		std::vector<Type> types;
		std::vector<size_t> rrBlocks; // per RR packet of the chain
	};

	const Case cases[] = {
		{ "one block", sr1, { Type::SR, Type::RR }, { 1 } },
		{ "two blocks", sr2, { Type::SR, Type::RR }, { 2 } },
		{ "SR with blocks, then RR", Concat({ sr2, rr }), { Type::SR, Type::RR, Type::RR }, { 2, 1 } },
	};

	for (const auto& c : cases)
	{
		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		ASSERT_EQ(chain.Types(), c.types) << c.name;
		EXPECT_EQ(warnings, "") << c.name;

		size_t rrIndex = 0;

		for (auto* packet : chain.Packets())
		{
			if (packet->GetType() != Type::RR)
			{
				continue;
			}

			auto* rrPacket = static_cast<ReceiverReportPacket*>(packet);

			EXPECT_EQ(rrPacket->GetReports().size(), c.rrBlocks[rrIndex]) << c.name;

			if (rrIndex == 0)
			{
				EXPECT_EQ(rrPacket->GetSsrc(), 0x11223344u) << c.name;
				EXPECT_EQ(rrPacket->GetReports()[0]->GetSsrc(), 0x01020304u) << c.name;
			}

			++rrIndex;
		}
	}
}

// The sender info needs 24 bytes. If fewer follow the header, the SR packet stays in the chain
// without a report instead of failing the parse, and a non-zero count still leads on to the report
// blocks. With 20 bytes an RR without reports is added; with none there is no room for a reporter
// SSRC, so the chain ends at the SR.
TEST_F(SenderReportPacketTest, ShortSenderReport)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		std::vector<Type> types;
		std::vector<const char*> warnings;
	};

	const Case cases[] = {
		{ "24 bytes, count 0", Concat({ Header(0, 200, 5), Bytes(20, 1) }), { Type::SR },
		  { "RTC::RTCP::SenderReport::RTC::RTCP::SenderReport::Parse() | not enough space for sender report, packet discarded" } },
		{ "24 bytes, count 1", Concat({ Header(1, 200, 5), Bytes(20, 1) }), { Type::SR, Type::RR },
		  { "not enough space for sender report, packet discarded", "not enough space for receiver report, packet discarded" } },
		{ "header only, count 1", Header(1, 200, 0), { Type::SR },
		  { "not enough space for sender report, packet discarded", "not enough space for receiver report packet, packet discarded" } },
	};

	for (const auto& c : cases)
	{
		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		ASSERT_EQ(chain.Types(), c.types) << c.name;
		EXPECT_EQ(static_cast<SenderReportPacket*>(chain.Get())->GetReports().size(), 0u) << c.name;

		if (c.types.size() == 2u)
		{
			EXPECT_EQ(static_cast<ReceiverReportPacket*>(chain.Packets()[1])->GetReports().size(), 0u);
		}

		for (const auto* warning : c.warnings)
		{
			EXPECT_TRUE(Contains(warnings, warning)) << c.name << ": " << warnings;
		}
	}
}

// A wire SR has room for one sender info, so three reports go out as three packets of 28 bytes, 84
// in all, and come back as three chain entries with one report each. GetCount gives the number of
// reports held, while the count written on the wire is 0.
TEST_F(SenderReportPacketTest, EachSenderReportIsAWirePacketOfItsOwn)
{
	SenderReportPacket packet;

	for (uint32_t i = 0; i < 3; ++i)
	{
		auto* report = new SenderReport();

		report->SetSsrc(100 + i);
		report->SetNtpSec(i);
		report->SetOctetCount(1000 * i);
		packet.AddReport(report);
	}

	EXPECT_EQ(packet.GetCount(), 3u);
	EXPECT_EQ(packet.GetSize(), 84u);

	const Bytes bytes = SerializeToBytes(packet);

	for (size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(bytes[28 * i], 0x80) << i;
		EXPECT_EQ(bytes[28 * i + 1], 200) << i;
		EXPECT_EQ(Utils::Byte::Get2Bytes(bytes.data(), 28 * i + 2), 6u) << i;
	}

	Chain chain(Packet::Parse(bytes.data(), bytes.size()));

	ASSERT_EQ(chain.Types(), (std::vector<Type>{ Type::SR, Type::SR, Type::SR }));

	for (size_t i = 0; i < 3; ++i)
	{
		const auto* report = static_cast<SenderReportPacket*>(chain.Packets()[i])->GetReports()[0];

		EXPECT_EQ(report->GetSsrc(), 100u + i);
		EXPECT_EQ(report->GetOctetCount(), 1000u * i);
	}

	// With no report there is no wire packet and nothing is written, whereas an empty receiver
	// report packet still takes 8 bytes.
	SenderReportPacket empty;
	uint8_t buffer[4];

	EXPECT_EQ(empty.GetSize(), 0u);
	EXPECT_EQ(empty.Serialize(buffer), 0u);
}

TEST_F(SenderReportPacketTest, RemoveReportLeavesOwnershipToTheCaller)
{
	SenderReportPacket packet;
	auto* kept    = new SenderReport();
	auto* removed = new SenderReport();

	packet.AddReport(kept);
	packet.AddReport(removed);

	EXPECT_TRUE(packet.RemoveReport(removed));
	EXPECT_FALSE(packet.RemoveReport(removed));
	EXPECT_EQ(packet.GetCount(), 1u);

	// No longer in the packet, so the test must free it; kept stays with the packet.
	delete removed;
}

TEST_F(SenderReportPacketTest, DumpPrintsTheTree)
{
	const Bytes datagram = Concat({ Header(0, 200, 6), SenderInfo });
	Chain chain(Packet::Parse(datagram.data(), datagram.size()));

	testing::internal::CaptureStdout();
	// Level 1 shifts the whole tree by two spaces. Numbers are printed in decimal: 0x11223344 as
	// 287454020.
	chain.Get()->Dump(1);
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(
	  out,
	  "  <SenderReportPacket>\n"
	  "    <SenderReport>\n"
	  "      ssrc: 287454020\n"
	  "      ntp sec: 3900000000\n"
	  "      ntp frac: 2147483648\n"
	  "      rtp ts: 90000\n"
	  "      packet count: 10\n"
	  "      octet count: 1200\n"
	  "    </SenderReport>\n"
	  "  </SenderReportPacket>\n");
}
