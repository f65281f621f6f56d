/*
 * Drives a RoundRobinSendQueue through its public calls: messages are queued per stream, then
 * pulled out as fragments under a length limit. The checks cover the fragments' numbers and order,
 * the buffered byte counts and the events that the listener recorded. The fixture's helpers wrap
 * the pulling, and tests that need the message number, expiry or lifecycle id ask the queue
 * directly. Googletest builds a new fixture for each test, so numbering starts from 0 every time.
 */
#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "test/RTC/SCTP/RecordingListener.hpp"
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace
{
	using namespace RTC::SCTP;

	// The header fields of one fragment in comparable form. The payload is left out except for its
	// length.
	struct Produced
	{
		uint16_t streamId;
		uint16_t ssn;
		uint32_t mid;
		uint32_t fsn;
		size_t length;
		bool beginning;
		bool end;
		bool unordered;

		// Lets EXPECT_EQ compare an optional result with an expected value; an empty optional is
		// unequal to any value, so a missing fragment fails the check.
		bool operator==(const Produced& other) const = default;
	};

	class SendQueueTest : public ::testing::Test
	{
	 protected:
		RTC::SCTP::Message MessageOf(uint16_t streamId, size_t length)
		{
			// The fill byte is the length cut to 8 bits: 250 gives 250, 300 gives 44.
			return { streamId, 51u, std::vector<uint8_t>(length, static_cast<uint8_t>(length)) };
		}

		std::optional<Produced> Produce(uint64_t nowMs, size_t maxLength)
		{
			auto produced = this->queue.Produce(nowMs, maxLength);

			if (!produced)
			{
				return std::nullopt;
			}

			const auto& d = produced->data;

			return Produced{ d.GetStreamId(),
				               d.GetStreamSequenceNumber(),
				               d.GetMessageId(),
				               d.GetFragmentSequenceNumber(),
				               d.GetPayloadLength(),
				               d.IsBeginning(),
				               d.IsEnd(),
				               d.IsUnordered() };
		}

		// The lifecycle events only.
		std::vector<std::string> LifecycleEvents() const
		{
			auto events = this->listener.events;

			// Works on a copy, so the listener keeps its full record. The substring matches both
			// the stream and the total event, which draining a stream would otherwise mix into the
			// result.
			std::erase_if(
			  events,
			  [](const std::string& event)
			  { return event.find("BufferedAmountLow") != std::string::npos; });

			return events;
		}

		// Returns the stream of each fragment, in order. It stops early once nothing can be
		// produced, so asking for more than is queued also proves that nothing else comes out.
		std::vector<uint16_t> ProduceStreams(size_t count, size_t maxLength)
		{
			std::vector<uint16_t> streams;

			for (size_t i = 0; i < count; ++i)
			{
				auto produced = Produce(0u, maxLength);

				if (!produced)
				{
					break;
				}

				streams.push_back(produced->streamId);
			}

			return streams;
		}

		// Must stay declared before the queue, which is constructed with it: members are
		// initialized in this order and destroyed in reverse.
		SctpTest::RecordingListener listener;
		// 256 is the priority of a stream that was given none and 0 its low threshold. The last
		// value is the total low threshold, far above the 60000 bytes that the largest test here
		// queues, so no total event mixes in.
		RoundRobinSendQueue queue{ this->listener, 1191u, 256u, 0u, 1800000u };
	};
} // namespace

TEST_F(SendQueueTest, CutsMessagesIntoNumberedFragments)
{
	EXPECT_FALSE(Produce(0u, 100u).has_value());

	SendMessageOptions unordered;

	unordered.unordered = true;

	this->queue.AddMessage(0u, MessageOf(1, 10), {});
	this->queue.AddMessage(0u, MessageOf(1, 250), {});
	this->queue.AddMessage(0u, MessageOf(1, 10), unordered);
	this->queue.AddMessage(0u, MessageOf(1, 10), {});

	// 10 + 250 + 10 + 10, ordered and unordered together.
	EXPECT_EQ(this->queue.GetStreamBufferedAmount(1), 280u);
	EXPECT_EQ(this->queue.GetTotalBufferedAmount(), 280u);

	// At most 100 bytes each, so 250 becomes 100, 100 and 50, sharing SSN and MID while the FSN
	// counts up. The unordered message takes no ordered number: the last one follows with 2.
	const std::vector<Produced> expected = {
		{ 1, 0, 0, 0, 10, true, true, false },
		{ 1, 1, 1, 0, 100, true, false, false },
		{ 1, 1, 1, 1, 100, false, false, false },
		{ 1, 1, 1, 2, 50, false, true, false },
		// Unordered: SSN 0, MID from its own counter.
		{ 1, 0, 0, 0, 10, true, true, true },
		{ 1, 2, 2, 0, 10, true, true, false },
	};

	for (const auto& e : expected)
	{
		EXPECT_EQ(Produce(0u, 100u), e);
	}

	EXPECT_FALSE(Produce(0u, 100u).has_value());
	EXPECT_EQ(this->queue.GetTotalBufferedAmount(), 0u);
}

