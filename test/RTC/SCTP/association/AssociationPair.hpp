/*
 * Simulates a conversation between two associations in steps of one millisecond, with no real
 * sockets or waiting. A packet sent by one side passes an optional mutator, enters the link for
 * its direction and reaches the other side once Step() finds it due. RunUntil(), RunFor() and
 * Connect() are built on Step(), so time stands still between calls to them. Both endpoints share
 * one clock and record events, messages and sent packets for the tests to examine. Helpers for
 * signed packets and patterned messages, and a fixture for logging and crypto setup, complete the
 * set.
 */
#ifndef QUORVENAL_TEST_RTC_SCTP_ASSOCIATION_PAIR_HPP
#define QUORVENAL_TEST_RTC_SCTP_ASSOCIATION_PAIR_HPP

#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include "test/RTC/SCTP/SctpTestHelpers.hpp"
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Two associations joined back to back over simulated links on the manual clock.
namespace SctpTest
{
	using namespace RTC::SCTP;

	// Writes the CRC-32C of a packet held in `bytes` into its checksum field.
	inline void WriteChecksum(std::vector<uint8_t>& bytes)
	{
		// Clears bytes 8 to 11 first because the checksum is computed as if its own field were
		// zero.
		Utils::Byte::Set4Bytes(bytes.data(), 8, 0u);
		Utils::Byte::Set4Bytes(bytes.data(), 8, Utils::Crypto::GetCRC32c(bytes.data(), bytes.size()));
	}

	// Common header with the given tag, the chunks, and the checksum.
	inline std::vector<uint8_t> SignedPacket(uint32_t tag, std::initializer_list<Bytes> chunks)
	{
		// Two 2-byte ports, the tag and a zero checksum make up the 12-byte common header.
		Bytes bytes = Concat({ U16(5000), U16(5000), U32(tag), U32(0u) });

		for (const auto& chunk : chunks)
		{
			// Chunk bytes go in unchanged, so their length fields and padding are up to the
			// caller, which also allows malformed chunks.
			bytes.insert(bytes.end(), chunk.begin(), chunk.end());
		}

		// Has to come last, since the checksum covers the chunks too.
		WriteChecksum(bytes);

		return bytes;
	}

	// The chunk types of a packet, in order (empty when it does not parse).
	inline std::vector<uint8_t> ChunkTypes(const std::vector<uint8_t>& bytes)
	{
		// Types are copied out as plain bytes, so the result does not depend on the parsed packet,
		// which is freed on return.
		std::vector<uint8_t> types;
		std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

		if (packet)
		{
			for (const auto* chunk : *packet)
			{
				types.push_back(static_cast<uint8_t>(chunk->GetType()));
			}
		}

		return types;
	}

	// Unparsable bytes hold no type at all and yield false.
	inline bool HasChunkType(const std::vector<uint8_t>& bytes, Chunk::ChunkType type)
	{
		const auto types = ChunkTypes(bytes);

		return std::find(types.begin(), types.end(), static_cast<uint8_t>(type)) != types.end();
	}

	// One side: the association and what it reported.
	class AssociationEndpoint : public AssociationListenerInterface
	{
	 public:
		// The association is created in the body, after the members its callbacks use have been
		// initialised.
		AssociationEndpoint(
		  ManualShared& shared_,
		  const SctpOptions& options,
		  std::function<void(const uint8_t*, size_t)> send_)
		    : shared(shared_), send(std::move(send_))
		{
			this->association =
			  std::make_unique<Association>(options, *this, &shared_, /*isDataChannel*/ true, false);
		}

	 public:
		Association& Assoc()
		{
			return *this->association;
		}

		// Replaces the association by a new one (a peer that restarted).
		void Recreate(const SctpOptions& options)
		{
			// Only the association is new: its records, `send` and clock stay, so the peer's
			// packets keep arriving over the same links.
			this->association = std::make_unique<Association>(options, *this, &this->shared, true, false);
		}

		void Receive(const std::vector<uint8_t>& bytes)
		{
			this->association->ReceiveSctpData(bytes.data(), bytes.size());
		}

		size_t CountEvents(const std::string& prefix) const
		{
			// Matches the start of the text only: "Connect" counts both "Connecting" and
			// "Connected", while "Connected" counts just the latter.
			return std::count_if(
			  this->events.begin(),
			  this->events.end(),
			  [&prefix](const std::string& event) { return event.rfind(prefix, 0) == 0; });
		}

		bool HasEvent(const std::string& prefix) const
		{
			return CountEvents(prefix) != 0u;
		}

