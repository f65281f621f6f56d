/*
 * Builds and parses transport-wide RTCP feedback packets and checks their chunks, deltas, sizes
 * and bytes. Most build tests create a packet with a base, add packets in sequence order, call
 * Finish() and then look at the result, since the last statuses may become chunks only in
 * Finish(). Parse tests go the other way: they wrap a hand-written FCI in a feedback header, parse
 * it while log output is captured, and compare fields, results or warnings. Several tests join
 * both directions by serialising a built packet and parsing it back. Times are in milliseconds,
 * reference times in units of 64 ms and deltas in units of 250 us.
 */
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "test/RTC/RTCP/FeedbackTestHelpers.hpp"
#include <gtest/gtest.h>

using namespace RtcpTest;
using RTC::RTCP::FeedbackRtpTransportPacket;
using Result = FeedbackRtpTransportPacket::AddPacketResult;
using Status = FeedbackRtpTransportPacket::Status;

namespace
{
	// Far above the size of the packets built with it, so a MAX_SIZE_EXCEEDED under this limit
	// comes from something other than the number of bytes.
	constexpr size_t MaxLen{ 1200u };

	using ChunkList = std::vector<std::pair<char, uint16_t>>;

	// The captured log matters as much as the packet here: the parse tests use it to tell why a
	// packet was dropped.
	class FeedbackRtpTransportPacketTest : public LogCapture
	{
	protected:
		// A feedback with base `base` at `baseMs`.
		static FeedbackRtpTransportPacket* Build(uint16_t base, int64_t baseMs)
		{
			// The caller owns the returned packet; the tests put it straight into a unique_ptr.
			auto* packet = new FeedbackRtpTransportPacket(SenderSsrc, MediaSsrc);

			packet->SetBase(base, baseMs);

			return packet;
		}

		// The chunks as (kind, status count) pairs: 'R' run length, '1' one-bit, '2' two-bit.
		static ChunkList Chunks(const FeedbackRtpTransportPacket& packet)
		{
			ChunkList chunks;

			for (const auto* chunk : packet.GetChunks())
			{
				// A chunk of none of the three classes keeps '?' and so fails the comparison with
				// the expected list.
				char kind = '?';

				if (dynamic_cast<const FeedbackRtpTransportPacket::RunLengthChunk*>(chunk))
				{
					kind = 'R';
				}
				else if (dynamic_cast<const FeedbackRtpTransportPacket::OneBitVectorChunk*>(chunk))
				{
					kind = '1';
				}
				else if (dynamic_cast<const FeedbackRtpTransportPacket::TwoBitVectorChunk*>(chunk))
				{
					kind = '2';
				}

				chunks.emplace_back(kind, chunk->GetCount());
			}

			return chunks;
		}

		// Parses one TCC packet from its FCI (after the 12-byte feedback header).
		FeedbackRtpTransportPacket* ParseFci(const Bytes& fci, Bytes& datagram, std::string& warnings)
		{
			// Feedback message type 15 is transport-wide feedback. The datagram goes out to the
			// caller, which can compare it with what the parsed packet serialises to.
			datagram = Feedback(Rtpfb, 15, fci);

			auto* packet = ParseCapturing(datagram, warnings);

			// Null when parsing failed, so callers must check the pointer before using it.
			return dynamic_cast<FeedbackRtpTransportPacket*>(packet);
		}
	};


} // namespace

TEST_F(FeedbackRtpTransportPacketTest, ThreeConsecutivePacketsMakeOneRunLengthChunk)
{
	// 1000 ms is 15 whole units of 64 ms (960 ms) plus 40 ms. The reference time is therefore 15
	// and the first delta carries the remaining 40 ms as 160.
	std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(1000, 1000));

	EXPECT_EQ(packet->AddPacket(1000, 1000, MaxLen), Result::SUCCESS);
	EXPECT_EQ(packet->AddPacket(1001, 1001, MaxLen), Result::SUCCESS);
	EXPECT_EQ(packet->AddPacket(1002, 1002, MaxLen), Result::SUCCESS);
	EXPECT_TRUE(packet->IsSerializable());

	packet->Finish();

	EXPECT_EQ(packet->GetReferenceTime(), 15);
	EXPECT_EQ(packet->GetDeltas(), (std::vector<int16_t>{ 160, 4, 4 }));
	EXPECT_EQ(packet->GetPacketStatusCount(), 3u);
	EXPECT_EQ(Chunks(*packet), (ChunkList{ { 'R', 3 } }));
	// 20 bytes of headers and fixed fields, 2 for the chunk and 3 for the deltas make 25, padded
	// to 28.
	EXPECT_EQ(packet->GetSize(), 28u);

	// The chunk 0x2003 has its top bit clear for a run length, then status 1 (small delta) in two
	// bits and the count 3 in the low 13 bits.
	const Bytes expected = Feedback(
	  Rtpfb, 15, { 0x03, 0xE8, 0x00, 0x03, 0x00, 0x00, 0x0F, 0x00, 0x20, 0x03, 160, 4, 4, 0, 0, 0 });

	EXPECT_EQ(SerializeToBytes(*packet), expected);

	const auto results = packet->GetPacketResults();

	ASSERT_EQ(results.size(), 3u);
	EXPECT_EQ(results[0].sequenceNumber, 1000u);
	EXPECT_EQ(results[0].receivedAtMs, 1000);
	EXPECT_EQ(results[2].sequenceNumber, 1002u);
	EXPECT_EQ(results[2].receivedAtMs, 1002);
}

