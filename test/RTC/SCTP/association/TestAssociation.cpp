/*
 * Drives two SCTP associations against each other over simulated links and checks the handshake,
 * message delivery, shutdown, restart and failure paths. A test builds an AssociationPair, in most
 * cases lets side a start the handshake, then runs the pair's clock with RunUntil() until a
 * condition holds or its budget in milliseconds is spent. Faults come from link settings or from
 * hooks that drop chosen packets. Results are read back from the events, messages and sent packets
 * recorded per side, so time must pass before a test looks for what the other side should have
 * received.
 */
#include "FBS/sctpParameters_generated.h"
#include "FBS/transport_generated.h"
#include "test/RTC/SCTP/association/AssociationPair.hpp"
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace SctpTest;
using RTC::SCTP::Association;
using State = RTC::SCTP::Association::InternalState;

namespace
{
	using SctpAssociationTest = SctpAssociationFixture;

	// Every message arrived once, with its payload, and ordered ones in order per stream.
	void ExpectAllDelivered(
	  const std::vector<ReceivedMessage>& received,
	  const std::vector<std::pair<uint16_t, size_t>>& sent,
	  bool ordered)
	{
		// Must come first: the ordered branch indexes received with positions taken from sent, so
		// a shorter received vector would be read past its end.
		ASSERT_EQ(received.size(), sent.size());

		if (ordered)
		{
			// SCTP keeps order within a stream, not between streams, so sizes are compared per
			// stream. Sent (1,5), (2,7), (1,9) gives {1: [5,9], 2: [7]}; arrival as (2,7), (1,5),
			// (1,9) passes, while (1,9) ahead of (1,5) fails.
			std::map<uint16_t, std::vector<size_t>> sentByStream;
			std::map<uint16_t, std::vector<size_t>> receivedByStream;

			for (size_t i{ 0u }; i < sent.size(); ++i)
			{
				sentByStream[sent[i].first].push_back(sent[i].second);
				receivedByStream[received[i].streamId].push_back(received[i].payload.size());
			}

			EXPECT_EQ(receivedByStream, sentByStream);
		}
		else
		{
			// A multiset keeps repeats: received A, A, B against sent A, B, B has the right count
			// and the same distinct values, yet still fails.
			std::multiset<std::pair<uint16_t, size_t>> expected(sent.begin(), sent.end());
			std::multiset<std::pair<uint16_t, size_t>> actual;

			for (const auto& message : received)
			{
				actual.emplace(message.streamId, message.payload.size());
			}

			EXPECT_EQ(actual, expected);
		}

		// Payload bytes as sent: the seed is the message's length.
		for (const auto& message : received)
		{
			// The seed is the low 8 bits of the length, so 1000 bytes use seed 232 and 64 KiB uses
			// 0. Senders whose messages are checked here must build them with the same cast, or
			// the payloads will differ.
			const auto expected = MakeMessage(
			  message.streamId, message.payload.size(), static_cast<uint8_t>(message.payload.size()));

			EXPECT_EQ(message.payload, expected.GetPayload());
		}
	}
} // namespace

