/*
 * Hands hand-built packets straight to an endpoint and checks that bad or unexpected ones are
 * refused, ignored or answered sparingly, while a good association lives on. The helpers build
 * chunk bytes, SignedPacket() puts them behind a chosen verification tag, and Receive() processes
 * them at once, so most checks need no clock. Tests that need a live association call Connect() on
 * the pair first and then read the tag and the next TSN from the transmission control block, so
 * that a packet differs from a good one only in the point under test.
 */
#include "RTC/SCTP/association/StateCookie.hpp"
#include "test/RTC/SCTP/association/AssociationPair.hpp"
#include <gtest/gtest.h>

using namespace SctpTest;
using RTC::SCTP::Association;
using RTC::SCTP::Chunk;
using State = RTC::SCTP::Association::InternalState;

namespace
{
	using SctpAssociationHostileTest = SctpAssociationFixture;

	// INIT and INIT-ACK share this fixed part, so it serves both: tag, a window of 65536, the two
	// stream counts and the initial TSN, 16 bytes. Parameters such as the cookie are appended by
	// the caller.
	Bytes InitValue(uint32_t tag, uint16_t outbound, uint16_t inbound, uint32_t tsn)
	{
		return Concat({ U32(tag), U32(65536u), U16(outbound), U16(inbound), U32(tsn) });
	}

	// Flags 0x03 mark the first and last fragment at once, so a chunk is a whole ordered message.
	// The stream sequence number is fixed at 0, so a stream can deliver just one of these in
	// order; use another stream for a second message.
	Bytes DataChunkBytes(uint32_t tsn, uint16_t streamId, size_t length)
	{
		return ChunkBytes(
		  0u, 0x03u, Concat({ U32(tsn), U16(streamId), U16(0u), U32(51u), Bytes(length, 0xabu) }));
	}

	// A cookie in this worker's format, not authenticated, with the given tags.
	Bytes ForgedCookie(uint32_t localTag, uint32_t remoteTag, uint64_t tieTag)
	{
		// Both initial TSNs are 1, so a DATA chunk with TSN 1 is the first one expected after the
		// cookie is accepted. The stream counts are nonzero because zero streams would be invalid
		// in a handshake.
		Bytes cookie(RTC::SCTP::StateCookie::StateCookieLength);
		RTC::SCTP::Capabilities capabilities;

		capabilities.maxOutboundStreams = 100u;
		capabilities.maxInboundStreams  = 100u;

		RTC::SCTP::StateCookie::Write(
		  cookie.data(),
		  cookie.size(),
		  localTag,
		  remoteTag,
		  1u,
		  1u,
		  65536u,
		  tieTag,
		  capabilities,
		  0u,
		  nullptr,
		  0u);

		return cookie;
	}

	// This is the tag the endpoint expects in packets it receives. There must be a transmission
	// control block, so call it only on a connected endpoint.
	uint32_t LocalTag(AssociationEndpoint& endpoint)
	{
		return endpoint.Assoc().GetTransmissionControlBlock()->GetLocalVerificationTag();
	}

	// The Initiate Tag of the first INIT an endpoint sent.
	uint32_t InitiateTagOfFirstInit(const AssociationEndpoint& endpoint)
	{
		// Reads the sent packets because an endpoint in COOKIE_WAIT has no transmission control
		// block to ask for its tag yet.
		for (const auto& bytes : endpoint.sent)
		{
			if (HasChunkType(bytes, Chunk::ChunkType::INIT))
			{
				// The common header takes 12 bytes and the chunk header 4, so the tag, first field
				// of the INIT, starts at byte 16.
				return Utils::Byte::Get4Bytes(bytes.data(), 16);
			}
		}

		// 0 is never a valid Initiate Tag, so it cannot be mistaken for one that was found.
		return 0u;
	}
} // namespace