TEST_F(FeedbackRtpTransportPacketTest, GapAndPacketMakeOneTwoBitVectorChunk)
{
	std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(1000, 1000));

	EXPECT_EQ(packet->AddPacket(1000, 1000, MaxLen), Result::SUCCESS);
	// Sequence numbers 1001 to 1004 are lost. They get a status but no delta, which gives six
	// statuses and only two deltas; the second delta is 10 ms, or 40 units.
	EXPECT_EQ(packet->AddPacket(1005, 1010, MaxLen), Result::SUCCESS);

	packet->Finish();

	EXPECT_EQ(packet->GetPacketStatusCount(), 6u);
	EXPECT_EQ(packet->GetDeltas(), (std::vector<int16_t>{ 160, 40 }));
	EXPECT_EQ(Chunks(*packet), (ChunkList{ { '2', 6 } }));

	const Bytes bytes = SerializeToBytes(*packet);

	ASSERT_EQ(bytes.size(), 24u);
	// 0xD004 in bits is 11 for a two-bit vector, then 01 00 00 00 00 01 and an unused 00: small
	// delta, four not received, small delta.
	EXPECT_EQ(bytes[20], 0xD0);
	EXPECT_EQ(bytes[21], 0x04);

	const auto results = packet->GetPacketResults();

	ASSERT_EQ(results.size(), 6u);
	EXPECT_TRUE(results[0].received);
	EXPECT_EQ(results[0].receivedAtMs, 1000);

	for (size_t i = 1; i < 5; ++i)
	{
		// Lost packets still appear in the results, so the index of a result stays its distance
		// from the base sequence number.
		EXPECT_FALSE(results[i].received);
		EXPECT_EQ(results[i].sequenceNumber, 1000u + i);
	}

	EXPECT_TRUE(results[5].received);
	EXPECT_EQ(results[5].receivedAtMs, 1010);
}

TEST_F(FeedbackRtpTransportPacketTest, RunsAndMixedStatusesBecomeTheirChunks)
{
	std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(0, 0));
	uint16_t seq = 0;
	int64_t ms   = 0;

	// Ten small deltas, then large ones (100 ms apart).
	for (int i = 0; i < 10; ++i)
	{
		ASSERT_EQ(packet->AddPacket(seq++, ms++, MaxLen), Result::SUCCESS);
	}

	// The previous packet arrived at 9 ms and this one at 110 ms: 101 ms is 404 units, beyond the
	// 255 that a one-byte delta holds. The change of status closes the run of ten, while the new
	// status is not in a chunk yet.
	ASSERT_EQ(packet->AddPacket(seq++, ms += 100, MaxLen), Result::SUCCESS);
	EXPECT_EQ(Chunks(*packet), (ChunkList{ { 'R', 10 } }));

	for (int i = 0; i < 6; ++i)
	{
		ASSERT_EQ(packet->AddPacket(seq++, ms += 100, MaxLen), Result::SUCCESS);
	}

	// The seventh large delta completes a two-bit vector, which holds exactly seven statuses, so
	// the chunk is there before Finish() is called.
	EXPECT_EQ(Chunks(*packet), (ChunkList{ { 'R', 10 }, { '2', 7 } }));

	for (int i = 0; i < 9; ++i)
	{
		ASSERT_EQ(packet->AddPacket(seq++, ms += 100, MaxLen), Result::SUCCESS);
	}

	packet->Finish();

	// The nine large deltas after the vector come out as one run; 10 + 7 + 9 gives the 26 statuses
	// checked below.
	EXPECT_EQ(Chunks(*packet), (ChunkList{ { 'R', 10 }, { '2', 7 }, { 'R', 9 } }));
	EXPECT_EQ(packet->GetPacketStatusCount(), 26u);

	// What was built parses back to the same results.
	const Bytes bytes = SerializeToBytes(*packet);
	std::string warnings;
	Chain chain(ParseCapturing(bytes, warnings));
	auto* parsed = dynamic_cast<FeedbackRtpTransportPacket*>(chain.Get());

	ASSERT_NE(parsed, nullptr) << warnings;
	EXPECT_EQ(parsed->GetDeltas(), packet->GetDeltas());
	EXPECT_EQ(Chunks(*parsed), Chunks(*packet));
	EXPECT_EQ(SerializeToBytes(*parsed), bytes);
}