TEST_F(SctpAssociationTest, HandshakeEstablishesBothSidesWithTheirEvents)
{
	AssociationPair pair;

	// Metrics are an empty optional until the handshake has run, so callers have to test it before
	// reading.
	EXPECT_FALSE(pair.a->Assoc().MakeMetrics().has_value());
	ASSERT_TRUE(pair.Connect());

	// The two lists differ by role: b answers and reports no "Connecting", because an SCTP server
	// keeps no association until its cookie comes back in the COOKIE-ECHO.
	EXPECT_EQ(pair.a->events, (std::vector<std::string>{ "Connecting", "Connecting", "Connected" }));
	EXPECT_EQ(pair.b->events, (std::vector<std::string>{ "Connected" }));
	EXPECT_EQ(pair.a->Assoc().GetAssociationState(), RTC::SCTP::Types::AssociationState::CONNECTED);

	const auto metricsA = pair.a->Assoc().MakeMetrics();
	const auto metricsB = pair.b->Assoc().MakeMetrics();

	ASSERT_TRUE(metricsA.has_value());
	ASSERT_TRUE(metricsB.has_value());
	// The knowledge is one-sided: a, which received b's INIT-ACK, names the implementation, and b
	// stays at UNKNOWN.
	EXPECT_EQ(metricsA->peerImplementation, RTC::SCTP::Types::SctpImplementation::QUORVENAL);
	EXPECT_EQ(metricsB->peerImplementation, RTC::SCTP::Types::SctpImplementation::UNKNOWN);
	// No user data has been sent yet, so the congestion window still has its starting value.
	EXPECT_EQ(metricsA->cwndBytes, AssociationOptions().initialCwndMtus * AssociationOptions().mtu);
	EXPECT_TRUE(metricsA->usesReConfig);
	EXPECT_TRUE(metricsA->usesMessageInterleaving);
	EXPECT_EQ(pair.a->Assoc().GetNegotiatedMaxOutboundStreams(), 65535u);

	// The tags are the two sides' own, crosswise.
	const auto* tcbA = pair.a->Assoc().GetTransmissionControlBlock();
	const auto* tcbB = pair.b->Assoc().GetTransmissionControlBlock();

	EXPECT_EQ(tcbA->GetLocalVerificationTag(), tcbB->GetRemoteVerificationTag());
	EXPECT_EQ(tcbB->GetLocalVerificationTag(), tcbA->GetRemoteVerificationTag());
	// Without this, the two equalities above would also hold if both tags had been left at 0, a
	// value SCTP keeps for packets that carry an INIT.
	EXPECT_NE(tcbA->GetLocalVerificationTag(), 0u);
}

TEST_F(SctpAssociationTest, ConnectTwiceOnlyWarns)
{
	AssociationPair pair;

	pair.a->Assoc().Connect();

	const auto warnings = Warnings([&]() { pair.a->Assoc().Connect(); });

	EXPECT_NE(warnings.find("internal state is not NEW but COOKIE_WAIT"), std::string::npos);
	EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::COOKIE_WAIT);
	// No time passes between the two calls, so a second INIT could come only from the second
	// Connect() and not from a retransmission timer.
	EXPECT_EQ(pair.a->CountSent(RTC::SCTP::Chunk::ChunkType::INIT), 1u);
}