// Replies that could not fit a packet: the large cookie closes the handshake, the large HEARTBEAT
// and the large reported unknown chunk get no answer; nothing throws.
TEST_F(SctpAssociationHostileTest, RepliesThatCannotFitAPacket)
{
	struct Case
	{
		const char* name;
		Bytes chunk;
		Chunk::ChunkType replyType;
		bool answered;
		const char* error;
	};

	// A HEARTBEAT-ACK returns the whole info: 12 + 4 + 4 + 1180 makes 1200 bytes. An error report
	// wraps the unknown chunk in a cause, so the reply outgrows the packet that arrived, and 1170
	// bytes are already too many.
	const Case cases[] = {
		{ "small HEARTBEAT",
		  ChunkBytes(4u, 0u, Item(1u, Bytes(100u, 1u))),
		  Chunk::ChunkType::HEARTBEAT_ACK,
		  true,
		  nullptr },
		{ "large HEARTBEAT",
		  ChunkBytes(4u, 0u, Item(1u, Bytes(1180u, 1u))),
		  Chunk::ChunkType::HEARTBEAT_ACK,
		  false,
		  "Error PROTOCOL-VIOLATION HEARTBEAT chunk too large to be answered" },
		{ "small reported unknown chunk",
		  ChunkBytes(0xeeu, 0u, Bytes(100u, 2u)),
		  Chunk::ChunkType::OPERATION_ERROR,
		  true,
		  nullptr },
		{ "large reported unknown chunk",
		  ChunkBytes(0xeeu, 0u, Bytes(1170u, 2u)),
		  Chunk::ChunkType::OPERATION_ERROR,
		  false,
		  "Error PROTOCOL-VIOLATION unknown chunk too large to be reported, not answered" },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPair pair;

		ASSERT_TRUE(pair.Connect());

		// The handshake may have produced replies of this type already, so the check is for the
		// difference and not for the total.
		const size_t before = pair.a->CountSent(testCase.replyType);

		pair.a->events.clear();
		pair.a->Receive(SignedPacket(LocalTag(*pair.a), { testCase.chunk }));

		EXPECT_EQ(pair.a->CountSent(testCase.replyType), before + (testCase.answered ? 1u : 0u));
		EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::ESTABLISHED);

		if (testCase.error)
		{
			EXPECT_TRUE(pair.a->HasEvent(testCase.error));
		}

		// Every packet sent stays within the MTU.
		for (const auto& bytes : pair.a->sent)
		{
			EXPECT_LE(bytes.size(), AssociationOptions().mtu);
		}
	}
}

TEST_F(SctpAssociationHostileTest, StateCookieTooLargeForCookieEchoClosesTheHandshake)
{
	AssociationPair pair;

	pair.a->Assoc().Connect();

	const uint32_t tag = InitiateTagOfFirstInit(*pair.a);

	// The echo would carry the cookie behind 16 bytes of headers: 12 + 4 + 1190 = 1206 bytes. A
	// cookie has to be returned whole in one packet, so the handshake cannot go on.
	pair.a->Receive(SignedPacket(
	  tag,
	  { ChunkBytesWithItems(
	    2u, 0u, Concat({ InitValue(0x12345678u, 10u, 10u, 1u), Item(7u, Bytes(1190u, 3u)) }), 2u) }));

	EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::CLOSED);
	EXPECT_TRUE(
	  pair.a->HasEvent("Failed PROTOCOL-VIOLATION received INIT-ACK chunk with a too large cookie"));
	// The INIT-ACK has delivered the peer's tag, so unlike an earlier Close() this failure can be
	// told to the peer.
	EXPECT_EQ(pair.a->CountSent(Chunk::ChunkType::ABORT), 1u);
}

