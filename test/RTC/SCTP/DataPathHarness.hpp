/*
 * Packets travel in a loop here: Endpoint::SendMessages() fills the send queue, the control block
 * turns it into packets, and OnAssociationSendData() hands their bytes to a Link, which stores
 * them with a due time. TcbPair::Step() moves the shared clock and passes due packets to the other
 * side's ReceivePacket(), where the data tracker and the reassembly queue decide what is
 * acknowledged and delivered. Replies take the same route back over the second Link. Within a
 * TcbPair, packets cross only during Step(), directly or through RunUntil() or RunFor(). Closing
 * an Endpoint destroys its control block, so code running after a possible close has to check for
 * null.
 */
#ifndef QUORVENAL_TEST_RTC_SCTP_DATA_PATH_HARNESS_HPP
#define QUORVENAL_TEST_RTC_SCTP_DATA_PATH_HARNESS_HPP

#include "RTC/SCTP/association/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/association/PacketSender.hpp"
#include "RTC/SCTP/association/TransmissionControlBlock.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "test/RTC/RTP/ManualShared.hpp"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Two transmission control blocks joined back to back over a simulated link on the manual clock,
// with the receive handling of the data path (DATA, I-DATA, SACK, FORWARD-TSN, HEARTBEAT) that the
// association gives them.
namespace SctpTest
{
	using namespace RTC::SCTP;

	struct LinkOptions
	{
		uint64_t delayMs{ 10u };
		// Probabilities, per packet.
		double loss{ 0 };
		double duplication{ 0 };
		// A reordered packet is held back by up to 3 delays, so that later ones overtake it.
		double reordering{ 0 };
		// Both directions of a pair start from this same default, so they draw the same random
		// sequence unless a test gives them different seeds.
		uint32_t seed{ 1u };
	};

	// One direction of the link: packets in flight with their due time, lost, duplicated and
	// reordered by a seeded generator.
	class Link
	{
	 public:
		struct InFlight
		{
			uint64_t dueMs;
			// Rises by one per stored packet and breaks ties between equal due times, since vector
			// position alone is not consulted.
			uint64_t order;
			std::vector<uint8_t> bytes;
		};

	 public:
		explicit Link(const LinkOptions& options_) : options(options_), random(options_.seed)
		{
		}

	 public:
		void Send(const uint8_t* data, size_t len, uint64_t nowMs)
		{
			// Counts calls, not deliveries: lost packets are included and the extra copy made by
			// duplication is not.
			++this->sentCount;

			// Runs before the random draws, so a packet dropped by the filter consumes no random
			// number. An empty std::function tests false, which leaves the filter off by default.
			if (this->dropFilter && this->dropFilter(data, len))
			{
				++this->lostCount;

				return;
			}

			if (Chance(this->options.loss))
			{
				++this->lostCount;

				return;
			}

			uint64_t delayMs = this->options.delayMs;

			if (Chance(this->options.reordering))
			{
				// With a delay of 10 this adds 1 + (0 to 30), so the packet falls due 11 to 41 ms
				// after sending instead of 10. The inner + 1 also keeps the modulus non-zero when
				// the delay is 0.
				delayMs += 1u + this->random() % (3u * this->options.delayMs + 1u);
			}

			Push(nowMs + delayMs, data, len);

			if (Chance(this->options.duplication))
			{
				// The copy falls due at least 1 ms after the first one, which already includes any
				// reordering delay. With a delay of 10, the copy trails by 1 to 11 ms.
				Push(nowMs + delayMs + 1u + this->random() % (this->options.delayMs + 1u), data, len);
			}
		}