TEST_F(SendQueueTest, AWholeMessageMovesIntoItsFragment)
{
	auto message         = MessageOf(1, 500);
	// Taken before the move. Moving a vector hands over its buffer, so an equal address later
	// shows that the bytes were not copied.
	const uint8_t* bytes = message.GetPayload().data();

	this->queue.AddMessage(0u, std::move(message), {});

	auto produced = this->queue.Produce(0u, 1000u);

	ASSERT_TRUE(produced.has_value());
	EXPECT_EQ(produced->data.GetPayload().data(), bytes);
}

TEST_F(SendQueueTest, LifetimeExpiresUnsentMessagesOnly)
{
	SendMessageOptions options;

	options.lifetimeMs  = 1000u;
	options.lifecycleId = 7u;

	// Added at 5000: still produced at 6000, dropped at 6001.
	this->queue.AddMessage(5000u, MessageOf(1, 10), options);
	EXPECT_TRUE(Produce(6000u, 100u).has_value());

	this->queue.AddMessage(5000u, MessageOf(1, 10), options);
	// The same lifecycle id was used for the message produced above, yet the events below come
	// from the dropped one alone: producing a message reports no lifecycle event.
	EXPECT_FALSE(Produce(6001u, 100u).has_value());
	EXPECT_EQ(LifecycleEvents(), (std::vector<std::string>{ "Expired 7", "End 7" }));
	EXPECT_EQ(this->queue.GetTotalBufferedAmount(), 0u);

	// Half sent: finished whatever its lifetime.
	this->queue.AddMessage(5000u, MessageOf(1, 200), options);
	EXPECT_TRUE(Produce(5000u, 100u).has_value());

	// 9000 is well past the expiry of 6001, but the first fragment is already out. Each fragment
	// carries the expiry and lifecycle id, for the code that handles it after the queue.
	const auto rest = this->queue.Produce(9000u, 100u);

	ASSERT_TRUE(rest.has_value());
	EXPECT_TRUE(rest->data.IsEnd());
	EXPECT_EQ(rest->lifecycleId, std::optional<uint64_t>(7u));
	EXPECT_EQ(rest->expiresAtMs, 6001u);
}

TEST_F(SendQueueTest, WithoutInterleavingStreamsTakeTurnsMessageByMessage)
{
	// Queued as 3, 1, 2 to show that turns follow the stream id, not the order of adding.
	for (uint16_t stream : { 3, 1, 2 })
	{
		this->queue.AddMessage(0u, MessageOf(stream, 10), {});
		this->queue.AddMessage(0u, MessageOf(stream, 10), {});
	}

	EXPECT_EQ(ProduceStreams(10, 100), (std::vector<uint16_t>{ 1, 2, 3, 1, 2, 3 }));

	// A message in fragments keeps the turn until its end.
	this->queue.AddMessage(0u, MessageOf(1, 300), {});
	this->queue.AddMessage(0u, MessageOf(2, 10), {});
	this->queue.AddMessage(0u, MessageOf(1, 10), {});

	EXPECT_EQ(ProduceStreams(10, 100), (std::vector<uint16_t>{ 1, 1, 1, 2, 1 }));
}

TEST_F(SendQueueTest, WithInterleavingStreamsShareBytesByPriority)
{
	this->queue.EnableMessageInterleaving(true);
	this->queue.SetStreamPriority(1, 1);
	this->queue.SetStreamPriority(2, 2);

	EXPECT_EQ(this->queue.GetStreamPriority(2), 2u);
	EXPECT_EQ(this->queue.GetStreamPriority(9), 256u);

	// 300 messages per stream, as many as are produced in total, so neither stream can run empty
	// and distort the shares.
	for (int i = 0; i < 300; ++i)
	{
		this->queue.AddMessage(0u, MessageOf(1, 100), {});
		this->queue.AddMessage(0u, MessageOf(2, 100), {});
	}

	std::map<uint16_t, size_t> counts;

	for (const uint16_t stream : ProduceStreams(300, 100))
	{
		++counts[stream];
	}

	// Priorities 1 and 2 split 300 equal fragments into about 100 and 200; the margin of 3 allows
	// for where the rounds start and stop.
	EXPECT_NEAR(static_cast<double>(counts[1]), 100.0, 3.0);
	EXPECT_NEAR(static_cast<double>(counts[2]), 200.0, 3.0);
}