// Data of every size and kind over links that lose, reorder and duplicate packets, with DATA and
// with I-DATA: nothing lost, nothing twice, ordered ones in order.
TEST_F(SctpAssociationTest, MessagesCrossLossyLinks)
{
	struct Case
	{
		// The rates are probabilities between 0 and 1, applied to both directions, so
		// acknowledgements suffer as much as data.
		const char* name;
		double loss;
		double reordering;
		double duplication;
		bool interleaving;
		bool unordered;
	};

	const Case cases[] = {
		{ "clean DATA ordered", 0, 0, 0, false, false },
		{ "lossy DATA ordered", 0.1, 0, 0, false, false },
		{ "reordering I-DATA unordered", 0.02, 0.2, 0.1, true, true },
		{ "lossy I-DATA ordered", 0.1, 0.1, 0.05, true, false },
		{ "lossy DATA unordered", 0.1, 0.1, 0.05, false, true },
	};

	// The sizes run from a single byte to messages that need many fragments. Small ones follow the
	// 256 KiB one, so on an ordered stream they must not overtake it.
	const size_t sizes[] = { 1u, 2u, 1000u, 1200u, 5000u, 64u * 1024u, 256u * 1024u, 3u };

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPairConfig config;

		config.optionsA.enableMessageInterleaving = testCase.interleaving;
		config.optionsB.enableMessageInterleaving = testCase.interleaving;
		// Duplication is passed before reordering here, while Case holds them the other way round,
		// so the two lists cannot be copied across by position.
		config.linkAToB = { 10u, testCase.loss, testCase.duplication, testCase.reordering, 7u };
		config.linkBToA = { 10u, testCase.loss, testCase.duplication, testCase.reordering, 8u };

		AssociationPair pair(config);

		ASSERT_TRUE(pair.Connect());
		EXPECT_EQ(pair.a->Assoc().MakeMetrics()->usesMessageInterleaving, testCase.interleaving);

		RTC::SCTP::SendMessageOptions sendOptions;

		sendOptions.unordered = testCase.unordered;

		std::vector<std::pair<uint16_t, size_t>> sent;

		// Both rounds, 2 * 334886 = 669772 bytes, are queued before the clock moves, so the send
		// buffer has to take all of it for the SUCCESS checks to hold.
		for (size_t round{ 0u }; round < 2u; ++round)
		{
			for (const auto size : sizes)
			{
				// Messages 0, 1, 2, 3 go to streams 1, 2, 3, 1. There are 8 sizes and 8 is no
				// multiple of 3, so the second round moves a size to another stream: 1000 bytes is
				// message 2 on stream 3, then message 10 on stream 2.
				const auto streamId = static_cast<uint16_t>(1u + (sent.size() % 3u));

				ASSERT_EQ(
				  pair.a->Assoc().SendMessage(
				    MakeMessage(streamId, size, static_cast<uint8_t>(size)), sendOptions),
				  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
				sent.emplace_back(streamId, size);
			}
		}

		// And one the other way.
		pair.b->Assoc().SendMessage(MakeMessage(9u, 700u, static_cast<uint8_t>(700u)), sendOptions);

		// Counts alone end the wait. A message delivered twice could fill the count while another
		// is missing, which ExpectAllDelivered() then finds. The text after the condition is
		// printed on failure only, and checks for an empty event list before it calls back().
		ASSERT_TRUE(pair.RunUntil(
		  [&]() { return pair.b->messages.size() == sent.size() && pair.a->messages.size() == 1u; },
		  120000u))
		  << pair.b->messages.size() << " of " << sent.size() << ", " << pair.a->messages.size() << " "
		  << Association::InternalStateToString(pair.a->Assoc().GetInternalState()) << " "
		  << (pair.a->events.empty() ? "" : pair.a->events.back()) << " / "
		  << (pair.b->events.empty() ? "" : pair.b->events.back());

		ExpectAllDelivered(pair.b->messages, sent, !testCase.unordered);
		ExpectAllDelivered(pair.a->messages, { { 9u, 700u } }, true);
		EXPECT_EQ(pair.b->Assoc().MakeMetrics()->rxMessagesCount, sent.size());
		EXPECT_FALSE(pair.a->HasEvent("Closed"));
		EXPECT_FALSE(pair.b->HasEvent("Closed"));
	}
}

TEST_F(SctpAssociationTest, HandshakeSurvivesLostInitAndCookieEcho)
{
	AssociationPair pair;
	// Counts the losses and also serves as the step: 0 waits for an INIT to drop, 1 for a
	// COOKIE-ECHO, and 2 lets everything through.
	size_t dropped{ 0u };

	// The first INIT and the first COOKIE-ECHO are lost.
	pair.mutateAToB = [&](std::vector<uint8_t>& bytes)
	{
		// The first INIT takes dropped from 0 to 1, so the repeated INIT passes. The first
		// COOKIE-ECHO takes it to 2, so the repeated one passes too. Returning false drops the
		// packet.
		if (
		  (HasChunkType(bytes, RTC::SCTP::Chunk::ChunkType::INIT) && dropped == 0u) ||
		  (HasChunkType(bytes, RTC::SCTP::Chunk::ChunkType::COOKIE_ECHO) && dropped == 1u))
		{
			++dropped;

			return false;
		}

		return true;
	};

	// Data queued before the handshake leaves with the COOKIE-ECHO.
	pair.a->Assoc().SendMessage(MakeMessage(1u, 10u, 10u), {});

	ASSERT_TRUE(pair.Connect());
	EXPECT_EQ(dropped, 2u);
	// Packets are counted where they are sent, so the lost one and its repeat make 2.
	EXPECT_EQ(pair.a->CountSent(RTC::SCTP::Chunk::ChunkType::INIT), 2u);
	EXPECT_EQ(pair.a->CountSent(RTC::SCTP::Chunk::ChunkType::COOKIE_ECHO), 2u);
	ASSERT_TRUE(pair.RunUntil([&]() { return pair.b->messages.size() == 1u; }, 5000u));
}

