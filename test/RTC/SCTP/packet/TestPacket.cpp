/*
 * Drives Packet over buffers that the tests own. A datagram is either parsed in place from given
 * bytes or built from Factory() onwards, and the results are checked through lengths, chunk
 * pointers, captured log warnings and exact wire bytes. Building follows a fixed order: a chunk
 * obtained from BuildChunkInPlace() joins the packet at its Consolidate(), and no other chunk may
 * be started or added before that. Since packets and chunks point into the buffer, the bytes must
 * outlive them, and moving a packet must move the pointers of its chunks and their parameters too.
 */
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

using namespace SctpTest;
using namespace RTC::SCTP;

namespace
{
	class SctpPacketTest : public SctpLogTest
	{
	};

	// COOKIE-ACK from port 5000 to 5000 with tag 0x01020304, and its CRC-32C computed bit by bit
	// by an independent implementation: 0xA5515AEE, least significant byte first on the wire.
	const Bytes CookieAckPacket = PacketBytes({ ChunkBytes(11, 0, {}) });
	// The same four wire bytes, EE 5A 51 A5, read as one big-endian number, which is how
	// GetChecksum() and Set4Bytes() treat the field.
	constexpr uint32_t CookieAckChecksumField{ 0xEE5A51A5u };
} // namespace

TEST_F(SctpPacketTest, ParseAcceptsAndRejects)
{
	// One datagram with its expected outcome. A null warning means it must parse, and then chunks
	// applies; otherwise Parse() must return null and log text containing the warning.
	struct Case
	{
		const char* name;
		Bytes datagram;
		size_t chunks;       // when it parses
		const char* warning; // when it does not
	};

	// Takes 8 bytes on the wire: 4 of chunk header, 1 of value and 3 of padding that the length
	// field leaves out.
	const Bytes data5 = ChunkBytes(0xEE, 0, { 'x' }); // Length field 5, 3 padding bytes.

	// The rejected datagrams fail at different depths: total size first, then the chunk walk, then
	// the chunk's own class. In the case without padding, 12 + 8 + 4 = 24 bytes pass the
	// multiple-of-4 check, but the second chunk announces 5, needs 8 and finds 4.
	const std::vector<Case> cases = {
		{ "common header only", PacketBytes({}), 0u, nullptr },
		{ "two chunks", PacketBytes({ ChunkBytes(11, 0, {}), data5 }), 2u, nullptr },
		{ "11 bytes", Bytes(11, 0), 0u, "not an SCTP packet" },
		{ "not a multiple of 4", Concat({ PacketBytes({}), { 11, 0 } }), 0u, "not an SCTP packet" },
		{ "14 bytes", Bytes(14, 0), 0u, "not an SCTP packet" },
		{ "chunk length field 3",
		  PacketBytes({ { 11, 0, 0, 3 } }),
		  0u,
		  "length field must have value greater or equal than 4" },
		{ "chunk with a value", PacketBytes({ { 0xEE, 0, 0, 8, 1, 2, 3, 4 } }), 1u, nullptr },
		{ "chunk longer than the datagram",
		  PacketBytes({ { 11, 0, 0, 12, 0, 0, 0, 0 } }),
		  0u,
		  "no space for 4-byte padded announced length" },
		{ "length field 5 without its padding",
		  Concat({ PacketBytes({}), { 0xEE, 0, 0, 5, 'x', 0, 0, 0 }, { 0xEE, 0, 0, 5 } }),
		  0u,
		  "no space for 4-byte padded announced length" },
		{ "chunk rejected by its class",
		  PacketBytes({ ChunkBytes(11, 0, U32(0)) }),
		  0u,
		  "CookieAckChunk length field must be 4" },
	};

	for (const auto& c : cases)
	{
		// Declared outside the lambda so that the packet survives the log capture and can be
		// examined afterwards.
		std::unique_ptr<Packet> packet;
		const std::string warnings =
		  Warnings([&]() { packet.reset(Packet::Parse(c.datagram.data(), c.datagram.size())); });

		if (c.warning)
		{
			EXPECT_EQ(packet, nullptr) << c.name;
			// Only a part of the log text is matched, so the wording around it may change freely.
			EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.name << ": " << warnings;

			// There is no packet to look into for a rejected datagram.
			continue;
		}

		ASSERT_NE(packet, nullptr) << c.name << ": " << warnings;
		// A datagram that parses must also do so silently.
		EXPECT_EQ(warnings, "") << c.name;
		EXPECT_EQ(packet->GetLength(), c.datagram.size()) << c.name;
		EXPECT_EQ(packet->GetChunksCount(), c.chunks) << c.name;
		// The count is one past the last valid index, so this checks that an index out of range
		// gives null.
		EXPECT_EQ(packet->GetChunkAt(packet->GetChunksCount()), nullptr) << c.name;
	}
}