TEST_F(SendQueueTest, BufferedAmountLowFiresOnCrossingDown)
{
	this->queue.SetStreamBufferedAmountLowThreshold(1, 100);

	EXPECT_EQ(this->queue.GetStreamBufferedAmountLowThreshold(1), 100u);
	EXPECT_EQ(this->queue.GetStreamBufferedAmountLowThreshold(2), 0u);

	// Filling never fires; draining from 150 to 50 fires once.
	this->queue.AddMessage(0u, MessageOf(1, 50), {});
	this->queue.AddMessage(0u, MessageOf(1, 100), {});
	EXPECT_TRUE(this->listener.events.empty());
	// Takes the 50-byte message whole and leaves 100: reaching the threshold already counts as
	// crossing it.
	Produce(0u, 100u);
	EXPECT_EQ(this->listener.events, (std::vector<std::string>{ "StreamBufferedAmountLow 1" }));
	// From 100 to 0, below the threshold all along, so no second event.
	Produce(0u, 100u);
	EXPECT_EQ(this->listener.events.size(), 1u);

	// Raising the threshold to the amount fires; staying below does not.
	this->listener.events.clear();
	this->queue.AddMessage(0u, MessageOf(1, 120), {});
	this->queue.SetStreamBufferedAmountLowThreshold(1, 119);
	EXPECT_TRUE(this->listener.events.empty());
	this->queue.SetStreamBufferedAmountLowThreshold(1, 120);
	EXPECT_EQ(this->listener.events, (std::vector<std::string>{ "StreamBufferedAmountLow 1" }));
	this->queue.SetStreamBufferedAmountLowThreshold(1, 500);
	EXPECT_EQ(this->listener.events.size(), 1u);
}

TEST(SendQueueTotal, TotalBufferedAmountLowFiresOnCrossingDown)
{
	SctpTest::RecordingListener listener;
	// Built apart from the fixture because it needs a total threshold as low as 100.
	RoundRobinSendQueue queue(listener, 1191u, 256u, 0u, 100u);

	queue.AddMessage(0u, { 1, 51u, std::vector<uint8_t>(80, 0) }, {});
	queue.AddMessage(0u, { 2, 51u, std::vector<uint8_t>(80, 0) }, {});
	EXPECT_TRUE(listener.events.empty());

	// Stream 1 falls from 80 to its default threshold 0 and the total from 160 to 80, so one call
	// fires both events, the stream's first.
	queue.Produce(0u, 1000u);
	EXPECT_EQ(
	  listener.events,
	  (std::vector<std::string>{ "StreamBufferedAmountLow 1", "TotalBufferedAmountLow" }));
}

TEST_F(SendQueueTest, DiscardDropsTheRestOfTheFirstMessage)
{
	SendMessageOptions options;

	options.lifecycleId = 3u;

	this->queue.AddMessage(0u, MessageOf(1, 300), options);
	this->queue.AddMessage(0u, MessageOf(2, 10), {});

	auto first = this->queue.Produce(0u, 100u);

	ASSERT_TRUE(first.has_value());
	// A wrong message number or a wrong stream must leave the queue untouched, so both are tried
	// before the call that succeeds.
	EXPECT_FALSE(this->queue.DiscardMessage(1, first->outgoingMessageId + 1u));
	EXPECT_FALSE(this->queue.DiscardMessage(7, first->outgoingMessageId));
	EXPECT_TRUE(this->queue.DiscardMessage(1, first->outgoingMessageId));
	EXPECT_EQ(LifecycleEvents(), (std::vector<std::string>{ "Expired 3", "End 3" }));
	EXPECT_EQ(this->queue.GetStreamBufferedAmount(1), 0u);
	// The other stream goes on.
	EXPECT_EQ(ProduceStreams(5, 100), (std::vector<uint16_t>{ 2 }));
}