// Both sides send INIT at once: each answers the other's INIT with its own tags and both end
// ESTABLISHED with one pair of tags.
TEST_F(SctpAssociationTest, SimultaneousConnectEstablishesOneAssociation)
{
	AssociationPair pair;

	// Both calls come before the clock runs, so each side already waits in COOKIE_WAIT when the
	// other's INIT arrives.
	pair.a->Assoc().Connect();
	pair.b->Assoc().Connect();

	ASSERT_TRUE(pair.RunUntil([&]() { return pair.BothConnected(); }, 10000u));

	const auto* tcbA = pair.a->Assoc().GetTransmissionControlBlock();
	const auto* tcbB = pair.b->Assoc().GetTransmissionControlBlock();

	// If the crossing INITs had led to two different associations, each side would hold tags the
	// other does not know, and packets would be refused.
	EXPECT_EQ(tcbA->GetLocalVerificationTag(), tcbB->GetRemoteVerificationTag());
	EXPECT_EQ(tcbB->GetLocalVerificationTag(), tcbA->GetRemoteVerificationTag());

	pair.a->Assoc().SendMessage(MakeMessage(1u, 3000u, 1u), {});
	pair.b->Assoc().SendMessage(MakeMessage(2u, 3000u, 2u), {});

	ASSERT_TRUE(pair.RunUntil(
	  [&]() { return pair.a->messages.size() == 1u && pair.b->messages.size() == 1u; }, 5000u));
}

TEST_F(SctpAssociationTest, ShutdownDeliversDataInFlightThenClosesBothSides)
{
	AssociationPairConfig config;

	config.linkAToB.loss = 0.1;
	config.linkBToA.loss = 0.1;

	AssociationPair pair(config);

	ASSERT_TRUE(pair.Connect());

	for (size_t i{ 0u }; i < 20u; ++i)
	{
		// The clock stands still in this loop, so the 20 messages, 40000 bytes, are still
		// unacknowledged when Shutdown() is called.
		pair.a->Assoc().SendMessage(MakeMessage(1u, 2000u, static_cast<uint8_t>(i)), {});
	}

	pair.a->Assoc().Shutdown();

	// Outstanding data holds the state at SHUTDOWN_PENDING: the SHUTDOWN chunk may leave only
	// after the peer has acknowledged everything.
	EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::SHUTDOWN_PENDING);
	// A message accepted now would extend the shutdown, so it is refused, and b must end up with
	// exactly the 20 queued before.
	EXPECT_EQ(
	  pair.a->Assoc().SendMessage(MakeMessage(1u, 10u, 0u), {}),
	  RTC::SCTP::Types::SendMessageStatus::ERROR_SHUTTING_DOWN);

	// The budget is generous because data as well as the closing chunks can be lost at 10 percent
	// each way and have to wait for their timers.
	ASSERT_TRUE(pair.RunUntil(
	  [&]()
	  {
		  return pair.a->Assoc().GetInternalState() == State::CLOSED &&
		         pair.b->Assoc().GetInternalState() == State::CLOSED;
	  },
	  60000u))
	  << Association::InternalStateToString(pair.a->Assoc().GetInternalState()) << " "
	  << Association::InternalStateToString(pair.b->Assoc().GetInternalState()) << " "
	  << pair.b->messages.size();

	EXPECT_EQ(pair.b->messages.size(), 20u);
	EXPECT_TRUE(pair.a->HasEvent("Closed SUCCESS"));
	EXPECT_TRUE(pair.b->HasEvent("Closed SUCCESS"));
	EXPECT_FALSE(pair.a->Assoc().MakeMetrics().has_value());
}