TEST_F(FeedbackRtpTransportPacketTest, AGapAfterAFlushIsAVectorThenARun)
{
	std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(0, 0));

	ASSERT_EQ(packet->AddPacket(0, 0, MaxLen), Result::SUCCESS);
	// Leaves 100 packets lost, 1 to 100. The first six fill up the vector begun by packet 0 and
	// the other 94 need a run of their own.
	ASSERT_EQ(packet->AddPacket(101, 10, MaxLen), Result::SUCCESS);

	packet->Finish();

	// SD + 6 NR, then 94 NR, then the packet.
	EXPECT_EQ(Chunks(*packet), (ChunkList{ { '2', 7 }, { 'R', 94 }, { 'R', 1 } }));
	EXPECT_EQ(packet->GetPacketStatusCount(), 102u);
}

TEST_F(FeedbackRtpTransportPacketTest, OldAndDuplicatePacketsChangeNothing)
{
	std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(65534, 0));

	ASSERT_EQ(packet->AddPacket(65534, 0, MaxLen), Result::SUCCESS);
	// From 65534 over the wrap to 1 there are four statuses: 65534, 65535, 0 and 1, of which the
	// middle two are lost.
	ASSERT_EQ(packet->AddPacket(1, 5, MaxLen), Result::SUCCESS); // across the wrap

	// A duplicate of the latest packet, a late one already reported as lost, the base itself and
	// one from before the base. Each is accepted with SUCCESS but leaves no trace: packet 0 stays
	// lost.
	for (const uint16_t old : { 1, 0, 65534, 65000 })
	{
		EXPECT_EQ(packet->AddPacket(old, 10, MaxLen), Result::SUCCESS);
	}

	packet->Finish();

	EXPECT_EQ(packet->GetPacketStatusCount(), 4u);
	EXPECT_EQ(packet->GetDeltas().size(), 2u);
	EXPECT_EQ(packet->GetLatestSequenceNumber(), 1u);
}

TEST_F(FeedbackRtpTransportPacketTest, GapsAndDelaysBeyondTheFormatAreFatal)
{
	struct Case
	{
		const char* name;
		// With 0 as the previous packet, the number lost is this value minus one. The limit of
		// 8191 is the largest count that fits in the 13 bits of a run-length chunk.
		uint16_t sequenceNumber;
		// A delay of 8191 ms is 32764 units and fits an int16_t, while 8192 ms is 32768 and does
		// not. The negative side has the same limit, so -8192 ms is refused even though -32768
		// would fit.
		int64_t ms;
		Result result;
		// Expected status of the second packet. A negative delay needs the two-byte form, because
		// the one-byte form is unsigned. FATAL cases leave the loop before this is read.
		Status status;
	};

	// The previous packet is 0 at 64 ms.
	const Case cases[] = {
		{ "gap of 8191", 8192, 64, Result::SUCCESS, Status::SmallDelta },
		{ "gap of 8192", 8193, 64, Result::FATAL, Status::None },
		{ "delay of 8191 ms", 1, 64 + 8191, Result::SUCCESS, Status::LargeDelta },
		{ "delay of 8192 ms", 1, 64 + 8192, Result::FATAL, Status::None },
		{ "delay of -1 ms", 1, 63, Result::SUCCESS, Status::LargeDelta },
		{ "delay of -8191 ms", 1, 64 - 8191, Result::SUCCESS, Status::LargeDelta },
		{ "delay of -8192 ms", 1, 64 - 8192, Result::FATAL, Status::None },
		{ "delay of 63 ms", 1, 64 + 63, Result::SUCCESS, Status::SmallDelta },
		{ "delay of 64 ms", 1, 64 + 64, Result::SUCCESS, Status::LargeDelta },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(0, 64));

		ASSERT_EQ(packet->AddPacket(0, 64, MaxLen), Result::SUCCESS);
		EXPECT_EQ(packet->AddPacket(c.sequenceNumber, c.ms, MaxLen), c.result);

		packet->Finish();

		if (c.result == Result::FATAL)
		{
			// A refused packet must leave the feedback as it was, with the first packet alone and
			// still usable after Finish().
			EXPECT_EQ(packet->GetDeltas().size(), 1u);
			EXPECT_EQ(packet->GetPacketStatusCount(), 1u);

			continue;
		}

		ASSERT_EQ(packet->GetDeltas().size(), 2u);
		// The widest accepted delay, 8191 ms, gives 32764, so the cast loses nothing in the cases
		// that get here.
		EXPECT_EQ(packet->GetDeltas()[1], static_cast<int16_t>((c.ms - 64) * 4));

		// Round trip: the status follows the delta's value.
		const Bytes bytes = SerializeToBytes(*packet);
		std::string warnings;
		Chain chain(ParseCapturing(bytes, warnings));
		auto* parsed = dynamic_cast<FeedbackRtpTransportPacket*>(chain.Get());

		ASSERT_NE(parsed, nullptr) << warnings;
		EXPECT_EQ(parsed->GetDeltas(), packet->GetDeltas());

		const auto results = parsed->GetPacketResults();

		// The base is 0, so there is one result for each number up to and including the second
		// packet: 8193 of them for the gap of 8191.
		ASSERT_EQ(results.size(), static_cast<size_t>(c.sequenceNumber) + 1u);
		EXPECT_TRUE(results.back().received);
		EXPECT_EQ(results.back().receivedAtMs, c.ms);
		// The cast to unsigned lets one comparison cover both ends: 252 stays small, 256 is too
		// big, and -4 turns into 65532 and counts as large too.
		EXPECT_EQ(c.status == Status::SmallDelta, static_cast<uint16_t>(results.back().delta) <= 255u);
	}
}