// Pausing for a reset: a half-sent message is finished, whole ones still queued are dropped with
// their lifecycle ends, and the stream is reported ready once nothing of it is half sent.
TEST_F(SendQueueTest, PauseFinishesTheHalfSentMessageAndDropsTheRest)
{
	SendMessageOptions options;

	// Set on the second message alone, so the events tell which of the two was dropped.
	options.lifecycleId = 9u;

	this->queue.AddMessage(0u, MessageOf(1, 300), {});
	this->queue.AddMessage(0u, MessageOf(1, 50), options);
	this->queue.AddMessage(0u, MessageOf(2, 20), {});

	ASSERT_EQ(Produce(0u, 100u)->streamId, 1u);

	this->queue.PauseStreamForReset(1);

	EXPECT_EQ(LifecycleEvents(), (std::vector<std::string>{ "Expired 9", "End 9" }));
	EXPECT_FALSE(this->queue.HasStreamsReadyToBeReset());
	// 100 of 300 bytes are sent and the 50 dropped bytes no longer count.
	EXPECT_EQ(this->queue.GetStreamBufferedAmount(1), 200u);

	// The rest of the half-sent message, then the other stream only.
	EXPECT_EQ(ProduceStreams(10, 100), (std::vector<uint16_t>{ 1, 1, 2 }));
	EXPECT_TRUE(this->queue.HasStreamsReadyToBeReset());

	// Messages added meanwhile wait.
	this->queue.AddMessage(0u, MessageOf(1, 10), {});
	EXPECT_FALSE(Produce(0u, 100u).has_value());
	// Handing a stream out takes it off the ready list, so it is not reported twice, but it stays
	// paused until a commit or rollback.
	EXPECT_EQ(this->queue.GetStreamsReadyToBeReset(SIZE_MAX), (std::vector<uint16_t>{ 1 }));
	EXPECT_FALSE(this->queue.HasStreamsReadyToBeReset());
	EXPECT_FALSE(Produce(0u, 100u).has_value());
}

// Committed, a stream starts again from SSN and MID 0; rolled back, it goes on with its numbers.
TEST_F(SendQueueTest, CommitResetsTheNumbersAndRollbackKeepsThem)
{
	for (const bool commit : { true, false })
	{
		SCOPED_TRACE(commit ? "commit" : "rollback");

		// Each pass needs its own queue, since the numbers must start from 0.
		SctpTest::RecordingListener recorder;
		RoundRobinSendQueue sendQueue{ recorder, 1191u, 256u, 0u, 1800000u };

		sendQueue.EnableMessageInterleaving(true);
		sendQueue.AddMessage(0u, MessageOf(1, 10), {});
		sendQueue.AddMessage(0u, MessageOf(1, 10), {});
		ASSERT_TRUE(sendQueue.Produce(0u, 100u).has_value());
		ASSERT_TRUE(sendQueue.Produce(0u, 100u).has_value());

		// A stream that never sent is reset all the same.
		sendQueue.PauseStreamForReset(1);
		sendQueue.PauseStreamForReset(4);
		EXPECT_EQ(sendQueue.GetStreamsReadyToBeReset(SIZE_MAX), (std::vector<uint16_t>{ 1, 4 }));

		// Added while the reset is pending, so it gets its numbers only after the outcome is
		// known.
		sendQueue.AddMessage(0u, MessageOf(1, 10), {});

		if (commit)
		{
			sendQueue.CommitResetStreams();
		}
		else
		{
			sendQueue.RollbackResetStreams();
		}

		const auto next = sendQueue.Produce(0u, 100u);

		ASSERT_TRUE(next.has_value());
		// The two messages sent took 0 and 1, so a rollback goes on with 2.
		EXPECT_EQ(next->data.GetStreamSequenceNumber(), commit ? 0u : 2u);
		EXPECT_EQ(next->data.GetMessageId(), commit ? 0u : 2u);
		// The queue-wide message number keeps counting.
		EXPECT_EQ(next->outgoingMessageId, 2u);
	}
}

// A new association restarts every stream whole, a half-sent message included.
TEST_F(SendQueueTest, ResetAllStreamsRestartsAHalfSentMessage)
{
	this->queue.AddMessage(0u, MessageOf(1, 300), {});
	ASSERT_TRUE(Produce(0u, 100u).has_value());
	EXPECT_EQ(this->queue.GetTotalBufferedAmount(), 200u);

	this->queue.ResetAllStreams();

	// The 100 bytes already produced count again, so the queue must still hold the whole payload
	// of a half-sent message.
	EXPECT_EQ(this->queue.GetTotalBufferedAmount(), 300u);

	const auto first = Produce(0u, 100u);

	ASSERT_TRUE(first.has_value());
	EXPECT_EQ(*first, (Produced{ 1, 0, 0, 0, 100, true, false, false }));
}
