/*
 * Covers the item lists of transport-layer feedback: NACK, ECN, TMMBR and TMMBN. Items are added
 * to a packet or parsed out of a datagram, read through their getters and written back, and the
 * bytes are compared. Lists may end in a partial item, which is left out silently, while a TMMB
 * item with a bitrate too large for 64 bits is left out with a warning. In both cases the packet's
 * size and bytes follow the items that were kept.
 */
#include "RTC/RTCP/FeedbackItemsPacket.hpp"
#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/FeedbackRtpTmmb.hpp"
#include "test/RTC/RTCP/FeedbackTestHelpers.hpp"
#include <gtest/gtest.h>

using namespace RtcpTest;
using namespace RTC::RTCP;

namespace
{
	class FeedbackRtpItemsTest : public LogCapture
	{
	};

	using TmmbrPacket = FeedbackRtpItemsPacket<FeedbackRtpTmmbItem<FeedbackRtpTmmbr>>;
} // namespace

TEST_F(FeedbackRtpItemsTest, NackItemsListLostPackets)
{
	FeedbackRtpNackPacket nack(SenderSsrc, MediaSsrc);

	nack.AddItem(new FeedbackRtpNackItem(100, 0x0005));
	// The largest packet id with a full bitmask, the upper limit of both 16-bit fields.
	nack.AddItem(new FeedbackRtpNackItem(65535, 0xFFFF));

	const Bytes bytes = SerializeToBytes(nack);

	EXPECT_EQ(bytes, Feedback(Rtpfb, 1, { 0x00, 0x64, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF }));

	std::string warnings;
	Chain chain(ParseCapturing(bytes, warnings));
	auto* parsed = dynamic_cast<FeedbackRtpNackPacket*>(chain.Get());

	ASSERT_NE(parsed, nullptr);
	ASSERT_EQ(parsed->GetItemCount(), 2u);

	auto* first = *parsed->Begin();

	EXPECT_EQ(first->GetPacketId(), 100u);
	EXPECT_EQ(first->GetLostPacketBitmask(), 0x0005u);
	// The packet id itself counts as lost, plus one for each bit set: 0x0005 gives 1 + 2 = 3, and
	// 0xFFFF gives 1 + 16 = 17.
	EXPECT_EQ(first->CountRequestedPackets(), 3u);
	EXPECT_EQ((*(parsed->Begin() + 1))->CountRequestedPackets(), 17u);

	StartCapture();
	first->Dump();
	std::string dump;
	StopCapture(&dump);

	// The bitmask is dumped as 16 binary digits, highest bit first.
	EXPECT_TRUE(Contains(dump, "  bpl: 0000000000000101\n")) << dump;
}

// A built item keeps its bytes inside the object; serialising it into storage of its own
// (Serialize() without a buffer) moves them there unchanged.
TEST_F(FeedbackRtpItemsTest, BuiltItemsKeepTheirBytesWhenSerialisedIntoOwnStorage)
{
	FeedbackRtpNackItem item(100, 0x0005);
	Bytes before(item.GetSize());

	EXPECT_EQ(item.Serialize(before.data()), 4u);
	EXPECT_EQ(before, (Bytes{ 0x00, 0x64, 0x00, 0x05 }));

	// From here on the item reads from its new storage, which is why both the bytes and the
	// getters are checked again below.
	item.Serialize();

	Bytes after(item.GetSize());

	EXPECT_EQ(item.Serialize(after.data()), 4u);
	EXPECT_EQ(after, before);
	EXPECT_EQ(item.GetPacketId(), 100u);
	EXPECT_EQ(item.GetLostPacketBitmask(), 0x0005u);
}