// Arrival times are the reference time plus the running sum of the deltas (250 us units),
// converted to ms once per result: dropping each delta's sub-millisecond part before summing
// would make the times drift.
TEST_F(FeedbackRtpTransportPacketTest, ArrivalTimesKeepTheSubMillisecondParts)
{
	struct Case
	{
		const char* name;
		Bytes referenceTime; // 24 bits
		Status status;       // of every packet, in one run-length chunk
		std::vector<int16_t> deltas;
		std::vector<int64_t> expectedMs;
	};

	// Five units are 1.25 ms. Dropping the fraction of each delta would put the last arrival at
	// 1064 ms instead of 1314 ms.
	std::vector<int16_t> steps1000(1000, 5);
	std::vector<int64_t> arrivals1000;

	// From reference time 1 (64 ms).
	for (int64_t i = 1; i <= 1000; ++i)
	{
		// The division comes after the multiplication so that quarters add up: the first arrival
		// is 65 ms and the fourth is 69 ms, not 68.
		arrivals1000.push_back(64 + i * 5 / 4);
	}

	// For steps of 6 the running sums 6, 12, 18 and 24 are 1.5, 3, 4.5 and 6 ms, hence 1, 3, 4 and
	// 6. Below zero the conversion must round down and not towards zero: -256 - 1 is -64.25 ms and
	// becomes -65.
	const Case cases[] = {
		{ "1.5 ms steps", { 0, 0, 0 }, Status::SmallDelta, { 6, 6, 6, 6 }, { 1, 3, 4, 6 } },
		{ "528 ms from two deltas with half milliseconds",
		  { 0, 0, 0 },
		  Status::LargeDelta,
		  { 1026, 1086 },
		  { 256, 528 } },
		{ "1000 steps of 1.25 ms", { 0, 0, 1 }, Status::SmallDelta, steps1000, arrivals1000 },
		// Reference time -1 (-64 ms); times before it fall in the millisecond that holds them.
		{ "below a negative reference time",
		  { 0xFF, 0xFF, 0xFF },
		  Status::LargeDelta,
		  { -1, -2, 7 },
		  { -65, -65, -63 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto count = static_cast<uint16_t>(c.deltas.size());
		// Run-length chunk: top bit 0, the status in the next two bits and the count in the low
		// 13. Four small deltas give 0x2004.
		const uint16_t chunk = static_cast<uint16_t>(static_cast<uint16_t>(c.status) << 13) | count;
		// Base sequence number 0 followed by the status count, high byte first.
		Bytes fci{ 0, 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count) };

		fci.insert(fci.end(), c.referenceTime.begin(), c.referenceTime.end());
		// Feedback packet count, the byte that completes the word begun by the 24-bit reference
		// time.
		fci.push_back(0);
		fci.push_back(static_cast<uint8_t>(chunk >> 8));
		fci.push_back(static_cast<uint8_t>(chunk));

		for (const int16_t delta : c.deltas)
		{
			// Only large deltas have a high byte. The parser finds the width of each delta from
			// its status, so writing two bytes for a small one would shift everything after it.
			if (c.status == Status::LargeDelta)
			{
				fci.push_back(static_cast<uint8_t>(static_cast<uint16_t>(delta) >> 8));
			}

			fci.push_back(static_cast<uint8_t>(delta));
		}

		// An RTCP length field counts 32-bit words, so the FCI has to end on a word boundary.
		while (fci.size() % 4 != 0)
		{
			fci.push_back(0);
		}

		Bytes datagram;
		std::string warnings;
		Chain chain(ParseFci(fci, datagram, warnings));
		auto* packet = dynamic_cast<FeedbackRtpTransportPacket*>(chain.Get());

		ASSERT_NE(packet, nullptr) << warnings;

		std::vector<int64_t> arrivals;

		for (const auto& result : packet->GetPacketResults())
		{
			// Every status in the chunk is a received one, so a lost packet here means the chunk
			// was misread.
			ASSERT_TRUE(result.received);
			arrivals.push_back(result.receivedAtMs);
		}

		EXPECT_EQ(arrivals, c.expectedMs);
	}
}

TEST_F(FeedbackRtpTransportPacketTest, MaximumLengthCountsTheNextDeltaAndChunk)
{
	// Four small deltas: 20 + 4 + 4 = 28 still fits in 28; a fifth needs 32.
	std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(0, 0));

	for (uint16_t seq = 0; seq < 4; ++seq)
	{
		ASSERT_EQ(packet->AddPacket(seq, seq, 28), Result::SUCCESS);
	}

	// Five small deltas and one chunk take 20 + 2 + 5 = 27 bytes, padded to 28, so the fifth
	// packet is still accepted.
	EXPECT_EQ(packet->AddPacket(4, 4, 28), Result::SUCCESS);
	EXPECT_EQ(packet->AddPacket(5, 5, 28), Result::MAX_SIZE_EXCEEDED);
	// The refused sixth packet has not left a delta behind.
	EXPECT_EQ(packet->GetDeltas().size(), 5u);
}