TEST_F(SctpAssociationHostileTest, InvalidInitAcksAreRefused)
{
	struct Case
	{
		const char* name;
		Bytes initValue;
		bool bundled;
		State state;
		const char* event;
	};

	// Invalid fields end the attempt. The bundled case has good fields and costs only the packet:
	// the state stays COOKIE_WAIT, so a proper INIT-ACK can still complete the handshake.
	const Case cases[] = {
		{ "initiate tag 0",
		  InitValue(0u, 10u, 10u, 1u),
		  false,
		  State::CLOSED,
		  "Failed PROTOCOL-VIOLATION received invalid INIT-ACK chunk" },
		{ "0 outbound streams",
		  InitValue(7u, 0u, 10u, 1u),
		  false,
		  State::CLOSED,
		  "Failed PROTOCOL-VIOLATION received invalid INIT-ACK chunk" },
		{ "0 inbound streams",
		  InitValue(7u, 10u, 0u, 1u),
		  false,
		  State::CLOSED,
		  "Failed PROTOCOL-VIOLATION received invalid INIT-ACK chunk" },
		{ "bundled with another chunk",
		  InitValue(7u, 10u, 10u, 1u),
		  true,
		  State::COOKIE_WAIT,
		  "Error PARSE_FAILED received packet with INIT-ACK chunk bundled with other chunks" },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPair pair;

		pair.a->Assoc().Connect();

		const uint32_t tag = InitiateTagOfFirstInit(*pair.a);
		// The cookie is well formed in all cases, which leaves the fixed fields or the bundling as
		// the cause of the refusal.
		const Bytes initAck =
		  ChunkBytes(2u, 0u, Concat({ testCase.initValue, Item(7u, ForgedCookie(7u, tag, 0u)) }));

		if (testCase.bundled)
		{
			// Type 11 is a COOKIE-ACK without a value. SCTP requires an INIT-ACK to be alone in
			// its packet, whatever the second chunk is.
			pair.a->Receive(SignedPacket(tag, { initAck, ChunkBytes(11u, 0u, {}) }));
		}
		else
		{
			pair.a->Receive(SignedPacket(tag, { initAck }));
		}

		EXPECT_EQ(pair.a->Assoc().GetInternalState(), testCase.state);
		EXPECT_TRUE(pair.a->HasEvent(testCase.event));
		// Sending the cookie back would mean that the INIT-ACK had been accepted.
		EXPECT_EQ(pair.a->CountSent(Chunk::ChunkType::COOKIE_ECHO), 0u);
	}
}

// COOKIE-ECHO chunks that must not be accepted, each bundled with DATA that must then not be
// processed either.
TEST_F(SctpAssociationHostileTest, RejectedCookieEchoStopsThePacket)
{
	struct Case
	{
		const char* name;
		bool established;
		bool useLocalTag;
		Bytes cookie;
	};

	// The last case uses b's real tag on the packet, so it gets past the tag check and must fail
	// on the cookie's own zero tag.
	const Case cases[] = {
		{ "garbage cookie, no TCB", false, false, Bytes(48u, 9u) },
		{ "forged cookie, wrong packet tag, no TCB", false, false, ForgedCookie(0x1111u, 0x2222u, 0u) },
		{ "forged cookie, unrelated tags, established",
		  true,
		  false,
		  ForgedCookie(0x1111u, 0x2222u, 5u) },
		{ "forged cookie with tag 0, established", true, true, ForgedCookie(0u, 0x2222u, 0u) },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPair pair;

		if (testCase.established)
		{
			ASSERT_TRUE(pair.Connect());
		}

		// Null in the cases without a handshake, where b is still NEW; both uses below allow for
		// that.
		const auto* tcb         = pair.b->Assoc().GetTransmissionControlBlock();
		const uint32_t tag      = testCase.useLocalTag ? LocalTag(*pair.b) : 0x3333u;
		// The DATA carries the TSN that b would take next, or 1 as in the forged cookie. If it is
		// not delivered, the rejected cookie is the reason and not a TSN out of place.
		const uint32_t dataTsn  = tcb ? tcb->GetRemoteInitialTsn() : 1u;
		const size_t acksBefore = pair.b->CountSent(Chunk::ChunkType::COOKIE_ACK);

		pair.b->Receive(SignedPacket(
		  tag, { ChunkBytes(10u, 0u, testCase.cookie), DataChunkBytes(dataTsn, 1u, 10u) }));

		EXPECT_EQ(pair.b->CountSent(Chunk::ChunkType::COOKIE_ACK), acksBefore);
		EXPECT_TRUE(pair.b->messages.empty());
		EXPECT_EQ(
		  pair.b->Assoc().GetInternalState(), testCase.established ? State::ESTABLISHED : State::NEW);

		if (testCase.established)
		{
			// The same pointer shows that the existing block was kept and not replaced by one
			// built from the cookie.
			EXPECT_EQ(pair.b->Assoc().GetTransmissionControlBlock(), tcb);
		}
	}
}

