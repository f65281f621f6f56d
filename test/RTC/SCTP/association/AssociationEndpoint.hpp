/*
 * Wraps one association and keeps a record of what it does, so that tests can inspect it
 * afterwards. Bytes come in through Receive(); outgoing packets are stored and then passed to the
 * `send` function given at construction. Most state callbacks become lines of text in `events`,
 * which tests query by prefix, while received messages go to a list of their own. The records
 * belong to the endpoint, not to the association, and so outlive a Recreate(). The free functions
 * help to build and inspect raw packets.
 */
#ifndef QUORVENAL_TEST_RTC_SCTP_ASSOCIATION_ENDPOINT_HPP
#define QUORVENAL_TEST_RTC_SCTP_ASSOCIATION_ENDPOINT_HPP

#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "core/Utils/Byte.hpp"
#include "core/Utils/Crypto.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include "test/RTC/SCTP/DataPathHarness.hpp"
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One association with a recording listener, for the back-to-back tests, the interop tests and
// the fuzz target.
namespace SctpTest
{
	using namespace RTC::SCTP;

	// Writes the CRC-32C of a packet held in `bytes` into its checksum field.
	inline void WriteChecksum(std::vector<uint8_t>& bytes)
	{
		// The CRC is defined over the packet with its checksum field set to zero, so the old value
		// must be cleared first. The field occupies bytes 8 to 11, hence the buffer needs at least
		// the 12-byte common header.
		Utils::Byte::Set4Bytes(bytes.data(), 8, 0u);
		Utils::Byte::Set4Bytes(bytes.data(), 8, Utils::Crypto::GetCRC32c(bytes.data(), bytes.size()));
	}

	// The chunk types of a packet, in order (empty when it does not parse).
	inline std::vector<uint8_t> ChunkTypes(const std::vector<uint8_t>& bytes)
	{
		std::vector<uint8_t> types;
		// Takes ownership of the parsed packet, which has to live until the loop over its chunks
		// ends.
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

	// False for bytes that do not parse, since the list of types is then empty.
	inline bool HasChunkType(const std::vector<uint8_t>& bytes, Chunk::ChunkType type)
	{
		const auto types = ChunkTypes(bytes);

		return std::find(types.begin(), types.end(), static_cast<uint8_t>(type)) != types.end();
	}

	// One side: the association and what it reported.
	class AssociationEndpoint : public AssociationListenerInterface
	{
	 public:
		// `shared_` is kept by reference and must outlive the endpoint. An empty `send_` is
		// allowed; packets are then only recorded.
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
		// The reference is valid until Recreate() replaces the object.
		Association& Assoc()
		{
			return *this->association;
		}

		// Replaces the association by a new one (a peer that restarted).
		void Recreate(const SctpOptions& options)
		{
			// The new association is built before the old one is destroyed. Events, messages and
			// sent packets are kept, so later counts cover both.
			this->association = std::make_unique<Association>(options, *this, &this->shared, true, false);
		}

		void Receive(const std::vector<uint8_t>& bytes)
		{
			this->association->ReceiveSctpData(bytes.data(), bytes.size());
		}

		size_t CountEvents(const std::string& prefix) const
		{
			// rfind at position 0 matches at the start only. A prefix may match more than
			// intended: "StreamsResetPerformed 1" also counts "StreamsResetPerformed 1,2" and
			// "StreamsResetPerformed 12".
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
			// Parses each recorded packet again on each call. A packet with two chunks of the type
			// counts once, and one that does not parse is not counted.
			return std::count_if(
			  this->sent.begin(),
			  this->sent.end(),
			  [type](const std::vector<uint8_t>& bytes) { return HasChunkType(bytes, type); });
		}

		/* AssociationListenerInterface. */
	 public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override
		{
			// Recorded before forwarding, so `sent` also holds packets that `send` goes on to
			// drop.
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
			// The kind comes right after the first word, so a prefix can select by kind and leave
			// the message text open.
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
			// Adds no event, so the records do not show how messages and events were interleaved.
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

			// Runs after the event is stored, so the hook already finds it in `events`.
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
		// Ids 1 and 2 give "1,2". An empty span gives empty text, and the event then ends with the
		// space after its name.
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
		// Declared last and so destroyed first, while the records and `send` still exist for a
		// callback made during destruction.
		std::unique_ptr<Association> association;
	};

	// Shared starting point for both ends: the defaults with a short heartbeat interval and a 1
	// MiB receive window.
	inline SctpOptions AssociationOptions()
	{
		SctpOptions options = DefaultOptions();

		options.heartbeatIntervalMs = 1000u;
		// Room for the largest messages of the tests next to others being reassembled.
		options.maxReceiverWindowSize = 1024u * 1024u;

		return options;
	}

} // namespace SctpTest

#endif
