#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "test/RTC/SCTP/association/AssociationPair.hpp"
#include <algorithm>
#include <gtest/gtest.h>

using namespace SctpTest;
using RTC::SCTP::Chunk;
using Result = RTC::SCTP::ReconfigurationResponseParameter::Result;
using State  = RTC::SCTP::Association::InternalState;

namespace
{
	using SctpStreamResetTest = SctpAssociationFixture;

	// The parameters of the first RE-CONFIG chunk of a packet.
	const RTC::SCTP::ReConfigChunk* FirstReConfig(const RTC::SCTP::Packet& packet)
	{
		return packet.GetFirstChunkOfType<RTC::SCTP::ReConfigChunk>();
	}

	// The result of the first response in the last packet with a RE-CONFIG chunk.
	std::optional<Result> LastResponseResult(const AssociationEndpoint& endpoint)
	{
		for (auto it = endpoint.sent.rbegin(); it != endpoint.sent.rend(); ++it)
		{
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Parse(it->data(), it->size()));
			const auto* chunk = packet ? FirstReConfig(*packet) : nullptr;

			if (!chunk)
			{
				continue;
			}

			const auto* response =
			  chunk->GetFirstParameterOfType<RTC::SCTP::ReconfigurationResponseParameter>();

			return response ? std::optional<Result>(response->GetResult()) : std::nullopt;
		}

		return std::nullopt;
	}

	size_t CountResetRequests(const AssociationEndpoint& endpoint)
	{
		size_t count{ 0u };

		for (const auto& bytes : endpoint.sent)
		{
			std::unique_ptr<RTC::SCTP::Packet> packet(
			  RTC::SCTP::Packet::Parse(bytes.data(), bytes.size()));
			const auto* chunk = packet ? FirstReConfig(*packet) : nullptr;

			if (chunk && chunk->GetFirstParameterOfType<RTC::SCTP::OutgoingSsnResetRequestParameter>())
			{
				++count;
			}
		}

		return count;
	}

	uint32_t LocalTag(AssociationEndpoint& endpoint)
	{
		return endpoint.Assoc().GetTransmissionControlBlock()->GetLocalVerificationTag();
	}
} // namespace

// Closing a data channel: each side resets its outgoing stream, the other side its incoming one,
// and the stream is usable again from SSN 0, with DATA and I-DATA, over clean and lossy links.
TEST_F(SctpStreamResetTest, StreamsResetBothWays)
{
	struct Case
	{
		const char* name;
		bool interleaving;
		double loss;
	};

	const Case cases[] = {
		{ "DATA", false, 0 },
		{ "I-DATA", true, 0 },
		{ "DATA, lossy", false, 0.15 },
		{ "I-DATA, lossy", true, 0.15 },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPairConfig config;

		config.optionsA.enableMessageInterleaving = testCase.interleaving;
		config.optionsB.enableMessageInterleaving = testCase.interleaving;
		config.linkAToB                           = { 10u, testCase.loss, 0, 0, 3u };
		config.linkBToA                           = { 10u, testCase.loss, 0, 0, 4u };

		AssociationPair pair(config);

		ASSERT_TRUE(pair.Connect());

		for (uint8_t i{ 0u }; i < 3u; ++i)
		{
			pair.a->Assoc().SendMessage(MakeMessage(1u, 2000u, i), {});
		}

		const uint16_t streams[] = { 1u };

		EXPECT_EQ(
		  pair.a->Assoc().ResetStreams(streams), RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

		ASSERT_TRUE(
		  pair.RunUntil([&]() { return pair.a->HasEvent("StreamsResetPerformed 1"); }, 60000u));
		EXPECT_TRUE(pair.b->HasEvent("InboundStreamsReset 1"));
		EXPECT_EQ(pair.b->messages.size(), 3u);

		// The stream again, then the other way.
		pair.a->Assoc().SendMessage(MakeMessage(1u, 10u, 10u), {});
		ASSERT_TRUE(pair.RunUntil([&]() { return pair.b->messages.size() == 4u; }, 60000u));

		pair.b->Assoc().SendMessage(MakeMessage(1u, 10u, 10u), {});
		EXPECT_EQ(
		  pair.b->Assoc().ResetStreams(streams), RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
		ASSERT_TRUE(
		  pair.RunUntil([&]() { return pair.b->HasEvent("StreamsResetPerformed 1"); }, 60000u));
		EXPECT_TRUE(pair.a->HasEvent("InboundStreamsReset 1"));
		EXPECT_EQ(pair.a->messages.size(), 1u);
		EXPECT_EQ(pair.a->Assoc().GetInternalState(), State::ESTABLISHED);
	}
}

TEST_F(SctpStreamResetTest, FirstRequestCarriesTheInitialSequenceNumbers)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	const uint16_t streams[] = { 3u, 1u };

	pair.a->Assoc().ResetStreams(streams);

	const auto& bytes = pair.a->sent.back();
	std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Parse(bytes.data(), bytes.size()));

	ASSERT_TRUE(packet);

	const auto* chunk = FirstReConfig(*packet);

	ASSERT_TRUE(chunk);

	const auto* request =
	  chunk->GetFirstParameterOfType<RTC::SCTP::OutgoingSsnResetRequestParameter>();
	const auto* tcb = pair.a->Assoc().GetTransmissionControlBlock();

	ASSERT_TRUE(request);
	EXPECT_EQ(request->GetReconfigurationRequestSequenceNumber(), tcb->GetLocalInitialTsn());
	EXPECT_EQ(request->GetReconfigurationResponseSequenceNumber(), tcb->GetRemoteInitialTsn() - 1u);
	EXPECT_EQ(request->GetStreamIds(), (std::vector<uint16_t>{ 1u, 3u }));
}