TEST_F(SctpPacketTest, EmptyPacketAndPaddedChunk)
{
	const Bytes empty = PacketBytes({});
	// The packet points into the vector's bytes, so the vector has to stay alive and unresized
	// while the packet is used.
	std::unique_ptr<Packet> packet(Packet::Parse(empty.data(), empty.size()));

	ASSERT_NE(packet, nullptr);
	EXPECT_FALSE(packet->HasChunks());
	EXPECT_EQ(packet->GetChunkAt(0), nullptr);
	EXPECT_EQ(packet->GetSourcePort(), 5000u);
	EXPECT_EQ(packet->GetVerificationTag(), 0x01020304u);

	const Bytes withUnknown = PacketBytes({ ChunkBytes(0xEE, 0, { 'x' }) });

	packet.reset(Packet::Parse(withUnknown.data(), withUnknown.size()));

	ASSERT_NE(packet, nullptr);
	ASSERT_EQ(packet->GetChunksCount(), 1u);
	// GetLength() counts the padding (4 + 1 + 3 = 8), while GetLengthField() returns the announced
	// 5.
	EXPECT_EQ(packet->GetChunkAt(0)->GetLength(), 8u);
	EXPECT_EQ(packet->GetChunkAt(0)->GetLengthField(), 5u);
	// Type 0xEE has no class of its own, so the chunk is found as UnknownChunk; asking for a class
	// that is absent gives null.
	EXPECT_NE(packet->GetFirstChunkOfType<UnknownChunk>(), nullptr);
	EXPECT_EQ(packet->GetFirstChunkOfType<DataChunk>(), nullptr);
}

TEST_F(SctpPacketTest, SerializeAndCloneNeedTheWholeLength)
{
	// Chunk offsets used below: the heartbeat request starts at 12 and takes 12 bytes, the
	// COOKIE-ACK starts at 24 and takes 4, and the unknown chunk starts at 28 and takes 8, for 36
	// bytes in total.
	const Bytes datagram = PacketBytes({ ChunkBytes(4, 0, Item(1, Text("info"))),
	                                     ChunkBytes(11, 0, {}),
	                                     ChunkBytes(0xEE, 0, Text("abc")) });
	std::unique_ptr<Packet> packet(Packet::Parse(datagram.data(), datagram.size()));

	ASSERT_NE(packet, nullptr);

	// One byte too few, the closest size that must still be refused.
	Bytes shortBuffer(datagram.size() - 1u);

	EXPECT_THROW(packet->Clone(shortBuffer.data(), shortBuffer.size()), QuorvenalTypeError);

	// An exact fit must be enough, and the filler would show any byte that Clone() failed to
	// write.
	Bytes exact(datagram.size(), 0xEE);
	std::unique_ptr<Packet> clone(packet->Clone(exact.data(), exact.size()));

	EXPECT_EQ(exact, datagram);
	ASSERT_EQ(clone->GetChunksCount(), 3u);

	for (size_t i = 0; i < 3u; ++i)
	{
		// Buffers differ, so offsets from their starts are compared rather than pointers.
		EXPECT_EQ(
		  clone->GetChunkAt(i)->GetBuffer() - exact.data(),
		  packet->GetChunkAt(i)->GetBuffer() - datagram.data());
		EXPECT_EQ(clone->GetChunkAt(i)->GetLength(), packet->GetChunkAt(i)->GetLength());
	}

	// The nested parameter moved with its chunk.
	EXPECT_EQ(clone->GetChunkAt(0)->GetParameterAt(0)->GetBuffer(), exact.data() + 16);

	EXPECT_THROW(clone->Serialize(shortBuffer.data(), shortBuffer.size()), QuorvenalTypeError);
	// A refused Serialize() must leave the packet on its old buffer, not halfway between the two.
	EXPECT_EQ(clone->GetBuffer(), exact.data());

	Bytes moved(datagram.size());

	clone->Serialize(moved.data(), moved.size());

	EXPECT_EQ(moved, datagram);
	// Chunks and nested parameters are relocated by the distance between buffers; a pointer left
	// behind would still refer to the old bytes.
	EXPECT_EQ(clone->GetChunkAt(2)->GetBuffer(), moved.data() + 28);
	EXPECT_EQ(clone->GetChunkAt(0)->GetParameterAt(0)->GetBuffer(), moved.data() + 16);
}

