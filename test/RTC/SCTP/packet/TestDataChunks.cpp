/*
 * Checks the chunks that carry, acknowledge or skip user data, either by parsing raw bytes and
 * comparing the getters with expected values, or by building a chunk in a local buffer and driving
 * its setters. The tests pin down field layout, padding, the sorting and merging of SACK blocks,
 * and what a chunk still holds after a setter has thrown. Each test owns its buffers and shares no
 * state with the others.
 */
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/ForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "core/QuorvenalError.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <gtest/gtest.h>
#include <memory>

using namespace SctpTest;
using namespace RTC::SCTP;

namespace
{
	class SctpDataChunkTest : public SctpLogTest
	{
	};

	using Block  = SackChunk::GapAckBlock;
	using Blocks = std::vector<Block>;

	// A received SACK with these gap ack blocks and no duplicates.
	Bytes SackWithBlocks(const Blocks& blocks)
	{
		// Both counts come before the variable part, so the block count is taken from the table up
		// front; the 16-bit cast keeps its value up to 65535 blocks.
		Bytes value =
		  Concat({ U32(1000), U32(65536), U16(static_cast<uint16_t>(blocks.size())), U16(0) });

		for (const auto& block : blocks)
		{
			value = Concat({ value, U16(block.start), U16(block.end) });
		}

		return ChunkBytes(3, 0, value);
	}
} // namespace

TEST_F(SctpDataChunkTest, ValidatedGapAckBlocks)
{
	struct Case
	{
		const char* name;
		Blocks wire;
		// What remains once blocks with start above end are dropped and the rest are sorted by
		// start and merged. Blocks merge when they overlap or touch: 1999 and 2000 join, 20999 and
		// 60000 do not. For {5,10}, {8,20}, {9,12} the end must stay 20 although the last block
		// ends at 12.
		Blocks validated;
	};

	const std::vector<Case> cases = {
		{ "none", {}, {} },
		{ "in order", { { 2, 3 }, { 5, 9 }, { 11, 11 } }, { { 2, 3 }, { 5, 9 }, { 11, 11 } } },
		{ "adjacent blocks merge", { { 1000, 1999 }, { 2000, 2999 } }, { { 1000, 2999 } } },
		{ "adjacent and apart",
		  { { 10000, 19999 }, { 20000, 20999 }, { 60000, 60999 } },
		  { { 10000, 20999 }, { 60000, 60999 } } },
		{ "first block at 1 stays", { { 1, 2 }, { 5, 6 } }, { { 1, 2 }, { 5, 6 } } },
		{ "first block at 0 stays", { { 0, 2 } }, { { 0, 2 } } },
		{ "out of order sorted", { { 20, 25 }, { 5, 7 } }, { { 5, 7 }, { 20, 25 } } },
		{ "overlapping merge", { { 5, 10 }, { 8, 20 }, { 9, 12 } }, { { 5, 20 } } },
		{ "reversed blocks dropped", { { 9, 5 }, { 20, 25 }, { 30, 29 } }, { { 20, 25 } } },
		{ "near the top of 16 bits", { { 65534, 65535 }, { 2, 2 } }, { { 2, 2 }, { 65534, 65535 } } },
	};

	for (const auto& c : cases)
	{
		const Bytes bytes = SackWithBlocks(c.wire);
		const auto chunk  = ParseChunk(bytes);
		const auto* sack  = dynamic_cast<const SackChunk*>(chunk.get());

		ASSERT_NE(sack, nullptr) << c.name;
		// Parsing accepts unsorted and reversed blocks, and this getter returns them in wire
		// order; the cleanup shows only in the validated getter.
		EXPECT_EQ(sack->GetGapAckBlocks(), c.wire) << c.name;
		EXPECT_EQ(sack->GetValidatedGapAckBlocks(), c.validated) << c.name;
	}
}

