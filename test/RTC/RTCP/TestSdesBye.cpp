/*
 * Covers SDES and BYE packets from wire bytes to objects and back. Item and Sdes assemble raw
 * bytes, ParseCapturing turns them into a chain and collects the warnings, and the results are
 * checked through getters, by serialising again or through the printed dump. The two types differ
 * on bad input: a faulty SDES chunk rejects the whole packet, while BYE keeps the SSRCs that are
 * present and drops a reason that does not fit, without a warning.
 */
#include "RTC/RTCP/ByePacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/SdesPacket.hpp"
#include "test/RTC/RTCP/RtcpTestHelpers.hpp"
#include <gtest/gtest.h>
#include <string>

using namespace RtcpTest;
using namespace RTC::RTCP;

namespace
{
	// Gives type, length and value only. The null octets that end a chunk are left to the caller,
	// so a test can also leave them out or get them wrong. The length is one byte, so a value may
	// have at most 255 characters.
	Bytes Item(uint8_t type, const std::string& value)
	{
		Bytes bytes{ type, static_cast<uint8_t>(value.size()) };

		bytes.insert(bytes.end(), value.begin(), value.end());

		return bytes;
	}

	// Wraps chunk bytes into an SDES packet with the given count.
	Bytes Sdes(uint8_t count, const Bytes& chunks)
	{
		// The length field holds words minus one: 24 bytes of chunks give 28 / 4 - 1 = 6. The
		// division drops a remainder, so 10 bytes of chunks give 2, a packet of 12 bytes. The
		// count is taken as given and may disagree with the chunks.
		return Concat({ Header(count, 202, static_cast<uint16_t>((4 + chunks.size()) / 4 - 1)), chunks });
	}

	class SdesPacketTest : public LogCapture
	{
	};

	class ByePacketTest : public LogCapture
	{
	};
} // namespace

TEST_F(SdesPacketTest, ParsesAndSerialisesTheSameBytes)
{
	const std::string cname = "0123456789abcdef"; // 16 characters: 22 bytes, 1 null, 1 pad
	const Bytes chunk1      = Concat({ Word(0x11111111), Item(1, cname), { 0, 0 } });
	// 4 + 5 + 6 = 15 bytes, so the one mandatory null octet also reaches the boundary.
	const Bytes chunk2      = Concat({ Word(0x22222222), Item(2, "bob"), Item(6, "tool"), { 0 } });
	const Bytes chunk3      = Concat({ Word(0x33333333), { 0, 0, 0, 0 } });
	const Bytes datagram    = Sdes(3, Concat({ chunk1, chunk2, chunk3 }));

	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));

	ASSERT_EQ(chain.Types(), std::vector<Type>{ Type::SDES });
	EXPECT_EQ(warnings, "");

	auto* packet = static_cast<SdesPacket*>(chain.Get());

	ASSERT_EQ(packet->GetCount(), 3u);

	const auto& chunks = packet->GetChunks();

	EXPECT_EQ(chunks[0]->GetSsrc(), 0x11111111u);
	EXPECT_EQ(chunks[0]->GetSize(), 24u);
	ASSERT_EQ(chunks[0]->GetItems().size(), 1u);
	EXPECT_EQ(chunks[0]->GetItems()[0]->GetType(), SdesItem::Type::CNAME);
	EXPECT_EQ(std::string(chunks[0]->GetItems()[0]->GetValue(), chunks[0]->GetItems()[0]->GetLength()), cname);
	EXPECT_EQ(chunks[1]->GetItems().size(), 2u);
	EXPECT_EQ(chunks[1]->GetSize(), 16u);
	EXPECT_EQ(chunks[2]->GetItems().size(), 0u);
	EXPECT_EQ(chunks[2]->GetSize(), 8u);
	EXPECT_EQ(packet->GetSize(), datagram.size());
	EXPECT_EQ(SerializeToBytes(*packet), datagram);
}

TEST_F(SdesPacketTest, WithoutChunksSerialisesItsHeader)
{
	const Bytes datagram = { 0x80, 0xCA, 0x00, 0x00 };
	std::string warnings;
	Chain chain(ParseCapturing(datagram, warnings));

	ASSERT_EQ(chain.Types(), std::vector<Type>{ Type::SDES }) << warnings;
	EXPECT_EQ(SerializeToBytes(*chain.Get()), datagram);

	SdesPacket built;

	EXPECT_EQ(built.GetSize(), 4u);
	EXPECT_EQ(SerializeToBytes(built), datagram);
}