TEST_F(SctpAssociationTest, ShutdownAndCloseBeforeEstablishment)
{
	{
		AssociationPair pair;

		pair.a->Assoc().Connect();
		// No peer is known to have an association yet, so there is nothing to shut down gracefully
		// and the state goes straight to CLOSED.
		pair.a->Assoc().Shutdown();

		EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::CLOSED);
		// An event reads as kind, code and message. The message is empty here, which leaves the
		// trailing space that an exact comparison has to include.
		EXPECT_EQ(pair.a->events.back(), "Closed SUCCESS ");
	}
	{
		AssociationPair pair;

		pair.a->Assoc().Connect();

		const size_t sentBefore = pair.a->sent.size();

		pair.a->Assoc().Close();

		// No ABORT leaves: it would need the peer's verification tag, which is not known before
		// the INIT-ACK.
		EXPECT_EQ(pair.a->sent.size(), sentBefore);
		EXPECT_EQ(pair.a->events.back(), "Closed SUCCESS ");

		// CLOSED is final.
		pair.a->Assoc().Connect();
		EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::CLOSED);
	}
}

TEST_F(SctpAssociationTest, CloseAbortsThePeer)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	pair.a->Assoc().Close();

	EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::CLOSED);
	EXPECT_TRUE(pair.a->HasEvent("Closed SUCCESS"));
	ASSERT_TRUE(
	  pair.RunUntil([&]() { return pair.b->Assoc().GetInternalState() == State::CLOSED; }, 1000u));

	ASSERT_TRUE(pair.b->HasEvent("Closed PEER_REPORTED"));
	// The reason text travelled in the ABORT, so b reports why a closed and not just that it did.
	EXPECT_NE(pair.b->events.back().find("Close() called"), std::string::npos);

	// Closed is final: a message would wait for ever, so it is refused on either side.
	for (auto* side : { pair.a.get(), pair.b.get() })
	{
		// Cleared so that the exact comparison below sees the refusal alone, without the events of
		// the connection's life.
		side->events.clear();

		EXPECT_EQ(
		  side->Assoc().SendMessage(MakeMessage(1u, 10u, 0u), {}),
		  RTC::SCTP::Types::SendMessageStatus::ERROR_SHUTTING_DOWN);
		EXPECT_EQ(
		  side->events,
		  (std::vector<std::string>{ "Error NOT_CONNECTED cannot send message as the association is closed" }));
		// The refused message must not have been queued either, or its bytes would stay counted as
		// buffered.
		EXPECT_EQ(side->Assoc().GetStreamBufferedAmount(1u), 0u);
	}
}

// A peer that stops answering: heartbeats go unanswered until the error counter closes the
// association.
TEST_F(SctpAssociationTest, DeadPeerIsDetectedByHeartbeats)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	// Here true means drop, the opposite of the mutate hooks, where false does. Side b still gets
	// the heartbeats; its answers are what gets lost.
	pair.linkBToA.dropFilter = [](const uint8_t*, size_t) { return true; };

	ASSERT_TRUE(
	  pair.RunUntil([&]() { return pair.a->Assoc().GetInternalState() == State::CLOSED; }, 600000u));

	EXPECT_TRUE(pair.a->HasEvent("Closed TOO_MANY_RETRIES too many transmission errors"));
	// The first plus maxRetransmissions (10) retransmissions.
	EXPECT_EQ(pair.a->CountSent(RTC::SCTP::Chunk::ChunkType::HEARTBEAT_REQUEST), 11u);
}