// An accepted COOKIE-ECHO: the chunks after it count only when the packet carries the new tag.
TEST_F(SctpAssociationHostileTest, AcceptedCookieEchoGoesOnOnlyWithTheNewTag)
{
	{
		SCOPED_TRACE("no TCB, packet with the cookie's tag");

		AssociationPair pair;

		// One packet takes b from NEW to ESTABLISHED and delivers data: its tag 0x4444 is the
		// cookie's local tag, and TSN 1 is the first the cookie announces.
		pair.b->Receive(SignedPacket(
		  0x4444u,
		  { ChunkBytes(10u, 0u, ForgedCookie(0x4444u, 0x6666u, 0u)), DataChunkBytes(1u, 1u, 10u) }));

		EXPECT_EQ(pair.b->Assoc().GetInternalState(), State::ESTABLISHED);
		EXPECT_EQ(pair.b->messages.size(), 1u);
	}

	for (const bool newTag : { true, false })
	{
		SCOPED_TRACE(newTag ? "restart, packet with the new tag" : "restart, packet with another tag");

		AssociationPair pair;

		ASSERT_TRUE(pair.Connect());

		// The tie tag links a cookie to the association it was made under. With two changed tags,
		// a matching tie tag makes it a restart; the rejected case with tie tag 5 shows the other
		// outcome.
		const uint64_t tieTag = pair.b->Assoc().GetTransmissionControlBlock()->GetTieTag();

		pair.b->Receive(SignedPacket(
		  newTag ? 0x4444u : 0x5555u,
		  { ChunkBytes(10u, 0u, ForgedCookie(0x4444u, 0x6666u, tieTag)),
		    DataChunkBytes(1u, 1u, 10u) }));

		EXPECT_TRUE(pair.b->HasEvent("Restarted"));
		EXPECT_EQ(LocalTag(*pair.b), 0x4444u);
		// The restart happens in both runs. With 0x5555 on the packet the DATA behind the cookie
		// is dropped, since that is not the tag of the new association.
		EXPECT_EQ(pair.b->messages.size(), newTag ? 1u : 0u);
	}
}

TEST_F(SctpAssociationHostileTest, CookieEchoInClosedIsIgnored)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	// Holds a copy of the packet b has already accepted, so its cookie is a real one and the
	// CLOSED state alone must stop it.
	std::vector<uint8_t> cookieEcho;

	for (const auto& bytes : pair.a->sent)
	{
		if (HasChunkType(bytes, Chunk::ChunkType::COOKIE_ECHO))
		{
			cookieEcho = bytes;
		}
	}

	ASSERT_FALSE(cookieEcho.empty());

	pair.b->Assoc().Close();
	// The handshake left a "Connected" event, which would make the check below fail for the wrong
	// reason.
	pair.b->events.clear();
	pair.b->Receive(cookieEcho);

	EXPECT_EQ(pair.b->Assoc().GetInternalState(), State::CLOSED);
	EXPECT_FALSE(pair.b->HasEvent("Connected"));
	// The one COOKIE-ACK is from the handshake; the repeated packet must add none.
	EXPECT_EQ(pair.b->CountSent(Chunk::ChunkType::COOKIE_ACK), 1u);
}

// INITs carry tag 0, so anyone who reaches the tuple can send one.
TEST_F(SctpAssociationHostileTest, InitWithZeroStreams)
{
	{
		SCOPED_TRACE("established: answered, kept");

		AssociationPair pair;

		ASSERT_TRUE(pair.Connect());
		pair.b->events.clear();
		// The stream count of 0 makes the INIT invalid. Its sender is not proven to be the peer,
		// so it must not bring down the running association.
		pair.b->Receive(SignedPacket(0u, { ChunkBytes(1u, 0u, InitValue(0x77u, 0u, 10u, 1u)) }));

		EXPECT_EQ(pair.b->Assoc().GetInternalState(), State::ESTABLISHED);
		EXPECT_TRUE(pair.b->HasEvent("Error PROTOCOL-VIOLATION received invalid INIT chunk"));
		// The ABORT must be the last packet before its bytes are read. The verification tag is at
		// offset 4 of the common header, and 0x77 there means that side a would not accept this
		// ABORT as its own.
		ASSERT_TRUE(HasChunkType(pair.b->sent.back(), Chunk::ChunkType::ABORT));
		// Sent to the INIT's tag.
		EXPECT_EQ(Utils::Byte::Get4Bytes(pair.b->sent.back().data(), 4), 0x77u);

		// A message still getting through shows that both sides kept the association, not just
		// that b's state reads ESTABLISHED.
		pair.a->Assoc().SendMessage(MakeMessage(1u, 10u, 10u), {});
		ASSERT_TRUE(pair.RunUntil([&]() { return pair.b->messages.size() == 1u; }, 1000u));
	}
	{
		SCOPED_TRACE("NEW: closed");

		AssociationPair pair;

		// In NEW there is no association to keep, so the same kind of error closes b.
		pair.b->Receive(SignedPacket(0u, { ChunkBytes(1u, 0u, InitValue(0x77u, 10u, 0u, 1u)) }));

		EXPECT_EQ(pair.b->Assoc().GetInternalState(), State::CLOSED);
		EXPECT_EQ(pair.b->events.back(), "Closed PROTOCOL-VIOLATION received invalid INIT chunk");
	}
}