// More streams than one packet can name: each request carries what fits and the rest follow in
// the next request, once the first is answered.
TEST_F(SctpStreamResetTest, ManyStreamsAreResetInSeveralRequests)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	std::vector<uint16_t> streams;

	for (uint16_t streamId{ 0u }; streamId < 1500u; ++streamId)
	{
		streams.push_back(streamId);
	}

	EXPECT_EQ(pair.a->Assoc().ResetStreams(streams), RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

	size_t performed{ 0u };

	ASSERT_TRUE(pair.RunUntil(
	  [&]()
	  {
		  performed = 0u;

		  for (const auto& event : pair.a->events)
		  {
			  if (event.rfind("StreamsResetPerformed", 0u) == 0u)
			  {
				  performed += static_cast<size_t>(std::count(event.begin(), event.end(), ',')) + 1u;
			  }
		  }

		  return performed == streams.size();
	  },
	  10000u));

	// 578 stream ids fit in one request of a 1188-byte packet.
	EXPECT_EQ(CountResetRequests(*pair.a), 3u);

	for (const auto& bytes : pair.a->sent)
	{
		EXPECT_LE(bytes.size(), 1188u);
	}

	// The streams are usable again.
	pair.a->Assoc().SendMessage(MakeMessage(1499u, 100u, 1u), {});
	ASSERT_TRUE(pair.RunUntil([&]() { return !pair.b->messages.empty(); }, 1000u));
	EXPECT_EQ(pair.b->messages.back().streamId, 1499u);
}

TEST_F(SctpStreamResetTest, ResetStreamsNeedsAnAssociation)
{
	AssociationPair pair;
	const uint16_t streams[] = { 1u };

	EXPECT_EQ(
	  pair.a->Assoc().ResetStreams(streams), RTC::SCTP::Types::ResetStreamsStatus::NOT_CONNECTED);
	EXPECT_TRUE(pair.a->HasEvent(
	  "Error WRONG_SEQUENCE cannot reset outbound streams as the association is not connected"));
}

// The data before the reset was lost: the peer answers IN_PROGRESS and completes the reset as soon
// as the retransmitted data arrives, without waiting for the request to be repeated (a peer that
// never repeats it would leave the stream stuck otherwise).
TEST_F(SctpStreamResetTest, IncomingResetFinishesWhenTheDataArrives)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	bool dropped{ false };

	pair.mutateAToB = [&](std::vector<uint8_t>& bytes)
	{
		if (
		  !dropped && (HasChunkType(bytes, Chunk::ChunkType::DATA) ||
		               HasChunkType(bytes, Chunk::ChunkType::I_DATA)))
		{
			dropped = true;

			return false;
		}

		return true;
	};

	size_t requestsWhenReset{ 0u };

	pair.b->onInboundStreamsReset = [&]() { requestsWhenReset = CountResetRequests(*pair.a); };

	pair.a->Assoc().SendMessage(MakeMessage(1u, 100u, 100u), {});

	const uint16_t streams[] = { 1u };

	pair.a->Assoc().ResetStreams(streams);

	ASSERT_TRUE(pair.RunUntil([&]() { return pair.b->HasEvent("InboundStreamsReset 1"); }, 10000u));
	EXPECT_TRUE(dropped);
	EXPECT_EQ(requestsWhenReset, 1u);
	ASSERT_EQ(pair.b->messages.size(), 1u);
	ASSERT_TRUE(pair.RunUntil([&]() { return pair.a->HasEvent("StreamsResetPerformed 1"); }, 10000u));
}