TEST_F(FeedbackRtpTransportPacketTest, BaseSetsTheReferenceTimeAndTheFirstDelta)
{
	{
		std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(7, 1000000000));

		// 1000000000 ms is 15625000 units of 64 ms, more than the signed 24-bit field can hold as
		// a positive value, so it wraps to 7236392.
		EXPECT_EQ(packet->GetReferenceTime(), 15625000 % (1 << 23));
	}

	for (const int64_t ms : { 6400, 6401, 6463 })
	{
		std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(7, ms));

		ASSERT_EQ(packet->AddPacket(7, ms, MaxLen), Result::SUCCESS);
		// The reference time is rounded down, so the first delta is the remainder: 0 for 6400, 4
		// for 6401 and 252 for 6463. With the base time equal to the arrival time it fits in one
		// byte.
		EXPECT_EQ(packet->GetDeltas(), (std::vector<int16_t>{ static_cast<int16_t>((ms % 64) * 4) }));
	}

	std::unique_ptr<FeedbackRtpTransportPacket> empty(Build(7, 0));

	// Setting a base is not enough: without any packet added there is nothing to report.
	EXPECT_FALSE(empty->IsSerializable());
}

// A hostile sender can make every status count jump by 8192: the 16-bit packet status count
// must not wrap.
TEST_F(FeedbackRtpTransportPacketTest, StatusCountNeverOverflows)
{
	std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(0, 0));
	uint16_t seq = 0;
	Result result{ Result::SUCCESS };
	int added    = 0;

	ASSERT_EQ(packet->AddPacket(seq, 0, MaxLen), Result::SUCCESS);

	// The bound of 20 ends the loop even if neither IsFull() nor a refusal does, so a failure
	// shows up in the checks below and not as a hang.
	while (!packet->IsFull() && added < 20)
	{
		// Each step loses 8191 packets, the largest gap allowed, and adds one received, which
		// makes 8192 statuses.
		result = packet->AddPacket(static_cast<uint16_t>(seq + 8192), 1, MaxLen);

		if (result != Result::SUCCESS)
		{
			break;
		}

		// Moves on only after a success, so the sequence number stays that of the last packet
		// really added.
		seq = static_cast<uint16_t>(seq + 8192);
		++added;
	}

	EXPECT_EQ(result, Result::MAX_SIZE_EXCEEDED);
	// Seven jumps give 1 + 7 * 8192 = 57345 statuses. An eighth would make 65537, beyond the 65535
	// that the 16-bit count can hold.
	EXPECT_EQ(added, 7);

	packet->Finish();

	size_t covered = 0;

	for (const auto* chunk : packet->GetChunks())
	{
		covered += chunk->GetCount();
	}

	// The chunks must cover exactly the announced number of statuses; otherwise a receiver would
	// reject the packet or misplace its deltas.
	EXPECT_EQ(covered, packet->GetPacketStatusCount());
	EXPECT_EQ(covered, 1u + 7u * 8192u);
}