TEST_F(SctpAssociationHostileTest, AbortInCookieWait)
{
	{
		SCOPED_TRACE("the peer refuses the INIT");

		AssociationPairConfig config;

		// An announced count of 0 makes a's own INIT the invalid one, so b answers it with an
		// ABORT that carries a's tag and a accepts it.
		config.optionsA.announcedMaxInboundStreams = 0u;

		AssociationPair pair(config);

		pair.a->Assoc().Connect();

		ASSERT_TRUE(
		  pair.RunUntil([&]() { return pair.a->Assoc().GetInternalState() == State::CLOSED; }, 1000u));
		EXPECT_TRUE(pair.a->HasEvent("Failed PEER_REPORTED"));
		EXPECT_EQ(pair.b->Assoc().GetInternalState(), State::CLOSED);
	}
	{
		SCOPED_TRACE("a reflected ABORT from anyone is ignored");

		AssociationPair pair;

		pair.a->Assoc().Connect();
		// Flag 0x01 says that the tag is the one the receiver uses towards its peer. In
		// COOKIE_WAIT that tag is not known, so 0x9999 has nothing to match and the chunk is
		// ignored.
		pair.a->Receive(SignedPacket(0x9999u, { ChunkBytes(6u, 0x01u, {}) }));

		EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::COOKIE_WAIT);
	}
}

TEST_F(SctpAssociationHostileTest, BlindAbortAndShutdownAreDiscarded)
{
	struct Case
	{
		const char* name;
		Bytes chunk;
	};

	// These four can each end an association or move it towards its end, so the tag check has to
	// come before any of them is acted on.
	const Case cases[] = {
		{ "ABORT", ChunkBytes(6u, 0u, {}) },
		{ "reflected ABORT", ChunkBytes(6u, 0x01u, {}) },
		{ "SHUTDOWN", ChunkBytes(7u, 0u, U32(0u)) },
		{ "SHUTDOWN-COMPLETE", ChunkBytes(14u, 0u, {}) },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPair pair;

		ASSERT_TRUE(pair.Connect());
		// One off the tag that a expects: an otherwise well-formed packet has to be discarded for
		// its tag alone.
		pair.a->Receive(SignedPacket(LocalTag(*pair.a) + 1u, { testCase.chunk }));

		EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::ESTABLISHED);
	}
}

// A message over maxReceiveMessageSize is dropped, and the one completed in the same packet behind
// it is still delivered.
TEST_F(SctpAssociationHostileTest, TooLargeReceivedMessageIsDroppedAndDeliveryGoesOn)
{
	AssociationPairConfig config;

	config.optionsB.maxReceiveMessageSize = 500u;

	AssociationPair pair(config);

	ASSERT_TRUE(pair.Connect());

	const uint32_t tsn = pair.b->Assoc().GetTransmissionControlBlock()->GetRemoteInitialTsn();

	// The TSNs follow on from each other, and the streams differ because both chunks have sequence
	// number 0. With a limit of 500, the 600 bytes are dropped and the 10 bytes delivered.
	pair.b->Receive(SignedPacket(
	  LocalTag(*pair.b), { DataChunkBytes(tsn, 1u, 600u), DataChunkBytes(tsn + 1u, 2u, 10u) }));

	ASSERT_EQ(pair.b->messages.size(), 1u);
	EXPECT_EQ(pair.b->messages[0].payload.size(), 10u);
	// The dropped message was received in full, so it counts here although it was not delivered.
	EXPECT_EQ(pair.b->Assoc().MakeMetrics()->rxMessagesCount, 2u);
}