TEST_F(SctpDataChunkTest, SackGrowsBlocksBeforeDuplicates)
{
	// Exactly the final size: 16 fixed bytes, 3 blocks of 4 and 4 duplicates of 4 make 44, so one
	// more entry of either kind cannot fit.
	uint8_t buffer[44];

	std::memset(buffer, 0xA5, sizeof(buffer));

	std::unique_ptr<SackChunk> sack(SackChunk::Factory(buffer, sizeof(buffer)));

	EXPECT_TRUE(sack->GetGapAckBlocks().empty());
	EXPECT_TRUE(sack->GetDuplicateTsns().empty());

	// Blocks precede duplicates on the wire, so each block added here lands where duplicates
	// already sit and they must move up by 4 bytes intact. Both lists keep their call order.
	sack->AddDuplicateTsn(11);
	sack->AddGapAckBlock(2, 3);
	sack->AddDuplicateTsn(12);
	sack->AddGapAckBlock(5, 6);
	sack->AddDuplicateTsn(13);
	sack->AddGapAckBlock(8, 9);
	sack->AddDuplicateTsn(14);

	EXPECT_EQ(sack->GetLength(), 44u);
	EXPECT_EQ(sack->GetGapAckBlocks(), (Blocks{ { 2, 3 }, { 5, 6 }, { 8, 9 } }));
	EXPECT_EQ(sack->GetDuplicateTsns(), (std::vector<uint32_t>{ 11, 12, 13, 14 }));

	// Full: the counts stay as they are.
	EXPECT_THROW(sack->AddGapAckBlock(20, 21), QuorvenalTypeError);
	EXPECT_THROW(sack->AddDuplicateTsn(15), QuorvenalTypeError);
	EXPECT_EQ(sack->GetGapAckBlocks().size(), 3u);
	EXPECT_EQ(sack->GetDuplicateTsns().size(), 4u);

	const auto parsed = ParseChunk(Bytes(buffer, buffer + sizeof(buffer)));

	EXPECT_NE(parsed, nullptr);
}

TEST_F(SctpDataChunkTest, DataChunkUserData)
{
	uint8_t buffer[64];
	std::unique_ptr<DataChunk> data(DataChunk::Factory(buffer, sizeof(buffer)));

	EXPECT_EQ(data->GetLength(), 16u);
	EXPECT_FALSE(data->HasUserDataPayload());
	EXPECT_EQ(data->GetUserDataPayload(), nullptr);
	EXPECT_EQ(data->GetTsn(), 0u);
	EXPECT_EQ(data->GetMessageId(), 0u);
	EXPECT_EQ(data->GetFragmentSequenceNumber(), 0u);

	const UserData userData(123, 4444, 77, 88, 56789, { 1, 2, 3, 4 }, true, true, true);

	data->SetTsn(9);
	data->SetUserData(UserData(userData));

	EXPECT_EQ(data->GetLength(), 20u);
	EXPECT_EQ(data->GetFlags(), 0b00000111);
	EXPECT_EQ(data->GetTsn(), 9u);
	// MID and FSN do not travel in DATA.
	EXPECT_EQ(
	  data->MakeUserData(), UserData(123, 4444, 0, 0, 56789, { 1, 2, 3, 4 }, true, true, true));

	// A payload that cannot fit the Length field throws and changes nothing.
	std::vector<uint8_t> big(65535u, 0u);
	// 16 + 65535 = 65551 exceeds the 16-bit Length field but fits in these 70000 bytes, so the
	// throws below come from the field limit and not from a lack of room.
	std::vector<uint8_t> hugeBuffer(70000u);
	std::unique_ptr<DataChunk> large(DataChunk::Factory(hugeBuffer.data(), hugeBuffer.size()));

	large->SetUserDataPayload(buffer, 3);

	EXPECT_EQ(large->GetLength(), 20u);
	EXPECT_EQ(large->GetLengthField(), 19u);
	EXPECT_THROW(large->SetUserDataPayload(big.data(), 65535u), QuorvenalTypeError);
	EXPECT_THROW(
	  large->SetUserData(UserData(1, 1, 0, 0, 1, big, true, true, false)), QuorvenalTypeError);
	EXPECT_EQ(large->GetLength(), 20u);
	EXPECT_EQ(large->GetLengthField(), 19u);
	// The rejected user data had its begin flag set, so a B still false proves that no flag was
	// written before the payload was refused.
	EXPECT_FALSE(large->GetB());
}

