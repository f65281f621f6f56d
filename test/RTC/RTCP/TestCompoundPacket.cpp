/*
 * Checks how a compound RTCP packet gathers reports, how large it may grow and what a refused add
 * leaves behind. Small helpers build the reports, chunks and DLRR entries, the Add calls take
 * them, and SerializeCompound yields the bytes. Tests then parse those bytes back to check the
 * wire layout, or compare them with bytes taken before a refused add. Sizes are worked out by hand
 * from the RTCP formats, so a change in the layout or the limit means redoing the sums.
 */
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
#include <gtest/gtest.h>
#include <string>

using namespace RtcpTest;
using namespace RTC::RTCP;

namespace
{
	// SSRCs count up from the first: (2, 100) gives 100 and 101. The pointers are raw, and the
	// tests leave them to the packet they are added to.
	std::vector<SenderReport*> SenderReports(size_t count, uint32_t firstSsrc)
	{
		std::vector<SenderReport*> reports;

		for (size_t i = 0; i < count; ++i)
		{
			auto* report = new SenderReport();

			report->SetSsrc(firstSsrc + static_cast<uint32_t>(i));
			reports.push_back(report);
		}

		return reports;
	}

	std::vector<ReceiverReport*> ReceiverReports(size_t count, uint32_t firstSsrc)
	{
		std::vector<ReceiverReport*> reports;

		for (size_t i = 0; i < count; ++i)
		{
			auto* report = new ReceiverReport();

			report->SetSsrc(firstSsrc + static_cast<uint32_t>(i));
			reports.push_back(report);
		}

		return reports;
	}

	SdesChunk* Chunk(uint32_t ssrc, const std::string& cname)
	{
		auto* chunk = new SdesChunk(ssrc);

		// The length field is one byte, so a CNAME can have at most 255 characters. A chunk is the
		// SSRC (4), item header (2), text and at least one zero, padded to 4: "cname-a" gives 4 +
		// 2 + 7 + 1 = 14, so 16.
		chunk->AddItem(new SdesItem(SdesItem::Type::CNAME, static_cast<uint8_t>(cname.size()), cname.c_str()));

		return chunk;
	}

	DelaySinceLastRr::SsrcInfo* SsrcInfo(uint32_t ssrc)
	{
		auto* ssrcInfo = new DelaySinceLastRr::SsrcInfo();

		ssrcInfo->SetSsrc(ssrc);

		return ssrcInfo;
	}

	Bytes SerializeCompound(CompoundPacket& packet)
	{
		// The 8 spare bytes filled with 0xEE reveal a write beyond the announced size.
		Bytes bytes(packet.GetSize() + 8u, 0xEE);

		packet.Serialize(bytes.data());

		EXPECT_EQ(packet.GetData(), bytes.data());

		for (size_t i = packet.GetSize(); i < bytes.size(); ++i)
		{
			EXPECT_EQ(bytes[i], 0xEE) << "byte written past the compound packet at " << i;
		}

		bytes.resize(packet.GetSize());

		return bytes;
	}

	// Inherits the log settings, so refused adds run with rtcp warnings on; no test here captures
	// them.
	class CompoundPacketTest : public LogCapture
	{
	};
} // namespace