TEST_F(SdesPacketTest, BuiltChunkWithCname)
{
	SdesPacket packet;
	auto* chunk = new SdesChunk(0xABCDEF01);

	// Only the 16 characters given as length belong to the value; XYZ must not reach the wire. The
	// chunk takes over the item, and the packet in turn the chunk.
	chunk->AddItem(new SdesItem(SdesItem::Type::CNAME, 16, "0123456789abcdefXYZ"));
	packet.AddChunk(chunk);

	EXPECT_EQ(chunk->GetSize(), 24u);
	EXPECT_EQ(packet.GetSize(), 28u);

	const Bytes bytes = SerializeToBytes(packet);

	EXPECT_EQ(bytes, Sdes(1, Concat({ Word(0xABCDEF01), Item(1, "0123456789abcdef"), { 0, 0 } })));
	EXPECT_EQ(Utils::Byte::Get2Bytes(bytes.data(), 2), 6u);
}

TEST_F(SdesPacketTest, MalformedChunks)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		const char* warning;
	};

	const Bytes six = Item(1, "abcdef"); // 4 + 8 = 12: needs four null octets

	// The needed and found figures leave out the first, mandatory null octet. In the first row the
	// items end at 12, so four octets are due; the first is null and the next three are 1, hence
	// needed 3 and found 0.
	const Case cases[] = {
		{ "items end on a boundary, one null octet",
		  Sdes(1, Concat({ Word(1), six, { 0, 1, 1, 1 } })),
		  "invalid SDES chunk (missing additional null octets [needed:3, found:0]), discarded" },
		{ "two of three padding octets",
		  Sdes(1, Concat({ Word(1), six, { 0, 0, 0, 9 } })),
		  "invalid SDES chunk (missing additional null octets [needed:3, found:2]), discarded" },
		{ "no null octet before the end",
		  Sdes(1, Concat({ Word(1), Item(1, "ab"), Item(2, "") })),
		  "invalid SDES chunk (missing mandatory null octet), discarded" },
		{ "item longer than the packet",
		  Sdes(1, Concat({ Word(1), { 1, 200, 'a', 'b' } })),
		  "not enough space for SDES item, discarded" },
		{ "count 2, one chunk",
		  Sdes(2, Concat({ Word(1), Item(1, "ab"), { 0, 0 } })),
		  "RTCP count value doesn't match found number of chunks, discarded" },
		{ "count 1, no chunk", Sdes(1, {}), "RTCP count value doesn't match found number of chunks, discarded" },
	};

	for (const auto& c : cases)
	{
		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		EXPECT_EQ(chain.Get(), nullptr) << c.name;
		EXPECT_TRUE(Contains(warnings, std::string("RTC::RTCP::Sdes::") + "RTC::RTCP::Sdes")) << c.name << ": " << warnings;
		EXPECT_TRUE(Contains(warnings, c.warning)) << c.name << ": " << warnings;
		EXPECT_TRUE(Contains(warnings, "error parsing SDES packet")) << c.name << ": " << warnings;
	}
}

// An item claiming 200 bytes with 2 left is dropped, and the chunk then also lacks its closing
// null octet, so one fault has to give two warnings.
TEST_F(SdesPacketTest, ItemCutByTheEndAlsoReportsTheMissingNullOctet)
{
	std::string warnings;
	Chain chain(ParseCapturing(Sdes(1, Concat({ Word(1), { 1, 200, 'a', 'b' } })), warnings));

	EXPECT_TRUE(Contains(warnings, "not enough space for SDES item, discarded")) << warnings;
	EXPECT_TRUE(Contains(warnings, "invalid SDES chunk (missing mandatory null octet), discarded")) << warnings;
}

// The 5-bit count allows 31 chunks per packet, and each further packet costs just 4 bytes of
// header, as SDES has no SSRC outside its chunks. 33 chunks make 2 * 4 + 33 * 12 = 404 bytes.
TEST_F(SdesPacketTest, SplitsIntoWirePacketsOf31Chunks)
{
	struct Case
	{
		size_t chunks;
		std::vector<uint8_t> counts;
	};

	const Case cases[] = { { 31u, { 31 } }, { 33u, { 31, 2 } }, { 63u, { 31, 31, 1 } } };

	for (const auto& c : cases)
	{
		SdesPacket packet;

		for (size_t i = 0; i < c.chunks; ++i)
		{
			auto* chunk = new SdesChunk(static_cast<uint32_t>(i));

			chunk->AddItem(new SdesItem(SdesItem::Type::CNAME, 5, "cname"));
			packet.AddChunk(chunk);
		}

		// Each chunk: 4 + 7 = 11, padded to 12.
		EXPECT_EQ(packet.GetSize(), 4u * c.counts.size() + 12u * c.chunks) << c.chunks;

		const Bytes bytes = SerializeToBytes(packet);
		Chain chain(Packet::Parse(bytes.data(), bytes.size()));
		const auto packets = chain.Packets();

		ASSERT_EQ(packets.size(), c.counts.size()) << c.chunks;

		uint32_t next = 0;

		for (size_t p = 0; p < packets.size(); ++p)
		{
			EXPECT_EQ(packets[p]->GetCount(), c.counts[p]);
			EXPECT_EQ(packets[p]->GetCommonHeader()->GetLength(), 3u * c.counts[p]);

			for (const auto* chunk : static_cast<SdesPacket*>(packets[p])->GetChunks())
			{
				EXPECT_EQ(chunk->GetSsrc(), next++);
			}
		}
	}

	// Unlike a sender report packet, an empty SDES packet still writes its header.
	SdesPacket empty;
	uint8_t buffer[4];

	EXPECT_EQ(empty.GetSize(), 4u);
	EXPECT_EQ(empty.Serialize(buffer), 4u);
}