TEST_F(SctpPacketTest, FactoryAndChecksum)
{
	uint8_t buffer[16];

	// Garbage filler, so that the zero header fields checked below can only come from Factory().
	std::memset(buffer, 0xA5, sizeof(buffer));

	// The common header takes 12 bytes, so 11 cannot hold it.
	EXPECT_THROW(Packet::Factory(buffer, 11), QuorvenalTypeError);

	std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

	EXPECT_EQ(packet->GetLength(), 12u);
	EXPECT_EQ(packet->GetSourcePort(), 0u);
	EXPECT_EQ(packet->GetDestinationPort(), 0u);
	EXPECT_EQ(packet->GetVerificationTag(), 0u);
	EXPECT_EQ(packet->GetChecksum(), 0u);

	packet->SetSourcePort(5000);
	packet->SetDestinationPort(5000);
	packet->SetVerificationTag(0x01020304u);
	packet->BuildChunkInPlace<CookieAckChunk>()->Consolidate();
	// Has to come last: the checksum covers the header fields and chunks, so a later change to
	// them would invalidate it.
	packet->WriteCRC32cChecksum();

	EXPECT_EQ(packet->GetChecksum(), CookieAckChecksumField);
	EXPECT_TRUE(packet->ValidateCRC32cChecksum());

	Bytes expected = CookieAckPacket;

	// The prepared bytes hold a zero checksum; offset 8 is where the field sits, after the two
	// ports and the tag.
	Utils::Byte::Set4Bytes(expected.data(), 8, CookieAckChecksumField);
	EXPECT_EQ(BytesOf(*packet), expected);

	// Any changed byte, the checksum field's included, breaks it.
	for (size_t i = 0; i < packet->GetLength(); ++i)
	{
		// The packet reads straight from this buffer, so flipping a bit here changes the packet.
		// It is flipped back after the check so that a single byte is wrong at a time.
		buffer[i] ^= 0x01u;
		EXPECT_FALSE(packet->ValidateCRC32cChecksum()) << i;
		buffer[i] ^= 0x01u;
	}

	EXPECT_TRUE(packet->ValidateCRC32cChecksum());
}

// Regression: validating wrote a zero into the checksum field of the received bytes and put it
// back. The bytes of a received datagram are const; here they lie in a read-only page, where
// any write faults.
TEST_F(SctpPacketTest, ValidationDoesNotWriteIntoReceivedBytes)
{
	const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	// A whole page is mapped because mprotect() changes access by page.
	void* page = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	ASSERT_NE(page, MAP_FAILED);

	auto* bytes = static_cast<uint8_t*>(page);

	std::memcpy(bytes, CookieAckPacket.data(), CookieAckPacket.size());
	Utils::Byte::Set4Bytes(bytes, 8, CookieAckChecksumField);
	// Protection is applied only once the bytes are in place; the copy above would fault
	// otherwise.
	ASSERT_EQ(mprotect(page, pageSize, PROT_READ), 0);

	std::unique_ptr<Packet> packet(Packet::Parse(bytes, CookieAckPacket.size()));

	ASSERT_NE(packet, nullptr);
	EXPECT_TRUE(packet->ValidateCRC32cChecksum());

	// The packet points into the page, so it is destroyed before the page is unmapped.
	packet.reset();
	munmap(page, pageSize);
}

TEST_F(SctpPacketTest, BuildInPlaceRespectsTheBufferAndTheOrder)
{
	// Exactly the 12-byte common header plus the 16-byte fixed part of a DATA chunk, which leaves
	// no room for payload.
	uint8_t buffer[28];
	std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
	auto* data = packet->BuildChunkInPlace<DataChunk>();
	const uint8_t payload[10]{};

	EXPECT_EQ(data->GetBufferLength(), 16u);
	EXPECT_TRUE(packet->NeedsConsolidation());
	// While a chunk is being built the space behind it is not settled, so both ways of adding
	// another are refused with QuorvenalError.
	EXPECT_THROW(packet->BuildChunkInPlace<CookieAckChunk>(), QuorvenalError);

	uint8_t otherBuffer[4];
	std::unique_ptr<CookieAckChunk> other(CookieAckChunk::Factory(otherBuffer, sizeof(otherBuffer)));

	EXPECT_THROW(packet->AddChunk(other.get()), QuorvenalError);
	// The 10 bytes do not fit into the chunk's 16, and the failed setter must leave both lengths
	// as they were.
	EXPECT_THROW(data->SetUserDataPayload(payload, sizeof(payload)), QuorvenalTypeError);
	EXPECT_EQ(data->GetLength(), 16u);
	EXPECT_EQ(data->GetLengthField(), 16u);

	data->Consolidate();

	EXPECT_FALSE(packet->NeedsConsolidation());
	EXPECT_EQ(packet->GetLength(), 28u);
	EXPECT_EQ(packet->GetChunksCount(), 1u);
	// The packet is consolidated now, so the refusal has another cause: 0 of the 28 bytes are
	// left.
	EXPECT_THROW(packet->BuildChunkInPlace<InitChunk>(), QuorvenalTypeError);
	EXPECT_THROW(packet->AddChunk(other.get()), QuorvenalTypeError);
	EXPECT_EQ(packet->GetLength(), 28u);

	// A second Consolidate() adds nothing.
	data->Consolidate();

	EXPECT_EQ(packet->GetChunksCount(), 1u);
}