// Statuses that stay the same beyond what a run-length chunk holds continue in a new one.
TEST_F(FeedbackRtpTransportPacketTest, LongRunsAreSplit)
{
	std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(0, 0));

	for (uint32_t i = 0; i < 8200u; ++i)
	{
		// Equal arrival times give deltas of 0, so all statuses are small. The limit is raised
		// because 8200 one-byte deltas alone exceed MaxLen.
		ASSERT_EQ(packet->AddPacket(static_cast<uint16_t>(i), 0, 65535u), Result::SUCCESS);
	}

	packet->Finish();

	// 8191 is the largest 13-bit count, and the remaining 9 of the 8200 go into a second run.
	EXPECT_EQ(Chunks(*packet), (ChunkList{ { 'R', 8191 }, { 'R', 9 } }));

	std::vector<uint8_t> buffer(packet->GetSize());

	// Serialize() must return the size that GetSize() announced, since the buffer was allocated
	// from it: 20 + 4 + 8200 = 8224 bytes.
	ASSERT_EQ(packet->Serialize(buffer.data()), buffer.size());

	std::string warnings;
	Chain chain(ParseCapturing(buffer, warnings));
	auto* parsed = dynamic_cast<FeedbackRtpTransportPacket*>(chain.Get());

	ASSERT_NE(parsed, nullptr) << warnings;
	EXPECT_EQ(parsed->GetPacketStatusCount(), 8200u);
}

TEST_F(FeedbackRtpTransportPacketTest, ParsedFieldsAndResults)
{
	// Reference time -2; 13 statuses in a one-bit vector chunk (the 14th bit set but ignored):
	// bits 1 0 1 1 0 0 0 0 0 0 0 1 0 (1): four small deltas.
	const Bytes fci{ 0xFF, 0xFE, 0x00, 0x0D, 0xFF, 0xFF, 0xFE, 0x09, 0xAC, 0x05, 4, 8, 12, 16, 0, 0 };
	Bytes datagram;
	std::string warnings;
	Chain chain(ParseFci(fci, datagram, warnings));
	auto* packet = dynamic_cast<FeedbackRtpTransportPacket*>(chain.Get());

	ASSERT_NE(packet, nullptr) << warnings;
	EXPECT_TRUE(packet->IsCorrect());
	EXPECT_EQ(packet->GetBaseSequenceNumber(), 65534u);
	EXPECT_EQ(packet->GetPacketStatusCount(), 13u);
	EXPECT_EQ(packet->GetReferenceTime(), -2);
	// -2 units are -128 ms. The timestamp is given as a positive value by adding one full period
	// of the 24-bit field, 2^24 * 64 = 1073741824 ms.
	EXPECT_EQ(packet->GetReferenceTimestamp(), 1073741824 - 128);
	EXPECT_EQ(packet->GetFeedbackPacketCount(), 9u);
	EXPECT_EQ(Chunks(*packet), (ChunkList{ { '1', 13 } }));
	EXPECT_EQ(packet->GetDeltas(), (std::vector<int16_t>{ 4, 8, 12, 16 }));

	const auto results = packet->GetPacketResults();

	ASSERT_EQ(results.size(), 13u);
	EXPECT_EQ(results[0].sequenceNumber, 65534u);
	// The base is 65534, so the third result has wrapped to 0 and the thirteenth is 10.
	EXPECT_EQ(results[2].sequenceNumber, 0u);
	EXPECT_EQ(results[12].sequenceNumber, 10u);

	std::vector<int64_t> got;

	for (const auto& result : results)
	{
		if (result.received)
		{
			got.push_back(result.receivedAtMs);
		}
	}

	// Starting at -128 ms, the deltas of 1, 2, 3 and 4 ms add up to -127, -125, -122 and -118. The
	// lost packets between them do not move the time.
	EXPECT_EQ(got, (std::vector<int64_t>{ -127, -125, -122, -118 }));
	// The ignored 14th bit is written as 0.
	Bytes expected = datagram;

	// Byte 21 is the second byte of the chunk: 12 bytes of header and 9 of FCI come before it.
	// Clearing its last bit turns 0x05 into 0x04.
	expected[21] = 0x04;

	EXPECT_EQ(SerializeToBytes(*packet), expected);

	// Dump() writes to the log, so its output is read from a capture. The unused 14th slot of the
	// vector is shown as "--".
	StartCapture();
	packet->Dump();
	std::string dump;
	StopCapture(&dump);

	EXPECT_TRUE(Contains(dump, "  reference time: -2\n")) << dump;
	EXPECT_TRUE(Contains(dump, "|SD|NR|SD|SD|NR|NR|NR|NR|NR|NR|NR|SD|NR|--|\n")) << dump;
	EXPECT_TRUE(Contains(dump, "seq:65535, received:no\n")) << dump;
	EXPECT_TRUE(Contains(dump, "seq:65534, received:yes, receivedAtMs:-127\n")) << dump;
}