TEST_F(CompoundPacketTest, SerialisesReportsThenSdesThenXr)
{
	CompoundPacket packet;

	EXPECT_EQ(packet.GetData(), nullptr);
	EXPECT_EQ(packet.GetSize(), 0u);

	EXPECT_TRUE(packet.AddSenderReports(
	  SenderReports(2, 100), { Chunk(100, "cname-a"), Chunk(101, "cname-b") }, { SsrcInfo(7) }));
	EXPECT_TRUE(packet.AddSenderReports(SenderReports(1, 200), { Chunk(200, "cname-c") }, { SsrcInfo(8) }));
	EXPECT_TRUE(packet.AddReceiverReports(ReceiverReports(3, 300), new ReceiverReferenceTime()));

	EXPECT_EQ(packet.GetSenderReportCount(), 3u);
	EXPECT_EQ(packet.GetReceiverReportCount(), 3u);

	// 3 SR (84), RR with 3 blocks (80), SDES with 3 chunks of 16 (52), XR with a DLRR of two
	// sub-blocks (28) and an RRT (12): 8 + 40.
	EXPECT_EQ(packet.GetSize(), 84u + 80u + 52u + 48u);

	const Bytes bytes = SerializeCompound(packet);
	Chain chain(Packet::Parse(bytes.data(), bytes.size()));

	// Each sender report is a wire packet of its own, while receiver reports, chunks and XR blocks
	// from separate adds are gathered. The assertion also guards the casts below, which rely on
	// this order.
	ASSERT_EQ(chain.Types(), (std::vector<Type>{ Type::SR, Type::SR, Type::SR, Type::RR, Type::SDES, Type::XR }));

	const auto packets = chain.Packets();
	auto* rr           = static_cast<ReceiverReportPacket*>(packets[3]);
	auto* sdes         = static_cast<SdesPacket*>(packets[4]);
	auto* xr           = static_cast<ExtendedReportPacket*>(packets[5]);

	// No SSRC was set on the compound packet, so its RR and XR carry zero.
	EXPECT_EQ(rr->GetSsrc(), 0u);
	EXPECT_EQ(rr->GetReports().size(), 3u);
	EXPECT_EQ(sdes->GetChunks().size(), 3u);
	EXPECT_EQ(xr->GetSsrc(), 0u);
	ASSERT_EQ(xr->GetReports().size(), 2u);
	ASSERT_EQ(xr->GetReports()[0]->GetType(), ExtendedReportBlock::Type::DLRR);
	EXPECT_EQ(static_cast<DelaySinceLastRr*>(xr->GetReports()[0])->GetSsrcInfos().size(), 2u);
	EXPECT_EQ(xr->GetReports()[1]->GetType(), ExtendedReportBlock::Type::RRT);
}

TEST_F(CompoundPacketTest, ReceiverReportsOnlyStartWithRr)
{
	CompoundPacket packet;

	EXPECT_TRUE(packet.AddReceiverReports(ReceiverReports(1, 300), nullptr));
	EXPECT_EQ(packet.GetSenderReportCount(), 0u);

	const Bytes bytes = SerializeCompound(packet);

	// Header with SSRC (8) plus one report block (24); byte 1 holds the packet type, 201 for RR.
	EXPECT_EQ(bytes.size(), 32u);
	EXPECT_EQ(bytes[1], 201);
}

TEST_F(CompoundPacketTest, SizeLimitIsInclusive)
{
	// 1 SR (28) + SDES with one chunk (4 + chunk) + RR with 51 blocks in two wire packets
	// (16 + 1224): with a 13 character CNAME the chunk is 20 bytes and the total 1292; with 14
	// it is 24 and 1296.
	struct Case
	{
		size_t cnameLength;
		bool fits;
	};

	// Lengths 12 and 13 both pad to a 20-byte chunk, hence the one expected size of 1292. Sizes
	// move in steps of 4, so accepting 1292 and refusing 1296 pins the limit as closely as
	// possible.
	const Case cases[] = { { 12u, true }, { 13u, true }, { 14u, false } };

	for (const auto& c : cases)
	{
		CompoundPacket packet;

		// The RTCP count field has 5 bits, at most 31 blocks, so 51 reports split into 31 and 20
		// with 8 header bytes each.
		ASSERT_TRUE(packet.AddReceiverReports(ReceiverReports(51, 300), nullptr));

		const size_t sizeBefore = packet.GetSize();
		const Bytes before      = SerializeCompound(packet);

		EXPECT_EQ(
		  packet.AddSenderReports(SenderReports(1, 100), { Chunk(100, std::string(c.cnameLength, 'x')) }, {}),
		  c.fits)
		  << c.cnameLength;

		if (c.fits)
		{
			EXPECT_EQ(packet.GetSize(), 1292u);
			EXPECT_EQ(packet.GetSenderReportCount(), 1u);
		}
		else
		{
			EXPECT_EQ(packet.GetSize(), sizeBefore);
			EXPECT_EQ(packet.GetSenderReportCount(), 0u);
			// Comparing bytes also catches leftovers that sizes and counts would miss.
			EXPECT_EQ(SerializeCompound(packet), before);
		}
	}
}

TEST_F(CompoundPacketTest, FailedReceiverReportsAddLeavesThePacketAsBefore)
{
	CompoundPacket packet;

	ASSERT_TRUE(packet.AddSenderReports(SenderReports(1, 100), { Chunk(100, "cname") }, { SsrcInfo(1) }));
	ASSERT_TRUE(packet.AddReceiverReports(ReceiverReports(10, 300), new ReceiverReferenceTime()));

	const size_t sizeBefore = packet.GetSize();
	const Bytes before      = SerializeCompound(packet);

	// 55 report blocks alone would need 55 * 24 = 1320 bytes, over the limit. The packet already
	// holds a reference time, so the byte comparison below also shows that the first one stays and
	// the refused one is gone.
	EXPECT_FALSE(packet.AddReceiverReports(ReceiverReports(45, 400), new ReceiverReferenceTime()));
	EXPECT_EQ(packet.GetSize(), sizeBefore);
	EXPECT_EQ(packet.GetReceiverReportCount(), 10u);
	EXPECT_EQ(SerializeCompound(packet), before);
}