TEST_F(SctpDataChunkTest, IDataChunkFieldAt16DependsOnB)
{
	uint8_t buffer[64];
	std::unique_ptr<IDataChunk> idata(IDataChunk::Factory(buffer, sizeof(buffer)));

	EXPECT_EQ(idata->GetLength(), 20u);
	EXPECT_FALSE(idata->GetB());
	EXPECT_THROW(idata->SetPayloadProtocolId(51), QuorvenalError);

	idata->SetFragmentSequenceNumber(6);

	EXPECT_EQ(idata->GetFragmentSequenceNumber(), 6u);
	EXPECT_EQ(idata->GetPayloadProtocolId(), 0u);

	// Setting B keeps the 4 bytes at offset 16 and changes only their meaning: the 6 stored as FSN
	// now reads as PPID 6, while the FSN getter answers 0.
	idata->SetB(true);

	EXPECT_THROW(idata->SetFragmentSequenceNumber(7), QuorvenalError);
	EXPECT_EQ(idata->GetFragmentSequenceNumber(), 0u);
	EXPECT_EQ(idata->GetPayloadProtocolId(), 6u);

	// A middle fragment carries its FSN, a first one its PPID; SSN never travels.
	idata->SetUserData(UserData(5, 99, 1234, 3, 51, { 9, 9 }, false, false, true));

	EXPECT_EQ(idata->MakeUserData(), UserData(5, 0, 1234, 3, 0, { 9, 9 }, false, false, true));

	idata->SetUserData(UserData(5, 99, 1234, 3, 51, { 9 }, true, false, false));

	EXPECT_EQ(idata->MakeUserData(), UserData(5, 0, 1234, 0, 51, { 9 }, true, false, false));
	// 20 fixed bytes and 1 of payload give a length field of 21, padded to 24.
	EXPECT_EQ(idata->GetLength(), 24u);
	EXPECT_EQ(idata->GetLengthField(), 21u);
}

TEST_F(SctpDataChunkTest, ForwardTsnEntries)
{
	const Bytes forwardBytes =
	  ChunkBytes(192, 0, Concat({ U32(50), U16(1), U16(2), U16(3), U16(4) }));
	// The entry count follows from the length: 16 bytes less 8 fixed ones leave 8, which is two
	// entries of 4.
	const auto forward     = ParseChunk(forwardBytes);
	const auto* forwardTsn = dynamic_cast<const ForwardTsnChunk*>(forward.get());

	ASSERT_NE(forwardTsn, nullptr);
	EXPECT_EQ(forwardTsn->GetNumberOfSkippedStreams(), 2u);
	EXPECT_EQ(
	  forwardTsn->GetSkippedStreams(),
	  (std::vector<AnyForwardTsnChunk::SkippedStream>{ { 1, 2 }, { 3, 4 } }));

	// Length 32: three entries of 8 bytes.
	const Bytes iforwardBytes = ChunkBytes(
	  194,
	  0,
	  Concat({ U32(60),
	           U16(1),
	           { 0, 1 },
	           U32(7),
	           U16(2),
	           { 0, 0 },
	           U32(8),
	           U16(3),
	           { 0xFF, 0x01 },
	           U32(9) }));
	// The third entry has its reserved bits filled with 0xFF next to the U flag; they must not
	// stop it from reading as unordered.
	const auto iforward     = ParseChunk(iforwardBytes);
	const auto* iforwardTsn = dynamic_cast<const IForwardTsnChunk*>(iforward.get());

	ASSERT_NE(iforwardTsn, nullptr);
	EXPECT_EQ(iforwardTsn->GetNumberOfSkippedStreams(), 3u);
	EXPECT_EQ(
	  iforwardTsn->GetSkippedStreams(),
	  (std::vector<AnyForwardTsnChunk::SkippedStream>{
	    { true, 1, 7 }, { false, 2, 8 }, { true, 3, 9 } }));
}