		// The next packet due by `nowMs`, in due order (ties in sending order).
		std::optional<std::vector<uint8_t>> PopDue(uint64_t nowMs)
		{
			// The vector is in sending order, not due order, so the whole of it is scanned; end()
			// stands for no candidate yet.
			auto best = this->inFlight.end();

			for (auto it = this->inFlight.begin(); it != this->inFlight.end(); ++it)
			{
				if (
				  it->dueMs <= nowMs && (best == this->inFlight.end() || it->dueMs < best->dueMs ||
				                         (it->dueMs == best->dueMs && it->order < best->order)))
				{
					best = it;
				}
			}

			if (best == this->inFlight.end())
			{
				return std::nullopt;
			}

			// Taken out before erase(), which destroys the element and invalidates `best`.
			auto bytes = std::move(best->bytes);

			this->inFlight.erase(best);

			return bytes;
		}

		bool IsEmpty() const
		{
			// Packets not yet due count as well, so true means that nothing is left to arrive in
			// this direction.
			return this->inFlight.empty();
		}

	 private:
		bool Chance(double probability)
		{
			// The generator yields 32-bit values, so dividing by 2^32 gives a number in [0, 1): a
			// draw of 2147483648 becomes 0.5, which passes for a probability of 0.6 but not for
			// 0.5. A probability of 1 always passes. With 0 the short circuit skips the draw, so a
			// disabled impairment does not shift the random sequence of the others.
			return probability > 0 && static_cast<double>(this->random()) / 4294967296.0 < probability;
		}

		void Push(uint64_t dueMs, const uint8_t* data, size_t len)
		{
			this->inFlight.push_back({ dueMs, this->order++, std::vector<uint8_t>(data, data + len) });
		}

	 public:
		// Packets for which it answers true are lost.
		std::function<bool(const uint8_t*, size_t)> dropFilter;
		size_t sentCount{ 0u };
		size_t lostCount{ 0u };

	 private:
		LinkOptions options;
		std::mt19937 random;
		uint64_t order{ 0u };
		std::vector<InFlight> inFlight;
	};

	// Calls `step` (one millisecond each) until `done` holds or `maxMs` have passed. True when
	// `done` held.
	inline bool
	StepUntil(const std::function<bool()>& done, uint64_t maxMs, const std::function<void()>& step)
	{
		// The condition is tested before each step and once more after the last. With `maxMs` 3
		// that is up to three steps and four tests; with 0 it is one test and no step.
		for (uint64_t elapsed{ 0u }; elapsed < maxMs; ++elapsed)
		{
			if (done())
			{
				return true;
			}

			step();
		}

		return done();
	}

	struct ReceivedMessage
	{
		uint16_t streamId;
		uint32_t ppid;
		std::vector<uint8_t> payload;
	};

	// Adds an offset to the MID of every fragment that the real send queue produces, so that a
	// test can send with MIDs near 2^32 without sending 2^32 messages first.
	class MidOffsetSendQueue : public SendQueueInterface
	{
	 public:
		MidOffsetSendQueue(SendQueueInterface& inner_, uint32_t offset_)
		    : inner(inner_), offset(offset_)
		{
		}