TEST_F(SctpAssociationTest, UnansweredInitFailsAfterAllRetransmissions)
{
	AssociationPair pair;

	pair.linkAToB.dropFilter = [](const uint8_t*, size_t) { return true; };
	pair.a->Assoc().Connect();

	// 1 + 2 + 4 + ... + 256 s.
	pair.shared.AdvanceTimeMs(510000u);
	// INITs leave at 0, 1, 3, 7, 15, 31, 63, 127 and 255 s, nine in all. The last waits 256 s and
	// expires at 511 s, so at 510 s the association is still trying and at 512 s it has given up.
	EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::COOKIE_WAIT);
	pair.shared.AdvanceTimeMs(2000u);

	EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::CLOSED);
	EXPECT_EQ(pair.a->CountSent(RTC::SCTP::Chunk::ChunkType::INIT), 9u);
	EXPECT_EQ(pair.a->events.back(), "Failed TOO_MANY_RETRIES no INIT-ACK chunk received");
}

// The peer comes back as a new association on the same tuple: the old one is restarted.
TEST_F(SctpAssociationTest, PeerRestartReplacesTheTransmissionControlBlock)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	// The tag is copied as a value, since the restart replaces the block it is read from.
	const uint32_t oldLocalTag =
	  pair.b->Assoc().GetTransmissionControlBlock()->GetLocalVerificationTag();

	// Side b is told nothing: it still holds the old association when the INIT of the new one
	// arrives.
	pair.a->Recreate(AssociationOptions());
	pair.a->events.clear();

	ASSERT_TRUE(pair.Connect());

	EXPECT_TRUE(pair.b->HasEvent("Restarted"));
	EXPECT_EQ(pair.b->Assoc().GetInternalState(), State::ESTABLISHED);
	// A kept local tag would let late packets of the old association pass as packets of the new
	// one.
	EXPECT_NE(pair.b->Assoc().GetTransmissionControlBlock()->GetLocalVerificationTag(), oldLocalTag);

	pair.a->Assoc().SendMessage(MakeMessage(1u, 100u, 100u), {});

	ASSERT_TRUE(pair.RunUntil([&]() { return pair.b->messages.size() == 1u; }, 5000u));
}