// Widths follow the statuses: a large delta that would fit a byte still round-trips, and bytes
// after the deltas are written as zero padding up to the announced size.
TEST_F(FeedbackRtpTransportPacketTest, ParsedPacketsSerialiseToTheirSize)
{
	// Two-bit vector LD, SD, reserved; large delta 0x0010, small 0x20; then 4 extra bytes.
	const Bytes fci{ 0, 1, 0, 3, 0, 0, 1, 0, 0xE7, 0x00, 0x00, 0x10, 0x20, 0, 0, 0, 0xAB, 0xCD, 0, 0 };
	Bytes datagram;
	std::string warnings;
	Chain chain(ParseFci(fci, datagram, warnings));
	auto* packet = dynamic_cast<FeedbackRtpTransportPacket*>(chain.Get());

	ASSERT_NE(packet, nullptr) << warnings;
	// The first delta is read from two bytes because its status is large, although 16 would fit in
	// one.
	EXPECT_EQ(packet->GetDeltas(), (std::vector<int16_t>{ 16, 32 }));
	// The 12-byte header plus all 20 bytes of FCI. The content alone would need only 28 bytes, but
	// the announced size is kept.
	EXPECT_EQ(packet->GetSize(), 32u);

	const auto results = packet->GetPacketResults();

	ASSERT_EQ(results.size(), 3u);
	EXPECT_TRUE(results[0].received);
	EXPECT_TRUE(results[1].received);
	// The reserved status counts as not received and takes no delta, so the two deltas belong to
	// the first two results.
	EXPECT_FALSE(results[2].received); // reserved

	Bytes expected = datagram;

	// The two non-zero extra bytes of the FCI, at offsets 16 and 17, come back as padding.
	expected[12 + 16] = 0;
	expected[12 + 17] = 0;

	EXPECT_EQ(SerializeToBytes(*packet), expected);
}