TEST_F(SctpAssociationHostileTest, UnknownChunkActions)
{
	struct Case
	{
		const char* name;
		uint8_t type;
		bool reported;
		bool goesOn;
	};

	// The two highest bits of a chunk type decide: 0x3f starts with 00 (stop), 0x4f with 01 (stop
	// and report), 0xa0 with 10 (skip), 0xee with 11 (skip and report). A new case must pick a
	// type that is still unknown.
	const Case cases[] = {
		{ "stop", 0x3fu, false, false },
		{ "stop and report", 0x4fu, true, false },
		{ "skip", 0xa0u, false, true },
		{ "skip and report", 0xeeu, true, true },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPair pair;

		ASSERT_TRUE(pair.Connect());

		const uint32_t tsn = pair.b->Assoc().GetTransmissionControlBlock()->GetRemoteInitialTsn();
		const size_t errorsBefore = pair.b->CountSent(Chunk::ChunkType::OPERATION_ERROR);

		// The DATA behind the unknown chunk shows whether processing went on: it is delivered
		// after a skip and lost after a stop.
		pair.b->Receive(SignedPacket(
		  LocalTag(*pair.b),
		  { ChunkBytes(testCase.type, 0u, Bytes(8u, 1u)), DataChunkBytes(tsn, 1u, 10u) }));

		EXPECT_EQ(
		  pair.b->CountSent(Chunk::ChunkType::OPERATION_ERROR),
		  errorsBefore + (testCase.reported ? 1u : 0u));
		EXPECT_EQ(pair.b->messages.size(), testCase.goesOn ? 1u : 0u);
	}
}

// Chunks that need an association before there is one are reported, not acted on.
TEST_F(SctpAssociationHostileTest, ChunksBeforeAnAssociationExists)
{
	AssociationPair pair;

	// Three packets that must leave b in NEW: a COOKIE-ECHO with just 4 bytes of cookie, DATA
	// without an association, and 3 bytes, which are shorter than the 12-byte common header and
	// fail in the parser.
	pair.b->Receive(SignedPacket(0x1234u, { ChunkBytes(10u, 0u, Bytes(4u, 0u)) }));
	pair.b->Receive(SignedPacket(0x1234u, { DataChunkBytes(1u, 1u, 10u) }));
	pair.b->Receive({ 1u, 2u, 3u });

	EXPECT_EQ(pair.b->Assoc().GetInternalState(), State::NEW);
	EXPECT_TRUE(pair.b->HasEvent("Error PARSE_FAILED packet has invalid verification tag"));
	EXPECT_TRUE(pair.b->HasEvent("Error PARSE_FAILED failed to parse received SCTP packet"));
	EXPECT_TRUE(pair.b->messages.empty());
}

// A packet full of HEARTBEATs or of reported unknown chunks makes one reply, not one per chunk.
TEST_F(SctpAssociationHostileTest, RepliesAreCappedPerReceivedPacket)
{
	struct Case
	{
		const char* name;
		Bytes chunk;
		Chunk::ChunkType replyType;
	};

	const Case cases[] = {
		{ "HEARTBEAT", ChunkBytes(4u, 0u, Item(1u, Bytes(8u, 1u))), Chunk::ChunkType::HEARTBEAT_ACK },
		{ "reported unknown chunk",
		  ChunkBytes(0xeeu, 0u, Bytes(8u, 2u)),
		  Chunk::ChunkType::OPERATION_ERROR },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPair pair;

		ASSERT_TRUE(pair.Connect());

		const size_t sentBefore = pair.a->sent.size();
		const auto& c           = testCase.chunk;

		// Sixteen copies of the chunk in one packet. Answering one by one would send sixteen
		// packets for a single received one.
		pair.a->Receive(
		  SignedPacket(LocalTag(*pair.a), { c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c }));

		// Compared straight after Receive() with no clock step, so no timer can add a packet to
		// the count.
		EXPECT_EQ(pair.a->sent.size(), sentBefore + 1u);
		EXPECT_TRUE(HasChunkType(pair.a->sent.back(), testCase.replyType));
		EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::ESTABLISHED);
	}
}