// A response with a result no RFC defines answers nothing: the request is resent.
TEST_F(SctpStreamResetTest, ResponseWithUnknownResultIsIgnored)
{
	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	bool mangled{ false };

	pair.mutateBToA = [&](std::vector<uint8_t>& bytes)
	{
		if (!mangled && HasChunkType(bytes, Chunk::ChunkType::RE_CONFIG))
		{
			// Common header, chunk header, parameter header and sequence number: the result.
			Utils::Byte::Set4Bytes(bytes.data(), 24, 7u);
			WriteChecksum(bytes);
			mangled = true;
		}

		return true;
	};

	const uint16_t streams[] = { 1u };

	pair.a->Assoc().ResetStreams(streams);

	ASSERT_TRUE(pair.RunUntil([&]() { return pair.a->HasEvent("StreamsResetPerformed 1"); }, 10000u));
	EXPECT_TRUE(mangled);
	EXPECT_EQ(CountResetRequests(*pair.a), 2u);
	EXPECT_EQ(pair.b->CountEvents("InboundStreamsReset"), 1u);
}

// Requests this association does not carry out are answered DENIED, after their sequence number
// has been checked; an invalid set of parameters is reported.
TEST_F(SctpStreamResetTest, RequestsAnsweredByTheirKind)
{
	struct Case
	{
		const char* name;
		uint16_t type;
		Bytes rest;
		int32_t sequenceOffset;
		std::optional<Result> result;
	};

	const Case cases[] = {
		{ "SSN/TSN reset", 15u, {}, 0, Result::DENIED },
		{ "add outgoing streams", 17u, Concat({ U16(1u), U16(0u) }), 0, Result::DENIED },
		{ "add incoming streams", 18u, Concat({ U16(1u), U16(0u) }), 0, Result::DENIED },
		{ "incoming SSN reset", 14u, U16(1u), 0, Result::SUCCESS_NOTHING_TO_DO },
		{ "SSN/TSN reset, retransmission", 15u, {}, -1, Result::SUCCESS_NOTHING_TO_DO },
		{ "SSN/TSN reset, bad number", 15u, {}, 5, Result::ERROR_BAD_SEQUENCE_NUMBER },
		{ "outgoing SSN reset, bad number",
		  13u,
		  Concat({ U32(0u), U32(0u), U16(1u) }),
		  2,
		  Result::ERROR_BAD_SEQUENCE_NUMBER },
	};

	for (const auto& testCase : cases)
	{
		SCOPED_TRACE(testCase.name);

		AssociationPair pair;

		ASSERT_TRUE(pair.Connect());

		const uint32_t sequence = pair.b->Assoc().GetTransmissionControlBlock()->GetRemoteInitialTsn() +
		                          static_cast<uint32_t>(testCase.sequenceOffset);

		pair.b->Receive(SignedPacket(
		  LocalTag(*pair.b),
		  { ChunkBytes(130u, 0u, Item(testCase.type, Concat({ U32(sequence), testCase.rest }))) }));

		EXPECT_EQ(LastResponseResult(*pair.b), testCase.result);
		EXPECT_FALSE(pair.b->HasEvent("InboundStreamsReset"));
	}

	AssociationPair pair;

	ASSERT_TRUE(pair.Connect());

	const uint32_t sequence = pair.b->Assoc().GetTransmissionControlBlock()->GetRemoteInitialTsn();

	pair.b->Receive(SignedPacket(
	  LocalTag(*pair.b),
	  { ChunkBytes(
	    130u,
	    0u,
	    Concat(
	      { Item(15u, U32(sequence)), Item(17u, Concat({ U32(sequence), U16(1u), U16(0u) })) })) }));

	EXPECT_TRUE(pair.b->HasEvent("Error PARSE_FAILED invalid RE-CONFIG command received"));
	EXPECT_FALSE(LastResponseResult(*pair.b).has_value());
}