TEST_F(FeedbackRtpTransportPacketTest, MalformedPacketsAreDropped)
{
	struct Case
	{
		const char* name;
		Bytes fci;
		// All of these must be logged. Where deltas are missing, there is one line for the kind of
		// delta and one for the deltas as a whole.
		std::vector<const char*> warnings;
	};

	// The cases differ in which count fails. For example, 0xB800 is a one-bit vector with three
	// received packets but only two bytes follow; in the last case two runs of one use up the
	// remaining bytes and leave none for their two deltas.
	const Case cases[] = {
		{ "run length of status 3", { 0, 0, 0, 1, 0, 0, 0, 0, 0x60, 0x01, 0, 0 }, { "invalid chunk" } },
		{ "run length beyond the status count",
		  { 0, 0, 0, 2, 0, 0, 0, 0, 0x20, 0x03, 1, 1, 1, 0, 0, 0 },
		  { "provided packet status count does not match with content" } },
		{ "chunks missing",
		  { 0, 0, 0, 9, 0, 0, 0, 0, 0x20, 0x01, 1, 0 },
		  { "provided packet status count does not match with content" } },
		{ "small deltas missing",
		  { 0, 0, 0, 3, 0, 0, 0, 0, 0x20, 0x03, 1, 1 },
		  { "not enough space for small deltas", "not enough space for deltas" } },
		{ "large deltas missing",
		  { 0, 0, 0, 2, 0, 0, 0, 0, 0x40, 0x02, 0, 1 },
		  { "not enough space for large deltas", "not enough space for deltas" } },
		{ "one-bit small delta missing",
		  { 0, 0, 0, 3, 0, 0, 0, 0, 0xB8, 0x00, 1, 1 },
		  { "not enough space for small delta", "not enough space for deltas" } },
		{ "two-bit large delta missing",
		  { 0, 0, 0, 2, 0, 0, 0, 0, 0xD8, 0x00, 1, 0 },
		  { "not enough space for large delta", "not enough space for deltas" } },
		{ "deltas cut by the end",
		  { 0, 0, 0, 2, 0, 0, 0, 0, 0x20, 0x01, 0x20, 0x01 },
		  { "received deltas does not match received status count" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Bytes datagram;
		std::string warnings;
		Chain chain(ParseFci(c.fci, datagram, warnings));

		EXPECT_EQ(chain.Get(), nullptr);

		for (const auto* warning : c.warnings)
		{
			EXPECT_TRUE(Contains(warnings, std::string("RTC::RTCP::FeedbackRtpTransport::") + "")) << warnings;
			EXPECT_TRUE(Contains(warnings, warning)) << warnings;
		}

		// Logged in addition to the specific reasons, for the packet as a whole.
		EXPECT_TRUE(Contains(warnings, "error parsing RTPFB TCC packet")) << warnings;
	}

	// Called directly with fewer bytes than the packet announces.
	const Bytes datagram = Feedback(Rtpfb, 15, { 0, 0, 0, 1, 0, 0, 0, 0, 0x20, 0x01, 1, 0 });
	std::string warnings;

	StartCapture();
	// The header announces 24 bytes but only 20 are offered. The class has to check this itself
	// when it is called directly and not through the general packet parser.
	auto* packet = FeedbackRtpTransportPacket::Parse(datagram.data(), datagram.size() - 4);
	warnings     = StopCapture();

	EXPECT_EQ(packet, nullptr);
	EXPECT_TRUE(Contains(warnings, "packet announced length exceeds the available buffer length, discarded"))
	  << warnings;
}

TEST_F(FeedbackRtpTransportPacketTest, GapsNeverTakeThePacketBeyondTheMaximumLength)
{
	struct Step
	{
		// Lost before this packet, and its arrival after the previous one.
		uint16_t missing;
		// Milliseconds; 100 and 70 give large deltas (400 and 280 units), while 0 and 1 give small
		// ones.
		int64_t afterMs;
	};

	struct Case
	{
		const char* name;
		// Used in a cycle, so the gaps and runs fall on different fill levels as the packet grows.
		std::vector<Step> pattern;
	};

	// Repeated until the packet is full, under every maximum length from 24 to 124 bytes.
	// clang-format off
	const Case cases[] = {
		{ "a gap at the start", { { 5, 0 }, { 0, 0 } } },
		{ "a long gap closes a vector and a run", { { 0, 0 }, { 0, 0 }, { 20, 1 } } },
		{ "a run of eight ended by a gap",
		  { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 30, 0 } } },
		{ "a run of eight ended by a large delta",
		  { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 100 } } },
		{ "gaps of six", { { 6, 0 }, { 6, 70 } } },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		// Sizes are whole words, so steps of 4 cover each possible limit. 24 is the smallest
		// packet with one received status: 20 + 2 + 1, padded.
		for (size_t maxLen = 24u; maxLen <= 124u; maxLen += 4u)
		{
			std::unique_ptr<FeedbackRtpTransportPacket> packet(Build(0, 1000));
			uint16_t seq{ 0u };
			int64_t ms{ 1000 };
			bool added{ false };

			// Each accepted packet costs at least one byte of delta and at most 104 bytes remain
			// after the fixed part, so the limit is reached well before 200.
			for (size_t i = 0u; i < 200u; ++i)
			{
				const auto& step = c.pattern[i % c.pattern.size()];

				seq = static_cast<uint16_t>(seq + step.missing);
				ms += step.afterMs;

				if (packet->AddPacket(seq, ms, maxLen) != Result::SUCCESS)
				{
					break;
				}

				added = true;
				++seq;
			}

			// Under the smallest limits a pattern may not fit even its first packet; there is then
			// nothing to finish or serialise.
			if (!added)
			{
				continue;
			}

			packet->Finish();

			// Finish() can still turn pending statuses into chunks, so AddPacket() must have kept
			// room for them. If it counted only the chunks already made, the finished packet could
			// exceed the limit.
			EXPECT_LE(packet->GetSize(), maxLen) << c.name << ", max " << maxLen;
			EXPECT_EQ(packet->Serialize(RTC::RTCP::Buffer), packet->GetSize()) << c.name;
		}
	}
}