TEST_F(FeedbackRtpItemsTest, TruncatedItemListsKeepWhatFits)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		size_t items;
	};

	// An ECN item takes 20 bytes, a TMMBR item 8 and a NACK item 4. 16 bytes of ECN payload
	// therefore hold no item, and 12 bytes of TMMBR hold one with 4 to spare. The parentheses
	// matter: Bytes(20, 1) is twenty bytes of value 1, where braces would make two bytes.
	const Case cases[] = {
		{ "ECN of 32 bytes", Feedback(Rtpfb, 8, Bytes(20, 1)), 1u },
		{ "ECN of 28 bytes", Feedback(Rtpfb, 8, Bytes(16, 1)), 0u },
		{ "TMMBR with 4 spare bytes", Feedback(Rtpfb, 3, Bytes(12, 0)), 1u },
		{ "NACK of 20 bytes", Feedback(Rtpfb, 1, Bytes(8, 0)), 2u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		ASSERT_NE(chain.Get(), nullptr);
		EXPECT_EQ(warnings, "");
		// The first byte holds version and format, so 0x88 marks ECN and 0x83 TMMBR; the rest is
		// NACK. Spare bytes do not count towards the size.
		EXPECT_EQ(chain.Get()->GetSize(), 12u + c.items * (c.datagram[0] == 0x88 ? 20u : c.datagram[0] == 0x83 ? 8u : 4u));
	}
}

TEST_F(FeedbackRtpItemsTest, EcnCounters)
{
	// Three 32-bit fields followed by four of 16 bits, 20 bytes in total. The values all differ,
	// so that two swapped fields would be noticed.
	const Bytes datagram = Feedback(
	  Rtpfb, 8, { 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7 });
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));
	auto* ecn = dynamic_cast<FeedbackRtpItemsPacket<FeedbackRtpEcnItem>*>(chain.Get());

	ASSERT_NE(ecn, nullptr);
	ASSERT_EQ(ecn->GetItemCount(), 1u);

	auto* item = *ecn->Begin();

	EXPECT_EQ(item->GetSequenceNumber(), 65536u);
	EXPECT_EQ(item->GetEct0Counter(), 2u);
	EXPECT_EQ(item->GetEct1Counter(), 3u);
	EXPECT_EQ(item->GetEcnCeCounter(), 4u);
	EXPECT_EQ(item->GetNotEctCounter(), 5u);
	EXPECT_EQ(item->GetLostPackets(), 6u);
	EXPECT_EQ(item->GetDuplicatedPackets(), 7u);
}

// The word after the SSRC is 6 bits of exponent, 17 of mantissa and 9 of overhead. 0x0FD09028
// splits into 3, 125000 and 40, and 125000 x 2^3 = 1000000. Writing encodes the bitrate anew and
// does not copy the received bits.
TEST_F(FeedbackRtpItemsTest, TmmbItemsDecodeAndReencodeTheBitrate)
{
	struct Case
	{
		const char* name;
		Bytes word; // bytes 4 to 7 of the item as received
		uint64_t bitrate;
		uint16_t overhead;
		bool correct;
		Bytes serialized; // bytes 4 to 7 as written back
	};

	const Case cases[] = {
		{ "1000000 bps", { 0x0F, 0xD0, 0x90, 0x28 }, 1000000u, 40u, true, { 0x0F, 0xD0, 0x90, 0x28 } },
		{ "131071 bps, overhead 511", { 0x03, 0xFF, 0xFF, 0xFF }, 131071u, 511u, true, { 0x03, 0xFF, 0xFF, 0xFF } },
		// 65536 x 2 is written with exponent 1 and mantissa 65536.
		{ "131072 bps", { 0x06, 0x00, 0x00, 0x00 }, 131072u, 0u, true, { 0x06, 0x00, 0x00, 0x00 } },
		// Not canonical (mantissa 2, exponent 1): written back with the smallest exponent.
		{ "4 bps", { 0x04, 0x00, 0x04, 0x00 }, 4u, 0u, true, { 0x00, 0x00, 0x08, 0x00 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const Bytes datagram = Feedback(Rtpfb, 3, Concat({ { 0xAA, 0xBB, 0xCC, 0xDD }, c.word }));
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));
		auto* tmmbr = dynamic_cast<TmmbrPacket*>(chain.Get());

		ASSERT_NE(tmmbr, nullptr);
		ASSERT_EQ(tmmbr->GetItemCount(), 1u);

		auto* item = *tmmbr->Begin();

		EXPECT_EQ(item->GetSsrc(), 0xAABBCCDDu);
		EXPECT_EQ(item->GetBitrate(), c.bitrate);
		EXPECT_EQ(item->GetOverhead(), c.overhead);
		EXPECT_EQ(item->IsCorrect(), c.correct);

		const Bytes bytes = SerializeToBytes(*tmmbr);

		// Offset 16 skips the 12 bytes before the item and the item's own SSRC.
		EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.end()), c.serialized);
	}
}