TEST_F(SctpPacketTest, ChunkWithOngoingParameterDoesNotConsolidate)
{
	uint8_t buffer[64];
	std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
	auto* heartbeat = packet->BuildChunkInPlace<HeartbeatRequestChunk>();
	auto* info      = heartbeat->BuildParameterInPlace<HeartbeatInfoParameter>();

	// The parameter is still unfinished, so the chunk cannot be closed. The failure also ends the
	// packet's wait for this chunk, which lets a new one be started below.
	EXPECT_THROW(heartbeat->Consolidate(), QuorvenalError);
	EXPECT_FALSE(packet->NeedsConsolidation());
	EXPECT_EQ(packet->GetChunksCount(), 0u);
	EXPECT_EQ(packet->GetLength(), 12u);

	// Both stay the caller's.
	delete info;
	delete heartbeat;

	heartbeat = packet->BuildChunkInPlace<HeartbeatRequestChunk>();
	info      = heartbeat->BuildParameterInPlace<HeartbeatInfoParameter>();
	info->SetInfo(reinterpret_cast<const uint8_t*>("abc"), 3);
	// Inner before outer: the parameter has to join its chunk before the chunk can join the
	// packet.
	info->Consolidate();
	heartbeat->Consolidate();

	EXPECT_EQ(packet->GetLength(), 24u);
	// The chunk's length field is 4 + 7 = 11, without the parameter's last padding byte, which
	// still counts in the packet's 12 + 12 = 24.
	const Bytes expected =
	  Concat({ Bytes(12, 0), { 4, 0, 0, 11 }, { 0, 1, 0, 7, 'a', 'b', 'c', 0 } });

	EXPECT_EQ(BytesOf(*packet), expected);
}

TEST_F(SctpPacketTest, AddChunkCopiesIt)
{
	const Bytes datagram = PacketBytes({ ChunkBytes(4, 0, Item(1, Text("hb"))) });
	std::unique_ptr<Packet> received(Packet::Parse(datagram.data(), datagram.size()));

	ASSERT_NE(received, nullptr);

	// Room for the 24-byte result and 4 spare bytes, so a second copy of the 12-byte chunk cannot
	// fit.
	Bytes buffer(datagram.size() + 4u, 0xA5);
	std::unique_ptr<Packet> packet(Packet::Factory(buffer.data(), buffer.size()));

	packet->AddChunk(received->GetChunkAt(0));

	ASSERT_EQ(packet->GetChunksCount(), 1u);
	// The chunk in the packet is a new one over this buffer, and the received one stays usable, as
	// the second AddChunk() call shows.
	EXPECT_EQ(packet->GetChunkAt(0)->GetBuffer(), buffer.data() + 12);
	EXPECT_EQ(packet->GetChunkAt(0)->GetParametersCount(), 1u);
	EXPECT_EQ(
	  Bytes(buffer.begin() + 12, buffer.begin() + 24), Bytes(datagram.begin() + 12, datagram.end()));
	EXPECT_THROW(packet->AddChunk(received->GetChunkAt(0)), QuorvenalTypeError);
	EXPECT_EQ(packet->GetLength(), 24u);
}

TEST_F(SctpPacketTest, Dump)
{
	const Bytes datagram = PacketBytes({ ChunkBytes(11, 0, {}) });
	std::unique_ptr<Packet> packet(Packet::Parse(datagram.data(), datagram.size()));

	ASSERT_NE(packet, nullptr);
	// The argument is the indentation level, two spaces each, and nested chunks go one level
	// deeper. The tag is printed in decimal: 0x01020304 is 16909060.
	EXPECT_EQ(
	  CaptureStdout([&]() { packet->Dump(1); }),
	  "  <SCTP::Packet>\n"
	  "    length: 16 (buffer length: 16)\n"
	  "    source port: 5000\n"
	  "    destination port: 5000\n"
	  "    verification tag: 16909060\n"
	  "    checksum: 0\n"
	  "    chunks count: 1\n"
	  "    needs consolidation of chunks: no\n"
	  "    <SCTP::CookieAckChunk>\n"
	  "      type: 11 (COOKIE-ACK) (unknown: no)\n"
	  "      flags: 00000000\n"
	  "      length field: 4 (padding: 0, buffer length: 4)\n"
	  "      needs consolidation of parameters or error causes: no\n"
	  "    </SCTP::CookieAckChunk>\n"
	  "  </SCTP::Packet>\n");
}