		// Sent packets holding a chunk of the type.
		size_t CountSent(Chunk::ChunkType type) const
		{
			// Counts packets, not chunks, and looks at them as they were before any mutator or
			// link loss.
			return std::count_if(
			  this->sent.begin(),
			  this->sent.end(),
			  [type](const std::vector<uint8_t>& bytes) { return HasChunkType(bytes, type); });
		}

		/* AssociationListenerInterface. */
	 public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override
		{
			// Must copy, because `data` is a bare pointer with no ownership attached.
			this->sent.emplace_back(data, data + len);

			if (this->send)
			{
				this->send(data, len);
			}

			return true;
		}
		void OnAssociationConnecting() override
		{
			this->events.emplace_back("Connecting");
		}
		void OnAssociationConnected() override
		{
			this->events.emplace_back("Connected");
		}
		void OnAssociationFailed(Types::ErrorKind kind, std::string_view message) override
		{
			this->events.push_back(
			  "Failed " + std::string(Types::ErrorKindToString(kind)) + " " + std::string(message));
		}
		void OnAssociationClosed(Types::ErrorKind kind, std::string_view message) override
		{
			this->events.push_back(
			  "Closed " + std::string(Types::ErrorKindToString(kind)) + " " + std::string(message));
		}
		void OnAssociationRestarted() override
		{
			this->events.emplace_back("Restarted");
		}
		void OnAssociationError(Types::ErrorKind kind, std::string_view message) override
		{
			this->events.push_back(
			  "Error " + std::string(Types::ErrorKindToString(kind)) + " " + std::string(message));
		}
		void OnAssociationMessageReceived(RTC::SCTP::Message message) override
		{
			this->messages.push_back(
			  { message.GetStreamId(), message.GetPayloadProtocolId(), message.GetPayload() });
		}
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> ids) override
		{
			this->events.push_back("StreamsResetPerformed " + Join(ids));
		}
		void
		OnAssociationStreamsResetFailed(std::span<const uint16_t> ids, std::string_view reason) override
		{
			this->events.push_back("StreamsResetFailed " + Join(ids) + " " + std::string(reason));
		}
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> ids) override
		{
			this->events.push_back("InboundStreamsReset " + Join(ids));

			// The hook is optional, and an empty std::function would throw if called.
			if (this->onInboundStreamsReset)
			{
				this->onInboundStreamsReset();
			}
		}
		void OnAssociationStreamBufferedAmountLow(uint16_t /*streamId*/) override
		{
		}
		void OnAssociationTotalBufferedAmountLow() override
		{
		}
		// Answers no in every case; in the pair it is Connect() that starts the handshake.
		bool ShouldConnectAssociation() override
		{
			return false;
		}
		void OnAssociationLifecycleMessageFullySent(uint64_t /*id*/) override
		{
		}
		void OnAssociationLifecycleMessageExpired(uint64_t /*id*/, bool /*maybeDelivered*/) override
		{
		}
		void OnAssociationLifecycleMessageDelivered(uint64_t /*id*/) override
		{
		}
		void OnAssociationLifecycleMessageEnd(uint64_t /*id*/) override
		{
		}

	 private:
		// The comma goes in front of each id but the first, so there is none at the end.
		static std::string Join(std::span<const uint16_t> ids)
		{
			std::string text;

			for (const auto id : ids)
			{
				text += (text.empty() ? "" : ",") + std::to_string(id);
			}

			return text;
		}

	 public:
		std::vector<std::string> events;
		std::vector<ReceivedMessage> messages;
		std::vector<std::vector<uint8_t>> sent;
		std::function<void()> onInboundStreamsReset;

	 private:
		ManualShared& shared;
		std::function<void(const uint8_t*, size_t)> send;
		// Destroyed before the members above it, which its callbacks use.
		std::unique_ptr<Association> association;
	};

	inline SctpOptions AssociationOptions()
	{
		SctpOptions options = DefaultOptions();

		options.heartbeatIntervalMs = 1000u;
		// Room for the largest messages of the tests next to others being reassembled.
		options.maxReceiverWindowSize = 1024u * 1024u;

		return options;
	}

	struct AssociationPairConfig
	{
		SctpOptions optionsA{ AssociationOptions() };
		SctpOptions optionsB{ AssociationOptions() };
		LinkOptions linkAToB;
		LinkOptions linkBToA;
	};

	// The endpoints' callbacks capture `this`, so a pair must stay at the address where it was
	// built.
	class AssociationPair
	{
	 public:
		explicit AssociationPair(const AssociationPairConfig& config = {})
		    : shared(1000000u), linkAToB(config.linkAToB), linkBToA(config.linkBToA)
		{
			this->a = std::make_unique<AssociationEndpoint>(
			  this->shared,
			  config.optionsA,
			  [this](const uint8_t* data, size_t len)
			  {
				  // A copy of its own lets the mutator change or resize the packet without
				  // touching the sender's buffer or its record in `sent`.
				  std::vector<uint8_t> bytes(data, data + len);

				  if (this->mutateAToB && !this->mutateAToB(bytes))
				  {
					  return;
				  }

				  // The packet is only queued here. The receiver sees it in Step(), so one
				  // association is never entered from inside the other's send callback.
				  this->linkAToB.Send(bytes.data(), bytes.size(), this->shared.GetTimeMs());
			  });
			this->b = std::make_unique<AssociationEndpoint>(
			  this->shared,
			  config.optionsB,
			  [this](const uint8_t* data, size_t len)
			  {
				  std::vector<uint8_t> bytes(data, data + len);

				  if (this->mutateBToA && !this->mutateBToA(bytes))
				  {
					  return;
				  }

				  this->linkBToA.Send(bytes.data(), bytes.size(), this->shared.GetTimeMs());
			  });
		}

		~AssociationPair()
		{
			// Both endpoints go while the clock, links and mutators still exist, since destroying
			// an association may still reach its callbacks.
			this->a.reset();
			this->b.reset();
		}

	 public:
		// Tests the condition before each step and once more after the last. With `maxMs` 0 it is
		// tested once and the clock does not move.
		bool RunUntil(const std::function<bool()>& done, uint64_t maxMs)
		{
			for (uint64_t elapsed{ 0u }; elapsed < maxMs; ++elapsed)
			{
				if (done())
				{
					return true;
				}

				Step();
			}

			return done();
		}

		void RunFor(uint64_t ms)
		{
			for (uint64_t elapsed{ 0u }; elapsed < ms; ++elapsed)
			{
				Step();
			}
		}

		void Step()
		{
			// Time moves first, so packets that fall due at the new time are delivered within this
			// same step.
			this->shared.AdvanceTimeMs(1u);

			const uint64_t now = this->shared.GetTimeMs();

			// Replies that B sends during this loop enter the other link and can still arrive in
			// this step if due at once. Replies that A sends in the second loop wait for a later
			// step, because this one has already ended.
			while (auto bytes = this->linkAToB.PopDue(now))
			{
				this->b->Receive(*bytes);
			}

			while (auto bytes = this->linkBToA.PopDue(now))
			{
				this->a->Receive(*bytes);
			}
		}

		// Only A starts the handshake; B takes part through the packets it receives. Returns false
		// if the two are not both established within `maxMs`.
		bool Connect(uint64_t maxMs = 60000u)
		{
			this->a->Assoc().Connect();

			return RunUntil([this]() { return BothConnected(); }, maxMs);
		}

		// Both sides are asked because they reach ESTABLISHED at different moments of the
		// handshake.
		bool BothConnected()
		{
			return this->a->Assoc().GetInternalState() == Association::InternalState::ESTABLISHED &&
			       this->b->Assoc().GetInternalState() == Association::InternalState::ESTABLISHED;
		}

	 public:
		// Declared before the endpoints, which keep a reference to it, and therefore destroyed
		// after them.
		ManualShared shared;
		Link linkAToB;
		Link linkBToA;
		// Applied to each packet before the link; false drops it.
		std::function<bool(std::vector<uint8_t>&)> mutateAToB;
		std::function<bool(std::vector<uint8_t>&)> mutateBToA;
		std::unique_ptr<AssociationEndpoint> a;
		std::unique_ptr<AssociationEndpoint> b;
	};

	// Sctp warnings on, and the crypto context the state cookies need.
	class SctpAssociationFixture : public SctpLogTest
	{
	 protected:
		void SetUp() override
		{
			// The base fixture is set up first and torn down last, so it spans the whole life of
			// the crypto context.
			SctpLogTest::SetUp();
			Utils::Crypto::ClassInit();
		}

		void TearDown() override
		{
			Utils::Crypto::ClassDestroy();
			SctpLogTest::TearDown();
		}
	};

	inline RTC::SCTP::Message MakeMessage(uint16_t streamId, size_t length, uint8_t seed)
	{
		std::vector<uint8_t> payload(length);

		for (size_t i{ 0u }; i < length; ++i)
		{
			// Seed 10 and length 3 give 10, 17, 24. Values wrap at 256, and the pattern repeats
			// after 256 bytes. Length 0 gives an empty payload.
			payload[i] = static_cast<uint8_t>(seed + i * 7u);
		}

		return { streamId, 51u, std::move(payload) };
	}
} // namespace SctpTest

#endif