TEST_F(SdesPacketTest, DumpPrintsTheTree)
{
	// The items end at 4 + 5 + 3 = 12, already a boundary, so a full word of null octets follows.
	// Type 42 prints as UNKNOWN, but the item is kept.
	const Bytes datagram = Sdes(1, Concat({ Word(7), Item(1, "abc"), Item(42, "x"), { 0, 0, 0, 0 } }));
	Chain chain(Packet::Parse(datagram.data(), datagram.size()));

	ASSERT_NE(chain.Get(), nullptr);

	testing::internal::CaptureStdout();
	chain.Get()->Dump();
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(
	  out,
	  "<SdesPacket>\n"
	  "  <SdesChunk>\n"
	  "    ssrc: 7\n"
	  "    <SdesItem>\n"
	  "      type: CNAME\n"
	  "      length: 3\n"
	  "      value: abc\n"
	  "    </SdesItem>\n"
	  "    <SdesItem>\n"
	  "      type: UNKNOWN\n"
	  "      length: 1\n"
	  "      value: x\n"
	  "    </SdesItem>\n"
	  "  </SdesChunk>\n"
	  "</SdesPacket>\n");
}

TEST_F(ByePacketTest, ParsesSsrcsAndReason)
{
	struct Case
	{
		const char* name;
		Bytes datagram;
		std::vector<uint32_t> ssrcs;
		std::string reason;
		bool canonical; // serialising gives the same bytes
	};

	const std::string reason = "camera stopped"; // 14 characters

	// What fits is kept: count 3 with two SSRCs gives two, and a reason that claims 200 characters
	// with 3 left is dropped. Neither packet would serialise to the bytes it came from, so both
	// are marked as not canonical.
	const Case cases[] = {
		{ "two SSRCs and a reason",
		  Concat({ Header(2, 203, 6), Word(1), Word(2), { 14 }, Bytes(reason.begin(), reason.end()), { 0 } }),
		  { 1, 2 },
		  reason,
		  true },
		{ "count 3, two SSRCs", Concat({ Header(3, 203, 2), Word(1), Word(2) }), { 1, 2 }, "", false },
		{ "reason longer than the packet", Concat({ Header(1, 203, 2), Word(9), { 200, 'a', 'b', 'c' } }), { 9 }, "", false },
		{ "no SSRC", Header(0, 203, 0), {}, "", true },
	};

	for (const auto& c : cases)
	{
		std::string warnings;
		Chain chain(ParseCapturing(c.datagram, warnings));

		ASSERT_EQ(chain.Types(), std::vector<Type>{ Type::BYE }) << c.name;
		EXPECT_EQ(warnings, "") << c.name;

		auto* packet = static_cast<ByePacket*>(chain.Get());

		EXPECT_EQ(packet->GetSsrcs(), c.ssrcs) << c.name;
		EXPECT_EQ(packet->GetReason(), c.reason) << c.name;

		if (c.canonical)
		{
			EXPECT_EQ(SerializeToBytes(*packet), c.datagram) << c.name;
		}
	}
}

TEST_F(ByePacketTest, BuiltPacketIsPaddedToFourBytes)
{
	ByePacket packet;

	packet.AddSsrc(0x01020304);
	packet.AddSsrc(0x05060708);
	packet.SetReason("camera stopped");

	EXPECT_EQ(packet.GetSize(), 28u); // 4 + 8 + 1 + 14 = 27

	const Bytes bytes = SerializeToBytes(packet);

	EXPECT_EQ(bytes[0], 0x82);
	EXPECT_EQ(bytes[1], 203);
	EXPECT_EQ(Utils::Byte::Get2Bytes(bytes.data(), 2), 6u);
	// The reason length stands after 4 + 8 bytes and counts 14 characters without the padding, so
	// parsing does not take the last null octet into the text.
	EXPECT_EQ(bytes[12], 14);
	EXPECT_EQ(bytes[27], 0);

	Chain chain(Packet::Parse(bytes.data(), bytes.size()));

	ASSERT_NE(chain.Get(), nullptr);
	EXPECT_EQ(static_cast<ByePacket*>(chain.Get())->GetReason(), "camera stopped");
}

TEST_F(ByePacketTest, DumpPrintsSsrcsAndReason)
{
	ByePacket packet;

	packet.AddSsrc(5);
	packet.SetReason("bye");

	// The dump goes to stdout, so the capture has to begin before it and be fetched before the
	// comparison.
	testing::internal::CaptureStdout();
	packet.Dump();
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(out, "<ByePacket>\n  ssrc: 5\n  reason: bye\n</ByePacket>\n");
}