// A bitrate of 2^64 or more cannot be kept: such an item would be re-serialised as another
// bitrate. It is dropped and the items around it are kept.
TEST_F(FeedbackRtpItemsTest, TmmbItemWithAnOverflowingBitrateIsDropped)
{
	using TmmbnPacket = FeedbackRtpItemsPacket<FeedbackRtpTmmbItem<FeedbackRtpTmmbn>>;

	// SSRC 1: exponent 63, mantissa 2 (2^64); SSRC 2: 1000000 bps; SSRC 3: exponent 48,
	// mantissa 65536 (2^64); SSRC 4: exponent 46, mantissa 131071 (below 2^64).
	const Bytes items{ 0, 0, 0, 1, 0xFC, 0x00, 0x04, 0x00, 0, 0, 0, 2, 0x0F, 0xD0, 0x90, 0x28,
		                 0, 0, 0, 3, 0xC2, 0x00, 0x00, 0x00, 0, 0, 0, 4, 0xBB, 0xFF, 0xFE, 0x00 };
	const uint8_t fmts[] = { 3, 4 };

	// TMMBR and TMMBN are separate classes made from one item template, so the same four items go
	// through both.
	for (const uint8_t fmt : fmts)
	{
		const Bytes datagram = Feedback(Rtpfb, fmt, items);
		std::string warnings;
		Chain chain(ParseCapturing(datagram, warnings));
		// SSRC and bitrate of the surviving items, gathered so that one comparison serves both
		// packet classes.
		std::vector<std::pair<uint32_t, uint64_t>> kept;

		if (fmt == 3)
		{
			auto* tmmbr = dynamic_cast<TmmbrPacket*>(chain.Get());

			ASSERT_NE(tmmbr, nullptr);

			for (auto it = tmmbr->Begin(); it != tmmbr->End(); ++it)
			{
				EXPECT_TRUE((*it)->IsCorrect());
				kept.emplace_back((*it)->GetSsrc(), (*it)->GetBitrate());
			}
		}
		else
		{
			auto* tmmbn = dynamic_cast<TmmbnPacket*>(chain.Get());

			ASSERT_NE(tmmbn, nullptr);

			for (auto it = tmmbn->Begin(); it != tmmbn->End(); ++it)
			{
				EXPECT_TRUE((*it)->IsCorrect());
				kept.emplace_back((*it)->GetSsrc(), (*it)->GetBitrate());
			}
		}

		// Items 2 and 4 remain, in order, although a dropped item precedes each. The wire bytes
		// checked next are thus items 2 (offsets 8 to 15) and 4 (from 24 on), and the last
		// bitrate, 131071 x 2^46, is below 2^63.
		EXPECT_EQ(
		  kept,
		  (std::vector<std::pair<uint32_t, uint64_t>>{ { 2u, 1000000u }, { 4u, uint64_t{ 131071 } << 46 } }))
		  << int{ fmt };
		// What is re-serialised is only the items that were kept, with their own bitrates.
		EXPECT_EQ(
		  SerializeToBytes(*chain.Get()),
		  Feedback(
		    Rtpfb,
		    fmt,
		    Concat({ Bytes(items.begin() + 8, items.begin() + 16), Bytes(items.begin() + 24, items.end()) })))
		  << int{ fmt };
		EXPECT_TRUE(Contains(warnings, "RTC::RTCP::FeedbackRtpTmmb::")) << warnings;
		// Each dropped item logs its own mantissa and exponent; both products are exactly 2^64,
		// the first value that no longer fits.
		EXPECT_TRUE(Contains(warnings, "invalid TMMB bitrate value : 2 x 2^63")) << warnings;
		EXPECT_TRUE(Contains(warnings, "invalid TMMB bitrate value : 65536 x 2^48")) << warnings;
	}
}