	 public:
		void EnableMessageInterleaving(bool enabled) override
		{
			this->inner.EnableMessageInterleaving(enabled);
		}
		std::optional<DataToSend> Produce(uint64_t nowMs, size_t maxLength) override
		{
			auto produced = this->inner.Produce(nowMs, maxLength);

			// An empty result is passed on as it is, since there is no fragment whose MID could be
			// changed.
			if (!produced)
			{
				return produced;
			}

			auto& data = produced->data;

			// UserData is rebuilt with each field copied over except the MID. The addition is
			// unsigned and wraps: offset 4294967294 turns MIDs 0, 1, 2 into 4294967294,
			// 4294967295, 0. The rest of `produced` keeps what the inner queue put there.
			produced->data = UserData(
			  data.GetStreamId(),
			  data.GetStreamSequenceNumber(),
			  data.GetMessageId() + this->offset,
			  data.GetFragmentSequenceNumber(),
			  data.GetPayloadProtocolId(),
			  std::move(data).ReleasePayload(),
			  data.IsBeginning(),
			  data.IsEnd(),
			  data.IsUnordered());

			return produced;
		}
		bool DiscardMessage(uint16_t streamId, uint32_t outgoingMessageId) override
		{
			// The id is forwarded without the offset, because Produce() shifts only the MID inside
			// the fragment and leaves the other members of DataToSend alone.
			return this->inner.DiscardMessage(streamId, outgoingMessageId);
		}
		void PauseStreamForReset(uint16_t streamId) override
		{
			this->inner.PauseStreamForReset(streamId);
		}
		bool HasStreamsReadyToBeReset() const override
		{
			return this->inner.HasStreamsReadyToBeReset();
		}
		std::vector<uint16_t> GetStreamsReadyToBeReset(size_t maxCount) override
		{
			return this->inner.GetStreamsReadyToBeReset(maxCount);
		}
		void CommitResetStreams() override
		{
			this->inner.CommitResetStreams();
		}
		void RollbackResetStreams() override
		{
			this->inner.RollbackResetStreams();
		}
		void ResetAllStreams() override
		{
			this->inner.ResetAllStreams();
		}
		size_t GetStreamBufferedAmount(uint16_t streamId) const override
		{
			return this->inner.GetStreamBufferedAmount(streamId);
		}
		size_t GetTotalBufferedAmount() const override
		{
			return this->inner.GetTotalBufferedAmount();
		}
		size_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const override
		{
			return this->inner.GetStreamBufferedAmountLowThreshold(streamId);
		}
		void SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes) override
		{
			this->inner.SetStreamBufferedAmountLowThreshold(streamId, bytes);
		}