// Producers sharing a compound packet add one receiver reference time block between them.
TEST_F(CompoundPacketTest, TellsWhetherItHoldsAReceiverReferenceTime)
{
	CompoundPacket packet;

	EXPECT_FALSE(packet.HasReceiverReferenceTime());

	// A DLRR block alone is no receiver reference time.
	ASSERT_TRUE(packet.AddSenderReports(SenderReports(1, 100), {}, { SsrcInfo(1) }));
	EXPECT_FALSE(packet.HasReceiverReferenceTime());

	// An add that does not fit takes its block back.
	EXPECT_FALSE(packet.AddReceiverReports(ReceiverReports(60, 300), new ReceiverReferenceTime()));
	// The 60 reports alone take 1440 bytes, so the refusal is due to them and not to the block.
	EXPECT_FALSE(packet.HasReceiverReferenceTime());

	// A refused add doesn't stop a later, smaller one from bringing its block.
	ASSERT_TRUE(packet.AddReceiverReports(ReceiverReports(1, 300), new ReceiverReferenceTime()));
	EXPECT_TRUE(packet.HasReceiverReferenceTime());
}

TEST_F(CompoundPacketTest, FailedSenderReportsAddKeepsAnEmptyDlrrBlock)
{
	CompoundPacket packet;

	// Two RR packets: 16 + 50 * 24 = 1216 bytes. The add below brings 56 for the SRs and 20 for
	// SDES, exactly 1292, so it is the 36 bytes of XR that push it over.
	ASSERT_TRUE(packet.AddReceiverReports(ReceiverReports(50, 300), nullptr));

	const size_t sizeBefore = packet.GetSize();

	// The DLRR block created by the failed call stays, empty (a 4-byte block in an XR packet).
	EXPECT_FALSE(packet.AddSenderReports(SenderReports(2, 100), { Chunk(100, "a"), Chunk(101, "b") }, { SsrcInfo(1), SsrcInfo(2) }));
	EXPECT_EQ(packet.GetSenderReportCount(), 0u);
	// The XR header with SSRC (8) and the empty DLRR block's header (4).
	EXPECT_EQ(packet.GetSize(), sizeBefore + 12u);

	const Bytes bytes = SerializeCompound(packet);
	Chain chain(Packet::Parse(bytes.data(), bytes.size()));

	ASSERT_EQ(chain.Types(), (std::vector<Type>{ Type::RR, Type::RR, Type::XR }));

	auto* xr = static_cast<ExtendedReportPacket*>(chain.Packets()[2]);

	ASSERT_EQ(xr->GetReports().size(), 1u);
	EXPECT_EQ(static_cast<DelaySinceLastRr*>(xr->GetReports()[0])->GetSsrcInfos().size(), 0u);

	// A later add that fits reuses the block.
	CompoundPacket small;

	ASSERT_TRUE(small.AddSenderReports(SenderReports(1, 100), {}, { SsrcInfo(1) }));
	ASSERT_TRUE(small.AddSenderReports(SenderReports(1, 101), {}, { SsrcInfo(2) }));
	// Two SRs, XR header, one DLRR header and two entries of 12. A second DLRR block would add 4
	// more; without chunks there is no SDES.
	EXPECT_EQ(small.GetSize(), 56u + 8u + 4u + 24u);
}

TEST(CompoundPacketDeathTest, SerialisingWithoutReportsAborts)
{
	CompoundPacket packet;
	uint8_t buffer[64];

	// The statement runs in a child process, and the pattern is matched against its stderr, hence
	// the escaped brackets and bars. It quotes the assertion's condition and message, so rewording
	// either in Serialize means changing it here too.
	EXPECT_DEATH(
	  packet.Serialize(buffer),
	  "\\(ABORT\\) RTC::RTCP::CompoundPacket::RTC::RTCP::CompoundPacket::Serialize\\(\\) \\| failed assertion "
	  "`this->senderReportPacket.GetCount\\(\\) > 0u \\|\\| this->receiverReportPacket.GetCount\\(\\) > 0u`: "
	  "no Sender or Receiver report present");
}