TEST_F(SctpAssociationTest, SendMessageRefusals)
{
	struct Case
	{
		const char* name;
		size_t length;
		RTC::SCTP::Types::SendMessageStatus status;
		const char* error;
	};

	// 1024 * 1024 + 1 is 1048577 bytes, one more than 1 MiB. Both refusals must leave an error
	// event besides the returned status.
	const Case cases[] = {
		{ "empty",
		  0u,
		  RTC::SCTP::Types::SendMessageStatus::ERROR_MESSAGE_EMPTY,
		  "Error PROTOCOL-VIOLATION cannot send empty message" },
		{ "too large",
		  1024u * 1024u + 1u,
		  RTC::SCTP::Types::SendMessageStatus::ERROR_MESSAGE_TOO_LARGE,
		  "Error PROTOCOL-VIOLATION cannot send too large message" },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPair pair;
		RTC::SCTP::SendMessageOptions sendOptions;

		// With a lifecycle id set, the exact event list below also shows that a refused message
		// leaves no other recorded event behind.
		sendOptions.lifecycleId = 7u;

		EXPECT_EQ(
		  pair.a->Assoc().SendMessage(MakeMessage(1u, testCase.length, 0u), sendOptions),
		  testCase.status);
		EXPECT_EQ(pair.a->events, (std::vector<std::string>{ testCase.error }));
	}

	// The send buffer limit.
	AssociationPairConfig config;

	config.optionsA.maxSendBufferSize = 1000u;

	AssociationPair pair(config);

	// Nothing is connected, so nothing drains the buffer: 1000 bytes fill the limit of 1000
	// exactly, and after that even a single byte is refused.
	EXPECT_EQ(
	  pair.a->Assoc().SendMessage(MakeMessage(1u, 1000u, 0u), {}),
	  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
	EXPECT_EQ(
	  pair.a->Assoc().SendMessage(MakeMessage(1u, 1u, 0u), {}),
	  RTC::SCTP::Types::SendMessageStatus::ERROR_RESOURCE_EXHAUSTION);
}

TEST_F(SctpAssociationTest, DumpAndFillBuffer)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	const auto out = CaptureStdout([&]() { pair.a->Assoc().Dump(); });

	EXPECT_NE(
	  out.find("association state: CONNECTED (internal state: ESTABLISHED)"), std::string::npos);
	EXPECT_NE(out.find("<SCTP::TransmissionControlBlock>"), std::string::npos);

	flatbuffers::FlatBufferBuilder builder;

	// FillBuffer() returns an offset and leaves Finish() to the caller, which makes the table the
	// root that GetRoot() reads below.
	builder.Finish(pair.a->Assoc().FillBuffer(builder));

	// The builder goes on building the rest of a reply: defaults are skipped again after it.
	{
		flatbuffers::FlatBufferBuilder after;
		flatbuffers::FlatBufferBuilder forced;

		pair.a->Assoc().FillBuffer(after);
		after.Finish(FBS::Transport::CreateSctpStreams(after, 0u, 0u));
		pair.a->Assoc().FillBuffer(forced);
		forced.ForceDefaults(true);
		forced.Finish(FBS::Transport::CreateSctpStreams(forced, 0u, 0u));

		// Both builders hold the same content except for the two zero stream counts: left out in
		// the first, written in the second. Had FillBuffer() left forced defaults switched on, the
		// sizes would be equal.
		EXPECT_LT(after.GetSize(), forced.GetSize());
	}

	// The table points into the builder's own memory, so the builder must outlive it and must not
	// be changed while it is read.
	const auto* table =
	  flatbuffers::GetRoot<FBS::SctpParameters::SctpParameters>(builder.GetBufferPointer());

	EXPECT_EQ(table->port(), 5000u);
	EXPECT_EQ(table->max_receiver_window_size(), AssociationOptions().maxReceiverWindowSize);
	EXPECT_TRUE(table->is_data_channel());
}

// The peer's SACK was lost, but its SHUTDOWN acknowledges the data all the same: the
// SHUTDOWN-ACK leaves at once instead of after a retransmission.
TEST_F(SctpAssociationTest, ShutdownCumulativeTsnAckAcknowledgesData)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	// Set after the handshake. A packet that holds a SACK is dropped whole, while b's SHUTDOWN can
	// still pass.
	pair.mutateBToA = [](std::vector<uint8_t>& bytes)
	{ return !HasChunkType(bytes, RTC::SCTP::Chunk::ChunkType::SACK); };

	pair.a->Assoc().SendMessage(MakeMessage(1u, 100u, 100u), {});
	// From here b has the data but a still counts it as outstanding, the situation the test needs
	// before b shuts down.
	ASSERT_TRUE(pair.RunUntil([&]() { return pair.b->messages.size() == 1u; }, 1000u));

	pair.b->Assoc().Shutdown();

	ASSERT_TRUE(pair.RunUntil(
	  [&]() { return pair.a->Assoc().GetInternalState() != State::ESTABLISHED; }, 1000u));
	// Had the data stayed outstanding, a would wait in SHUTDOWN_RECEIVED. The retransmission count
	// of 0 below rules out that a resend got it acknowledged.
	EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::SHUTDOWN_ACK_SENT);
	EXPECT_EQ(pair.a->Assoc().MakeMetrics()->rtxPacketsCount, 0u);

	ASSERT_TRUE(pair.RunUntil(
	  [&]()
	  {
		  return pair.a->Assoc().GetInternalState() == State::CLOSED &&
		         pair.b->Assoc().GetInternalState() == State::CLOSED;
	  },
	  10000u));
}