	 private:
		// Held by reference, so the wrapped queue must outlive this object. Endpoint ensures it by
		// declaring its real queue first.
		SendQueueInterface& inner;
		uint32_t offset;
	};

	struct EndpointConfig
	{
		SctpOptions options;
		NegotiatedCapabilities capabilities;
		uint32_t localVerificationTag{ 0x10000001u };
		uint32_t remoteVerificationTag{ 0x20000002u };
		uint32_t localInitialTsn{ 1000u };
		uint32_t remoteInitialTsn{ 2000u };
		// The peer's a_rwnd.
		uint32_t remoteAdvertisedReceiverWindowCredit{ 256u * 1024u };
		// Non-zero: the MIDs sent are offset by it.
		uint32_t midOffset{ 0u };
	};

	// A message of the maximum size, 1 MiB, is four times the receiver window of 256 KiB, so
	// sending one takes several windows' worth of acknowledgements. The send limits of 64 MiB
	// leave room for many such messages to be queued at once.
	inline SctpOptions DefaultOptions()
	{
		SctpOptions options;

		options.maxSendMessageSize      = 1024u * 1024u;
		options.maxSendBufferSize       = 64u * 1024u * 1024u;
		options.perStreamSendQueueLimit = 64u * 1024u * 1024u;
		options.maxReceiveMessageSize   = 1024u * 1024u;
		options.maxReceiverWindowSize   = 256u * 1024u;

		return options;
	}

	// Stream counts are set to the largest 16-bit value and stream reconfiguration is always on,
	// so tests vary just the two features passed in.
	inline NegotiatedCapabilities MakeCapabilities(bool interleaving, bool partialReliability)
	{
		NegotiatedCapabilities capabilities;

		capabilities.maxOutboundStreams  = 65535u;
		capabilities.maxInboundStreams   = 65535u;
		capabilities.partialReliability  = partialReliability;
		capabilities.messageInterleaving = interleaving;
		capabilities.reConfig            = true;

		return capabilities;
	}

	// One side: its transmission control block, send queue and deferrer, with the data-path
	// receive handling that the association gives them, and records of what it reports.
	class Endpoint : public AssociationListenerInterface,
	                 public PacketSender::Listener,
	                 public TransmissionControlBlockContextInterface::Listener
	{
	 public:
		Endpoint(
		  ManualShared& shared_,
		  const EndpointConfig& config_,
		  std::function<void(const uint8_t*, size_t)> send_)
		    : shared(shared_), config(config_), send(std::move(send_)), deferrer(*this),
		      packetSender(this, this->deferrer),
		      sendQueue(
		        this->deferrer,
		        config_.options.mtu,
		        config_.options.defaultStreamPriority,
		        config_.options.defaultStreamBufferedAmountLowThreshold,
		        config_.options.totalBufferedAmountLowThreshold),
		      midOffsetSendQueue(this->sendQueue, config_.midOffset)
		{
			// The casts give both branches one common type. The wrapper is always constructed, but
			// with offset 0 the control block gets the real queue directly.
			SendQueueInterface& queue = config_.midOffset != 0u
			                              ? static_cast<SendQueueInterface&>(this->midOffsetSendQueue)
			                              : static_cast<SendQueueInterface&>(this->sendQueue);

			// Created in the body, once the deferrer, packet sender and queues that it is given
			// have been constructed. The mask on the MTU clears the two low bits, rounding down to
			// a multiple of 4, so 1191 would become 1188.
			this->tcb = std::make_unique<TransmissionControlBlock>(
			  this,
			  this->deferrer,
			  config_.options,
			  &shared_,
			  queue,
			  &this->packetSender,
			  config_.localVerificationTag,
			  config_.remoteVerificationTag,
			  config_.localInitialTsn,
			  config_.remoteInitialTsn,
			  config_.remoteAdvertisedReceiverWindowCredit,
			  0x0102030405060708ull,
			  config_.capabilities,
			  config_.options.mtu & ~size_t{ 3u },
			  []() { return true; });
			// Starting point for the comparison in ReceivePacket(); without it the first packet
			// would be compared with 0 instead of the tracker's initial position.
			this->lastCumulativeAckedTsn =
			  this->tcb->GetDataTracker().GetUnwrappedLastCumulativeAckedTsn();
		}

		~Endpoint() override
		{
			// Destroyed while this object is still a complete Endpoint, so the listener and the
			// members passed to the control block are there during its teardown.
			this->tcb.reset();
		}

	 public:
		TransmissionControlBlock& Tcb()
		{
			return *this->tcb;
		}

		bool HasTcb() const
		{
			return this->tcb != nullptr;
		}

		RoundRobinSendQueue& SendQueue()
		{
			// Gives the real queue even when a MID offset is in use, so calls made through it
			// bypass the wrapper.
			return this->sendQueue;
		}

		void
		SendMessages(std::vector<RTC::SCTP::Message> messages, const SendMessageOptions& sendOptions)
		{
			// The returned object is kept in a named variable so that it lives until the method
			// returns and covers both the queueing and the sending.
			auto scope         = this->deferrer.SetReady();
			const uint64_t now = this->shared.GetTimeMs();

			// All messages are queued with the same timestamp before sending starts, so the
			// control block sees the full batch when it builds packets.
			for (auto& message : messages)
			{
				this->sendQueue.AddMessage(now, std::move(message), sendOptions);
			}

			// After a close the messages are still added to the queue, but no packets are produced
			// from them.
			if (this->tcb)
			{
				this->tcb->SendBufferedPackets(now, false);
			}
		}

		void ReceivePacket(const uint8_t* data, size_t len)
		{
			auto scope = this->deferrer.SetReady();

			// Counted before parsing, so corrupt packets, packets with a foreign tag and packets
			// arriving after a close are included.
			++this->receivedPackets;

			std::unique_ptr<Packet> packet(Packet::Parse(data, len));

			if (!packet)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "failed to parse received SCTP packet");

				return;
			}

			if (!packet->ValidateCRC32cChecksum())
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "invalid CRC32c checksum");

				return;
			}

			// Unlike a parse or checksum failure, a wrong tag or a closed endpoint drops the
			// packet without recording an error.
			if (!this->tcb || packet->GetVerificationTag() != this->tcb->GetLocalVerificationTag())
			{
				return;
			}

			for (const auto* chunk : *packet)
			{
				HandleChunk(*chunk);

				// A chunk such as ABORT can destroy the control block. The rest of the packet is
				// then skipped, since the code below dereferences it.
				if (!this->tcb)
				{
					return;
				}
			}

			// Runs once per packet, after its last chunk, so several DATA chunks in one packet
			// lead to a single decision about sending a SACK.
			this->tcb->GetDataTracker().OnPacketEnd();
			this->tcb->MaySendSack();

			const int64_t cumulativeAckedTsn =
			  this->tcb->GetDataTracker().GetUnwrappedLastCumulativeAckedTsn();

			// The values are unwrapped to 64 bits, so passing from 4294967295 to 4294967296 counts
			// as progress although the 32-bit TSN returns to 0. The flag is never cleared here,
			// which lets a test check it once at the end.
			if (cumulativeAckedTsn < this->lastCumulativeAckedTsn)
			{
				this->cumulativeAckWentBack = true;
			}

			this->lastCumulativeAckedTsn = cumulativeAckedTsn;
		}

	 private:
		void HandleChunk(const Chunk& chunk)
		{
			const uint64_t now = this->shared.GetTimeMs();

			switch (chunk.GetType())
			{
			case Chunk::ChunkType::DATA:
			case Chunk::ChunkType::I_DATA:
			{
				HandleDataChunk(static_cast<const AnyDataChunk&>(chunk));

				break;
			}

			case Chunk::ChunkType::SACK:
			{
				if (this->tcb->GetRetransmissionQueue().HandleReceivedSackChunk(
				      now, static_cast<const SackChunk&>(chunk)))
				{
					// Fast retransmission goes ahead of the ordinary sending of buffered packets.
					// Neither happens when the retransmission queue answers false for the SACK.
					this->tcb->MaySendFastRetransmit();
					this->tcb->SendBufferedPackets(now, false);
				}

				break;
			}

			case Chunk::ChunkType::FORWARD_TSN:
			case Chunk::ChunkType::I_FORWARD_TSN:
			{
				HandleForwardTsnChunk(static_cast<const AnyForwardTsnChunk&>(chunk));

				break;
			}

			case Chunk::ChunkType::HEARTBEAT_REQUEST:
			{
				this->tcb->GetHeartbeatHandler().HandleReceivedHeartbeatRequestChunk(
				  static_cast<const HeartbeatRequestChunk&>(chunk));

				break;
			}

			case Chunk::ChunkType::HEARTBEAT_ACK:
			{
				this->tcb->GetHeartbeatHandler().HandleReceivedHeartbeatAckChunk(
				  static_cast<const HeartbeatAckChunk&>(chunk));

				break;
			}

			case Chunk::ChunkType::ABORT:
			{
				Close(Types::ErrorKind::PEER_REPORTED, "received ABORT chunk");

				break;
			}

			default:
			{
				break;
			}
			}
		}

		// The checks run from the cheapest rejection to the state change: Observe() comes last, so
		// a chunk refused earlier is not registered as received and the peer has to send it again.
		void HandleDataChunk(const AnyDataChunk& chunk)
		{
			auto& dataTracker     = this->tcb->GetDataTracker();
			auto& reassemblyQueue = this->tcb->GetReassemblyQueue();
			const uint32_t tsn    = chunk.GetTsn();

			if (!chunk.HasUserDataPayload())
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PROTOCOL_VIOLATION, "received DATA or I-DATA chunk with no user data");

				return;
			}

			if (reassemblyQueue.IsFull(chunk.GetUserDataPayloadLength()))
			{
				// With messages waiting in the queue, the chunk is just dropped and counted,
				// leaving the association open. Otherwise nothing is waiting to be taken out to
				// free space, and the association is aborted.
				if (reassemblyQueue.HasMessages())
				{
					++this->refusedAsFull;

					return;
				}

				AbortOutOfResource("reassembly queue is exhausted");

				return;
			}

			// Above the watermark, a chunk gets in just when it advances the cumulative TSN; one
			// further ahead would use up memory without closing the gap. The immediate SACK tells
			// the peer the current state early.
			if (reassemblyQueue.IsAboveWatermark() && !dataTracker.WillIncreaseCumAckTsn(tsn))
			{
				++this->refusedAboveWatermark;
				dataTracker.RequestImmediateSack();

				return;
			}

			if (!dataTracker.IsTsnValid(tsn))
			{
				++this->refusedInvalidTsn;

				return;
			}

			// The payload reaches reassembly only if the tracker accepts the TSN, which keeps a
			// repeated chunk from the link's duplication out of the queue. Delivery is tried at
			// once, as this fragment may complete a message.
			if (dataTracker.Observe(tsn, chunk.GetI()))
			{
				reassemblyQueue.AddData(tsn, ReassemblyQueue::MakeUserData(chunk));
				MayDeliverMessages();
			}
		}

		void HandleForwardTsnChunk(const AnyForwardTsnChunk& chunk)
		{
			if (!this->tcb->GetNegotiatedCapabilities().partialReliability)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PROTOCOL_VIOLATION,
				  "received FORWARD-TSN or I-FORWARD-TSN chunk but partial reliability is not negotiated");

				return;
			}

			// The tracker moves first, and the reassembly queue is told about the skipped streams
			// only if the tracker answers true.
			if (this->tcb->GetDataTracker().HandleForwardTsn(chunk.GetNewCumulativeTsn()))
			{
				const auto skippedStreams = chunk.GetSkippedStreams();

				if (!this->tcb->GetReassemblyQueue().HandleForwardTsn(
				      chunk.GetNewCumulativeTsn(), skippedStreams))
				{
					AbortOutOfResource("reassembly queue is exhausted");

					// The abort has already destroyed the control block, and MayDeliverMessages()
					// would dereference it.
					return;
				}
			}

			// Skipping abandoned data can unblock later messages that were waiting behind it, so
			// delivery is tried even though no new payload came in.
			MayDeliverMessages();
		}

		void MayDeliverMessages()
		{
			// Loops until the queue returns an empty optional, since one chunk can make several
			// messages deliverable.
			while (auto message = this->tcb->GetReassemblyQueue().PopMessage())
			{
				this->deferrer.OnAssociationMessageReceived(std::move(message.value()));
			}
		}

		void AbortOutOfResource(const char* reason)
		{
			auto packet = this->tcb->CreatePacket();
			auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();

			// The nested error cause is consolidated before the chunk that contains it, and the
			// chunk before the packet is sent.
			abort->BuildErrorCauseInPlace<OutOfResourceErrorCause>()->Consolidate();
			abort->Consolidate();
			// Must come before Close(), which destroys the control block used to build and send
			// this packet.
			this->tcb->SendPacket(*packet);

			Close(Types::ErrorKind::RESOURCE_EXHAUSTION, reason);
		}

		void Close(Types::ErrorKind kind, std::string_view reason)
		{
			// Reset before the report goes out, so HasTcb() is already false when the close is
			// signalled. `reason` has to stay valid without the control block; the callers here
			// pass string literals.
			this->tcb.reset();
			this->deferrer.OnAssociationClosed(kind, reason);
		}

		/* AssociationListenerInterface. */
	 public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override
		{
			this->send(data, len);

			// Success is reported even if the link drops the packet, as a sender on a real network
			// would not learn of the loss either.
			return true;
		}
		void OnAssociationConnecting() override
		{
		}
		void OnAssociationConnected() override
		{
		}
		void OnAssociationFailed(Types::ErrorKind kind, std::string_view message) override
		{
			this->closedKind    = kind;
			this->closedMessage = message;
		}
		void OnAssociationClosed(Types::ErrorKind kind, std::string_view message) override
		{
			this->closedKind    = kind;
			this->closedMessage = message;
		}
		void OnAssociationRestarted() override
		{
		}
		void OnAssociationError(Types::ErrorKind kind, std::string_view message) override
		{
			this->errors.emplace_back(kind, std::string(message));
		}
		void OnAssociationMessageReceived(RTC::SCTP::Message message) override
		{
			// Called before the payload is moved out below, so the callback sees the complete
			// message. The counter has not been raised yet: during the first message it still
			// reads 0.
			if (this->onMessage)
			{
				this->onMessage(message);
			}

			// Turned off, messages are counted without being stored, which saves memory in tests
			// that transfer a lot.
			if (this->keepMessages)
			{
				this->received.push_back({ message.GetStreamId(),
				                           message.GetPayloadProtocolId(),
				                           std::move(message.GetPayload()) });
			}

			++this->receivedMessages;
		}
		void
		OnAssociationStreamsResetPerformed(std::span<const uint16_t> /*outboundStreamIds*/) override
		{
		}
		void OnAssociationStreamsResetFailed(
		  std::span<const uint16_t> /*outboundStreamIds*/, std::string_view /*reason*/) override
		{
		}
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> /*inboundStreamIds*/) override
		{
		}
		void OnAssociationStreamBufferedAmountLow(uint16_t /*streamId*/) override
		{
		}
		void OnAssociationTotalBufferedAmountLow() override
		{
		}
		bool ShouldConnectAssociation() override
		{
			return true;
		}
		void OnAssociationLifecycleMessageFullySent(uint64_t /*lifecycleId*/) override
		{
		}
		void
		OnAssociationLifecycleMessageExpired(uint64_t /*lifecycleId*/, bool /*maybeDelivered*/) override
		{
		}
		void OnAssociationLifecycleMessageDelivered(uint64_t /*lifecycleId*/) override
		{
		}
		void OnAssociationLifecycleMessageEnd(uint64_t /*lifecycleId*/) override
		{
		}

		/* PacketSender::Listener. */
	 public:
		void OnPacketSenderPacketSent(
		  PacketSender* /*packetSender*/, const Packet* /*packet*/, bool sent) override
		{
			if (sent)
			{
				++this->sentPackets;
			}
		}

		/* TransmissionControlBlockContextInterface::Listener. */
	 public:
		void OnTransmissionControlBlockTooManyTxErrors() override
		{
			Close(Types::ErrorKind::TOO_MANY_RETRIES, "too many transmission errors");
		}

	 public:
		std::vector<ReceivedMessage> received;
		bool keepMessages{ true };
		std::function<void(const RTC::SCTP::Message&)> onMessage;
		size_t receivedMessages{ 0u };
		std::vector<std::pair<Types::ErrorKind, std::string>> errors;
		std::optional<Types::ErrorKind> closedKind;
		std::string closedMessage;
		size_t sentPackets{ 0u };
		size_t receivedPackets{ 0u };
		size_t refusedAsFull{ 0u };
		size_t refusedAboveWatermark{ 0u };
		size_t refusedInvalidTsn{ 0u };
		bool cumulativeAckWentBack{ false };

	 private:
		// Members are initialised in declaration order: the deferrer is needed by the packet
		// sender and the queue, the queue by its wrapper, and all of them by the control block.
		// Reordering these lines would hand out references to objects not yet constructed.
		ManualShared& shared;
		EndpointConfig config;
		std::function<void(const uint8_t*, size_t)> send;
		AssociationListenerDeferrer deferrer;
		PacketSender packetSender;
		RoundRobinSendQueue sendQueue;
		MidOffsetSendQueue midOffsetSendQueue;
		std::unique_ptr<TransmissionControlBlock> tcb;
		int64_t lastCumulativeAckedTsn{ 0 };
	};

	struct PairConfig
	{
		SctpOptions options{ DefaultOptions() };
		bool interleaving{ false };
		bool partialReliability{ true };
		uint32_t initialTsnA{ 1000u };
		uint32_t initialTsnB{ 2000u };
		LinkOptions linkAToB;
		LinkOptions linkBToA;
		uint32_t midOffsetA{ 0u };
	};

	// A sends to B (and B to A) over the two links, all on one manual clock.
	class TcbPair
	{
	 public:
		explicit TcbPair(const PairConfig& config)
		    : shared(1000000u), linkAToB(config.linkAToB), linkBToA(config.linkBToA)
		{
			EndpointConfig configA;
			EndpointConfig configB;

			// Each tag and initial TSN is written to both sides in one statement, as local on one
			// and remote on the other, so the two control blocks agree as if a handshake had taken
			// place.
			configA.options = configB.options = config.options;
			configA.capabilities              = configB.capabilities =
			  MakeCapabilities(config.interleaving, config.partialReliability);
			configA.localVerificationTag = configB.remoteVerificationTag = 0x0a0a0a0au;
			configB.localVerificationTag = configA.remoteVerificationTag = 0x0b0b0b0bu;
			configA.localInitialTsn = configB.remoteInitialTsn = config.initialTsnA;
			configB.localInitialTsn = configA.remoteInitialTsn = config.initialTsnB;
			// Each side is told the window that the other is really configured with, in place of
			// the fixed default in EndpointConfig.
			configA.remoteAdvertisedReceiverWindowCredit =
			  static_cast<uint32_t>(config.options.maxReceiverWindowSize);
			configB.remoteAdvertisedReceiverWindowCredit =
			  static_cast<uint32_t>(config.options.maxReceiverWindowSize);
			configA.midOffset = config.midOffsetA;

			// The callbacks capture `this`, so the pair has to stay at its address. The declared
			// destructor suppresses the implicit move, and the unique_ptr members rule out
			// copying.
			this->a = std::make_unique<Endpoint>(
			  this->shared,
			  configA,
			  [this](const uint8_t* data, size_t len)
			  { this->linkAToB.Send(data, len, this->shared.GetTimeMs()); });
			this->b = std::make_unique<Endpoint>(
			  this->shared,
			  configB,
			  [this](const uint8_t* data, size_t len)
			  { this->linkBToA.Send(data, len, this->shared.GetTimeMs()); });
		}

		~TcbPair()
		{
			// Both endpoints refer to the clock and the links, so they are destroyed while those
			// still exist.
			this->a.reset();
			this->b.reset();
		}

	 public:
		// Moves the clock 1 ms at a time, firing timers and then delivering the packets due, until
		// `done` holds or `maxMs` have passed. True when `done` held.
		bool RunUntil(const std::function<bool()>& done, uint64_t maxMs)
		{
			return StepUntil(done, maxMs, [this]() { Step(); });
		}

		// Unlike RunUntil(), this never stops early, which suits checks that nothing further
		// happens.
		void RunFor(uint64_t ms)
		{
			for (uint64_t elapsed{ 0u }; elapsed < ms; ++elapsed)
			{
				Step();
			}
		}

		void Step()
		{
			this->shared.AdvanceTimeMs(1u);

			const uint64_t now = this->shared.GetTimeMs();

			// Packets for B go first. With a link delay of 0, B's replies still reach A in this
			// same step, while what A sends in answer waits for the next one.
			while (auto bytes = this->linkAToB.PopDue(now))
			{
				this->b->ReceivePacket(bytes->data(), bytes->size());
			}

			while (auto bytes = this->linkBToA.PopDue(now))
			{
				this->a->ReceivePacket(bytes->data(), bytes->size());
			}
		}

	 public:
		ManualShared shared;
		Link linkAToB;
		Link linkBToA;
		std::unique_ptr<Endpoint> a;
		std::unique_ptr<Endpoint> b;
	};
} // namespace SctpTest

#endif
