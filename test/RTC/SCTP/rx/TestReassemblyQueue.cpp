#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include <gtest/gtest.h>
#include <vector>

namespace
{
	using namespace RTC::SCTP;
	using SkippedStream = AnyForwardTsnChunk::SkippedStream;

	UserData Data(uint16_t streamId, uint16_t ssn, size_t length, bool beginning, bool end)
	{
		return { streamId, ssn, 0u, 0u, 51u, std::vector<uint8_t>(length, 7u), beginning, end, false };
	}
} // namespace

TEST(ReassemblyQueue, CountsHeldAndWaitingBytes)
{
	ReassemblyQueue queue(100u, false);

	EXPECT_EQ(queue.GetQueuedBytes(), 0u);
	EXPECT_FALSE(queue.HasMessages());
	// The watermark: 90% of the capacity, in single precision, truncated.
	EXPECT_EQ(queue.GetWatermark(), 90u);
	EXPECT_EQ(queue.GetAdvertisedReceiverWindowCredit(), 90u);

	// A whole message stays counted until taken.
	ASSERT_TRUE(queue.AddData(10u, Data(1, 0, 5, true, true)));
	EXPECT_EQ(queue.GetQueuedBytes(), 5u);
	ASSERT_TRUE(queue.PopMessage().has_value());
	EXPECT_EQ(queue.GetQueuedBytes(), 0u);
	EXPECT_FALSE(queue.PopMessage().has_value());

	// Fragments of 1, 3 and 2 bytes wait for their 1-byte end.
	queue.AddData(11u, Data(1, 1, 1, true, false));
	queue.AddData(12u, Data(1, 1, 3, false, false));
	queue.AddData(13u, Data(1, 1, 2, false, false));
	EXPECT_EQ(queue.GetQueuedBytes(), 6u);
	queue.AddData(14u, Data(1, 1, 1, false, true));
	EXPECT_EQ(queue.GetQueuedBytes(), 7u);
	EXPECT_TRUE(queue.HasMessages());

	const auto message = queue.PopMessage();

	ASSERT_TRUE(message.has_value());
	EXPECT_EQ(message->GetPayloadLength(), 7u);
	EXPECT_EQ(queue.GetQueuedBytes(), 0u);
}

TEST(ReassemblyQueue, FullnessCountsTheIncomingFragment)
{
	ReassemblyQueue queue(100u, false);

	ASSERT_TRUE(queue.AddData(1u, Data(1, 0, 95, true, false)));
	EXPECT_FALSE(queue.IsFull());
	EXPECT_TRUE(queue.IsAboveWatermark());
	EXPECT_EQ(queue.GetAdvertisedReceiverWindowCredit(), 0u);
	// 95 + 105 would pass twice the capacity.
	EXPECT_FALSE(queue.IsFull(105u));
	EXPECT_TRUE(queue.IsFull(106u));
	// Refused, nothing taken.
	EXPECT_FALSE(queue.AddData(2u, Data(1, 0, 106, false, true)));
	EXPECT_EQ(queue.GetQueuedBytes(), 95u);
	EXPECT_TRUE(queue.AddData(2u, Data(1, 0, 105, false, true)));
	EXPECT_EQ(queue.GetQueuedBytes(), 200u);
	EXPECT_TRUE(queue.IsFull());
}

TEST(ReassemblyQueue, DeferredResetHoldsLaterDataAndForwardTsns)
{
	ReassemblyQueue queue(1000u, false);
	const uint16_t resetStreams[] = { 1u };
	const SkippedStream skipped[] = { { 1u, 0u }, { 2u, 0u } };

	queue.StartDeferredReset(10u, resetStreams);

	// Stream 1 after TSN 10: deferred, counted, no message. Stream 2, and TSN 10 itself: at once.
	queue.AddData(11u, Data(1, 0, 5, true, true));
	EXPECT_EQ(queue.GetQueuedBytes(), 5u);
	EXPECT_FALSE(queue.HasMessages());
	queue.AddData(12u, Data(2, 0, 3, true, true));
	queue.AddData(10u, Data(1, 7, 2, true, true));
	EXPECT_EQ(queue.GetQueuedBytes(), 10u);
	// A FORWARD-TSN past TSN 10 is deferred: 4 + 4 per skipped stream.
	ASSERT_TRUE(queue.HandleForwardTsn(13u, skipped));
	EXPECT_EQ(queue.GetQueuedBytes(), 22u);

	// Stream 2's message is there; stream 1's SSN 7 waits (SSN 0 expected).
	ASSERT_TRUE(queue.PopMessage().has_value());
	EXPECT_FALSE(queue.PopMessage().has_value());

	// The reset makes stream 1 start at SSN 0 again, and the deferred message is delivered.
	queue.FinishDeferredReset(resetStreams);
	EXPECT_FALSE(queue.IsDeferringReset());

	const auto message = queue.PopMessage();

	ASSERT_TRUE(message.has_value());
	EXPECT_EQ(message->GetPayloadLength(), 5u);
	// The extra FORWARD-TSN bytes are gone; SSN 7 (2 bytes) still waits.
	EXPECT_EQ(queue.GetQueuedBytes(), 2u);
}

TEST(ReassemblyQueue, DeferredActionsAreCapped)
{
	ReassemblyQueue queue(1000000u, false);
	const uint16_t resetStreams[] = { 1u };

	queue.StartDeferredReset(0u, resetStreams);

	for (uint32_t i = 1u; i <= ReassemblyQueue::MaxDeferredActions; ++i)
	{
		ASSERT_FALSE(queue.IsFull(1u));
		ASSERT_TRUE(queue.AddData(i, Data(1, static_cast<uint16_t>(i), 1, true, true)));
	}

	// The cap reached: full for data, exhausted for FORWARD-TSN.
	EXPECT_TRUE(queue.IsFull(1u));
	EXPECT_FALSE(queue.AddData(5000u, Data(1, 0, 1, true, true)));
	EXPECT_FALSE(queue.HandleForwardTsn(6000u, {}));
	EXPECT_EQ(queue.GetQueuedBytes(), ReassemblyQueue::MaxDeferredActions);

	// Data for other streams still goes through.
	EXPECT_TRUE(queue.AddData(7000u, Data(2, 0, 1, true, true)));
}

TEST(ReassemblyQueue, MakesRecordsOfReceivedChunks)
{
	uint8_t buffer[64];
	std::unique_ptr<DataChunk> chunk(DataChunk::Factory(buffer, sizeof(buffer)));
	const uint8_t payload[] = { 1, 2, 3 };

	chunk->SetTsn(5u);
	chunk->SetStreamId(9u);
	chunk->SetStreamSequenceNumber(4u);
	chunk->SetPayloadProtocolId(51u);
	chunk->SetB(true);
	chunk->SetU(true);
	chunk->SetUserDataPayload(payload, sizeof(payload));

	const auto data = ReassemblyQueue::MakeUserData(*chunk);

	EXPECT_EQ(data, UserData(9u, 4u, 0u, 0u, 51u, { 1, 2, 3 }, true, false, true));
}
