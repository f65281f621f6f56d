// Runs one end of an SCTP association: handshake, data, stream resets, shutdown and abort.
// internalState decides what is acted on, and it also fixes which of the three timers runs and
// whether a TCB exists. Received bytes are parsed, checked by verification tag and handed chunk by
// chunk to the handlers, after which complete messages are delivered and a SACK may leave.
// Outgoing messages wait in sendQueue, which outlives any TCB, and are sent once there is one.
// Events reach the listener through deferrer.
#define QV_CLASS "RTC::SCTP::Association"

#include "RTC/SCTP/association/Association.hpp"
#include "FBS/sctpParameters_generated.h"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Crypto.hpp"
#include <algorithm>
#include <string>

namespace
{
	// One buffer per thread, shared by the associations on it. CreatePacket builds over it, so a
	// packet made there must be sent before the next one is begun, or the second would overwrite
	// the first.
	thread_local uint8_t PacketBuffer[RTC::SCTP::Association::PacketBufferLength];

	// Verification tags and initial TSNs: a blind attacker must not guess them.
	uint32_t NewVerificationTag()
	{
		// The range starts at 1 because tag 0 marks a packet that carries an INIT;
		// ValidateReceivedPacket refuses it on anything else.
		return Utils::Crypto::GetSecureRandomUInt(uint32_t{ 1u }, uint32_t{ 4294967295u });
	}

	uint32_t NewInitialTsn()
	{
		// Unlike a tag, a TSN may be 0, so the whole 32-bit range is used.
		return Utils::Crypto::GetSecureRandomUInt(uint32_t{ 0u }, uint32_t{ 4294967295u });
	}

	uint64_t NewTieTag()
	{
		// Names one TCB. It is written into the cookie when an INIT arrives for a live
		// association, and compared when the cookie comes back, to recognize a restarted peer.
		return Utils::Crypto::GetSecureRandomUInt(uint64_t{ 0u }, ~uint64_t{ 0u });
	}

	// The reason text of an ABORT or ERROR chunk: its causes, joined.
	std::string ErrorCausesToString(const RTC::SCTP::Chunk& chunk)
	{
		// Stays empty when the chunk has no causes; two causes give "first, second".
		std::string text;

		for (auto it = chunk.GetErrorCausesBegin(); it != chunk.GetErrorCausesEnd(); ++it)
		{
			if (!text.empty())
			{
				text += ", ";
			}

			text += (*it)->ToString();
		}

		return text;
	}

	// Room for a chunk with a value of `valueLength` bytes behind a header of `headerLength`.
	bool Fits(const RTC::SCTP::Packet& packet, size_t headerLength, size_t valueLength)
	{
		// The length field counts the chunk without its padding, but the packet must hold the
		// padding too. A header of 4 and a value of 5 give a length of 9, which needs 12 available
		// bytes.
		const size_t length = headerLength + valueLength;

		return length <= RTC::SCTP::TLV::MaxLengthField &&
		       RTC::SCTP::TLV::PadTo4Bytes(length) <= packet.GetAvailableLength();
	}
} // namespace

namespace RTC
{
	namespace SCTP
	{
		// Each view covers a string literal, so it is null-terminated and stays valid.
		// AssertIsConsistent relies on this when it prints a name with %s.
		std::string_view Association::InternalStateToString(InternalState state)
		{
			switch (state)
			{
			case InternalState::NEW:
				return "NEW";
			case InternalState::CLOSED:
				return "CLOSED";
			case InternalState::COOKIE_WAIT:
				return "COOKIE_WAIT";
			case InternalState::COOKIE_ECHOED:
				return "COOKIE_ECHOED";
			case InternalState::ESTABLISHED:
				return "ESTABLISHED";
			case InternalState::SHUTDOWN_PENDING:
				return "SHUTDOWN_PENDING";
			case InternalState::SHUTDOWN_SENT:
				return "SHUTDOWN_SENT";
			case InternalState::SHUTDOWN_RECEIVED:
				return "SHUTDOWN_RECEIVED";
			case InternalState::SHUTDOWN_ACK_SENT:
				return "SHUTDOWN_ACK_SENT";
			}

			// Reached only by a value outside the enum.
			return "UNKNOWN";
		}

		// Sends nothing and starts no timer: the association stays in NEW until Connect() or a
		// received packet. maxPacketLength is rounded down to a multiple of 4, since chunks are
		// padded to 4 bytes: an mtu of 1191 gives at most 1188. Without maxRetransmissions the
		// T2-shutdown timer has no restart limit, while both T1 timers take theirs from
		// maxInitRetransmissions.
		Association::Association(
		  const SctpOptions& options_,
		  AssociationListenerInterface& listener,
		  SharedInterface* shared_,
		  bool isDataChannel_,
		  bool connectOnReceive_)
		    : options(options_), deferrer(listener), shared(shared_),
		      packetSender(this, this->deferrer), sendQueue(
		                                            this->deferrer,
		                                            options_.mtu,
		                                            options_.defaultStreamPriority,
		                                            options_.defaultStreamBufferedAmountLowThreshold,
		                                            options_.totalBufferedAmountLowThreshold),
		      t1InitTimer(TransmissionControlBlock::CreateTimer(
		        shared_,
		        this,
		        "sctp-t1-init",
		        options_.t1InitTimeoutMs,
		        options_.timerMaxBackoffTimeoutMs,
		        options_.maxInitRetransmissions)),
		      t1CookieTimer(TransmissionControlBlock::CreateTimer(
		        shared_,
		        this,
		        "sctp-t1-cookie",
		        options_.t1CookieTimeoutMs,
		        options_.timerMaxBackoffTimeoutMs,
		        options_.maxInitRetransmissions)),
		      t2ShutdownTimer(TransmissionControlBlock::CreateTimer(
		        shared_,
		        this,
		        "sctp-t2-shutdown",
		        options_.t2ShutdownTimeoutMs,
		        options_.timerMaxBackoffTimeoutMs,
		        options_.maxRetransmissions.has_value()
		          ? std::optional<uint64_t>(options_.maxRetransmissions.value())
		          : std::nullopt)),
		      maxPacketLength(std::min(options_.mtu, PacketBufferLength) & ~size_t{ 3u }),
		      isDataChannel(isDataChannel_), connectOnReceive(connectOnReceive_)
		{
			// Drawn once for each association, so a cookie is accepted only by the association
			// that issued it.
			if (this->options.requireAuthenticatedCookie)
			{
				Utils::Crypto::WriteRandomBytes(this->stateCookieKey.data(), this->stateCookieKey.size());
			}
		}

		Association::~Association()
		{
			// The TCB was built on the send queue, the packet sender and the deferrer, so it is
			// released here, while those members still exist.
			this->t2ShutdownTimer.reset();
			this->t1CookieTimer.reset();
			this->t1InitTimer.reset();
			this->tcb.reset();
		}

		void Association::Dump(int indentation) const
		{
			const int in = indentation * 2;

			QV_DUMP("%*s<SCTP::Association>", in, "");

			const auto publicName   = Types::AssociationStateToString(GetAssociationState());
			const auto internalName = InternalStateToString(this->internalState);

			QV_DUMP(
			  "%*s  association state: %.*s (internal state: %.*s)",
			  in,
			  "",
			  static_cast<int>(publicName.size()),
			  publicName.data(),
			  static_cast<int>(internalName.size()),
			  internalName.data());
			this->options.Dump(indentation + 1);

			if (this->tcb)
			{
				this->tcb->Dump(indentation + 1);
			}

			if (const auto metrics = MakeMetrics())
			{
				metrics->Dump(indentation + 1);
			}

			QV_DUMP("%*s</SCTP::Association>", in, "");
		}

		flatbuffers::Offset<FBS::SctpParameters::SctpParameters>
		Association::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
		{
			// Every field is written; the builder is shared with the rest of the reply.
			builder.ForceDefaults(true);

			const auto offset = FBS::SctpParameters::CreateSctpParameters(
			  builder,
			  this->options.sourcePort,
			  static_cast<uint32_t>(this->options.maxSendMessageSize),
			  static_cast<uint32_t>(this->options.maxReceiveMessageSize),
			  static_cast<uint32_t>(this->options.maxSendBufferSize),
			  static_cast<uint32_t>(this->options.perStreamSendQueueLimit),
			  static_cast<uint32_t>(this->options.maxReceiverWindowSize),
			  this->isDataChannel);

			// Back to the FlatBuffers default, so that tables built later by others leave out
			// default values again.
			builder.ForceDefaults(false);

			return offset;
		}

		Types::AssociationState Association::GetAssociationState() const
		{
			// Both handshake states look the same from outside, and so do the four shutdown
			// states.
			switch (this->internalState)
			{
			case InternalState::NEW:
				return Types::AssociationState::NEW;
			case InternalState::CLOSED:
				return Types::AssociationState::CLOSED;
			case InternalState::COOKIE_WAIT:
			case InternalState::COOKIE_ECHOED:
				return Types::AssociationState::CONNECTING;
			case InternalState::ESTABLISHED:
				return Types::AssociationState::CONNECTED;
			case InternalState::SHUTDOWN_PENDING:
			case InternalState::SHUTDOWN_SENT:
			case InternalState::SHUTDOWN_RECEIVED:
			case InternalState::SHUTDOWN_ACK_SENT:
				return Types::AssociationState::SHUTTING_DOWN;
			}

			return Types::AssociationState::CLOSED;
		}

		void Association::MayConnect()
		{
			// A received packet is enough to connect, even when the listener does not ask for it.
			// ReceiveSctpData therefore counts the packet before it calls this method.
			if (
			  this->internalState == InternalState::NEW &&
			  (this->rxPacketsCount != 0u || this->deferrer.ShouldConnectAssociation()))
			{
				Connect();
			}
		}

		void Association::Connect()
		{
			// An association is used once: CLOSED does not lead back to NEW, so a second Connect()
			// only logs.
			if (this->internalState != InternalState::NEW)
			{
				const auto name = InternalStateToString(this->internalState);

				QV_WARN_TAG(
				  sctp,
				  "cannot initiate the association since internal state is not NEW but %.*s",
				  static_cast<int>(name.size()),
				  name.data());

				return;
			}

			auto scope = this->deferrer.SetReady();

			// Kept in the association because there is no TCB yet. Repeated INITs carry the same
			// two values, the INIT-ACK is checked against the tag, and the TCB is later built with
			// both.
			this->localVerificationTag = NewVerificationTag();
			this->localInitialTsn      = NewInitialTsn();

			SendInit();
			// The timer and the state change together: AssertIsConsistent below aborts if
			// COOKIE_WAIT is entered without T1-init running.
			this->t1InitTimer->Start();
			SetState(InternalState::COOKIE_WAIT, "Connect() called");
			AssertIsConsistent();
			this->deferrer.OnAssociationConnecting();
		}

		void Association::Shutdown()
		{
			// Nothing was negotiated or all is over already, so no event is raised and the state
			// stays as it is.
			if (this->internalState == InternalState::NEW || this->internalState == InternalState::CLOSED)
			{
				AssertIsConsistent();

				return;
			}

			auto scope = this->deferrer.SetReady();

			if (this->tcb)
			{
				switch (this->internalState)
				{
				// A shutdown is already under way and goes on by itself; a second call changes
				// nothing.
				case InternalState::SHUTDOWN_PENDING:
				case InternalState::SHUTDOWN_SENT:
				case InternalState::SHUTDOWN_RECEIVED:
				case InternalState::SHUTDOWN_ACK_SENT:
					break;
				default:
				{
					// The handshake may still be open (COOKIE_ECHOED), and no T1 timer may run in
					// SHUTDOWN_PENDING. Stopping a timer that is not running is harmless in
					// ESTABLISHED.
					this->t1InitTimer->Stop();
					this->t1CookieTimer->Stop();
					// COOKIE_ECHOED: no COOKIE-ECHO is sent any more.
					this->tcb->ClearRemoteStateCookie();
					SetState(InternalState::SHUTDOWN_PENDING, "Shutdown() called");
					// With nothing outstanding the SHUTDOWN leaves at once; otherwise the SACK
					// that empties the retransmission queue triggers it.
					MaySendShutdownOrShutdownAck();
				}
				}
			}
			else
			{
				// COOKIE_WAIT: no peer has answered yet, so there is nobody to shut down with.
				InternalClose(Types::ErrorKind::SUCCESS, "");
			}

			AssertIsConsistent();
		}

		void Association::Close()
		{
			if (this->internalState == InternalState::NEW || this->internalState == InternalState::CLOSED)
			{
				AssertIsConsistent();

				return;
			}

			auto scope = this->deferrer.SetReady();

			// The ABORT needs the TCB for its packet, and InternalClose destroys the TCB, so it
			// must be sent first. In COOKIE_WAIT there is none and the close is silent.
			if (this->tcb)
			{
				SendUserInitiatedAbort("Close() called");
			}

			InternalClose(Types::ErrorKind::SUCCESS, "");
			AssertIsConsistent();
		}

		std::optional<AssociationMetrics> Association::MakeMetrics() const
		{
			// Without a TCB there is no congestion or retransmission state to report, so nothing
			// is returned, even after packets were counted.
			if (!this->tcb)
			{
				return std::nullopt;
			}

			// The cast only reaches the accessor; nothing is changed through the reference.
			const auto& retransmissionQueue =
			  const_cast<TransmissionControlBlock*>(this->tcb.get())->GetRetransmissionQueue();
			AssociationMetrics metrics;
			// Falls back to 1 for a tiny mtu, so the division below never has a zero divisor.
			const size_t payloadPerPacket = this->options.mtu > 28u ? this->options.mtu - 28u : 1u;
			const size_t buffered         = this->sendQueue.GetTotalBufferedAmount();

			metrics.txPacketsCount  = this->txPacketsCount;
			metrics.txMessagesCount = this->txMessagesCount;
			metrics.rxPacketsCount  = this->rxPacketsCount;
			metrics.rxMessagesCount = this->rxMessagesCount;
			metrics.rtxPacketsCount = retransmissionQueue.GetRtxPacketsCount();
			metrics.rtxBytesCount   = retransmissionQueue.GetRtxBytesCount();
			metrics.cwndBytes       = retransmissionQueue.GetCwnd();
			metrics.srttMs          = this->tcb->GetRetransmissionTimeout().GetSrttMs();
			// Chunks in flight plus an estimate for what is still queued, rounded up. With an mtu
			// of 1200 a packet carries 1172 bytes, so 1173 queued bytes count as 2 and an empty
			// queue as 0.
			metrics.unackDataCount  = retransmissionQueue.GetUnackedItems() +
			                         (buffered + payloadPerPacket - 1u) / payloadPerPacket;
			metrics.peerRwndBytes                = static_cast<uint32_t>(retransmissionQueue.GetRwnd());
			metrics.peerImplementation           = this->peerImplementation;
			metrics.negotiatedMaxOutboundStreams = this->negotiatedCapabilities.maxOutboundStreams;
			metrics.negotiatedMaxInboundStreams  = this->negotiatedCapabilities.maxInboundStreams;
			metrics.usesPartialReliability       = this->negotiatedCapabilities.partialReliability;
			metrics.usesMessageInterleaving      = this->negotiatedCapabilities.messageInterleaving;
			metrics.usesReConfig                 = this->negotiatedCapabilities.reConfig;
			metrics.usesZeroChecksum             = this->negotiatedCapabilities.zeroChecksum;

			return metrics;
		}

		uint16_t Association::GetStreamPriority(uint16_t streamId) const
		{
			return this->sendQueue.GetStreamPriority(streamId);
		}

		void Association::SetStreamPriority(uint16_t streamId, uint16_t priority)
		{
			this->sendQueue.SetStreamPriority(streamId, priority);
		}

		void Association::SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes)
		{
			auto scope = this->deferrer.SetReady();

			this->sendQueue.SetStreamBufferedAmountLowThreshold(streamId, bytes);
		}

		uint16_t Association::GetNegotiatedMaxOutboundStreams() const
		{
			// 0 until a TCB exists, and 0 again after the close.
			return this->tcb ? this->tcb->GetNegotiatedCapabilities().maxOutboundStreams : 0u;
		}

		uint16_t Association::GetNegotiatedMaxInboundStreams() const
		{
			return this->tcb ? this->tcb->GetNegotiatedCapabilities().maxInboundStreams : 0u;
		}

		void Association::OnPacketSenderPacketSent(
		  PacketSender* /*packetSender*/, const Packet* /*packet*/, bool sent)
		{
			// A packet that could not be sent is not counted.
			if (sent)
			{
				++this->txPacketsCount;
			}
		}

		void Association::OnBackoffTimer(
		  BackoffTimerHandleInterface* timer, uint64_t& baseTimeoutMs, bool& /*stop*/)
		{
			// The timers share one callback and are told apart by address. Only T2-shutdown
			// changes the base timeout of its next run; the T1 timers keep the one they were built
			// with.
			if (timer == this->t1InitTimer.get())
			{
				OnT1InitTimer();
			}
			else if (timer == this->t1CookieTimer.get())
			{
				OnT1CookieTimer();
			}
			else if (timer == this->t2ShutdownTimer.get())
			{
				OnT2ShutdownTimer(baseTimeoutMs);
			}
		}

		void Association::OnTransmissionControlBlockTooManyTxErrors()
		{
			// Destroys the TCB that raises this event, so code that calls into the TCB and may get
			// here must test it again before the next use.
			InternalClose(Types::ErrorKind::TOO_MANY_RETRIES, "too many transmission errors");
		}

		void Association::SetState(InternalState state, std::string_view message)
		{
			// Entering the current state again is neither logged nor an error. Timers and TCB are
			// the caller's part: this method only stores the state.
			if (state == this->internalState)
			{
				return;
			}

			const auto from = InternalStateToString(this->internalState);
			const auto to   = InternalStateToString(state);

			QV_DEBUG_TAG(
			  sctp,
			  "SCTP association internal state changed from %.*s to %.*s (message:\"%.*s\")",
			  static_cast<int>(from.size()),
			  from.data(),
			  static_cast<int>(to.size()),
			  to.data(),
			  static_cast<int>(message.size()),
			  message.data());

			this->internalState = state;
		}

		void Association::InternalClose(Types::ErrorKind kind, std::string_view message)
		{
			// Stops all three timers whichever state it was, since CLOSED allows none of them to
			// run. Pointers and references taken from the TCB before this call are dead after it.
			if (this->internalState != InternalState::NEW && this->internalState != InternalState::CLOSED)
			{
				this->t1InitTimer->Stop();
				this->t1CookieTimer->Stop();
				this->t2ShutdownTimer->Stop();
				this->tcb.reset();
			}

			// Saved because SetState overwrites it and the choice of event below depends on it.
			const InternalState previousState = this->internalState;

			SetState(InternalState::CLOSED, message);

			// A handshake that breaks off with an error is a failure; everything else is a close.
			// T1-init running out in COOKIE_WAIT gives OnAssociationFailed, while Close() in the
			// same state passes SUCCESS and gives OnAssociationClosed.
			if (
			  (previousState == InternalState::COOKIE_WAIT ||
			   previousState == InternalState::COOKIE_ECHOED) &&
			  kind != Types::ErrorKind::SUCCESS)
			{
				this->deferrer.OnAssociationFailed(kind, message);
			}
			else
			{
				this->deferrer.OnAssociationClosed(kind, message);
			}
		}

		void Association::CreateTransmissionControlBlock(
		  uint32_t localVerificationTag_,
		  uint32_t remoteVerificationTag,
		  uint32_t localInitialTsn_,
		  uint32_t remoteInitialTsn,
		  uint32_t remoteAdvertisedReceiverWindowCredit,
		  uint64_t tieTag,
		  const NegotiatedCapabilities& negotiatedCapabilities_)
		{
			// The previous one (if any) goes first: its timers and handlers leave the loop.
			this->tcb.reset();
			// The last argument reads internalState each time it is called, so a state change is
			// seen by the TCB at once. That is why the handlers set ESTABLISHED before they ask
			// the TCB to send.
			this->tcb = std::make_unique<TransmissionControlBlock>(
			  this,
			  this->deferrer,
			  this->options,
			  this->shared,
			  this->sendQueue,
			  &this->packetSender,
			  localVerificationTag_,
			  remoteVerificationTag,
			  localInitialTsn_,
			  remoteInitialTsn,
			  remoteAdvertisedReceiverWindowCredit,
			  tieTag,
			  negotiatedCapabilities_,
			  this->maxPacketLength,
			  [this]() { return this->internalState == InternalState::ESTABLISHED; });
			// A copy for MakeMetrics; the stream count getters ask the TCB.
			this->negotiatedCapabilities = negotiatedCapabilities_;
		}

		std::unique_ptr<Packet> Association::CreatePacket(uint32_t verificationTag) const
		{
			// The length passed here is the limit that Fits() tests against, not the size of what
			// gets built.
			std::unique_ptr<Packet> packet(Packet::Factory(PacketBuffer, this->maxPacketLength));

			packet->SetSourcePort(this->options.sourcePort);
			packet->SetDestinationPort(this->options.destinationPort);
			packet->SetVerificationTag(verificationTag);

			return packet;
		}

		void Association::SendInit()
		{
			// The peer's tag is not known yet, so the INIT travels with tag 0 and announces ours
			// in its Initiate Tag.
			auto packet = CreatePacket(0u);
			auto* init  = packet->BuildChunkInPlace<InitChunk>();

			init->SetInitiateTag(this->localVerificationTag);
			init->SetAdvertisedReceiverWindowCredit(
			  static_cast<uint32_t>(this->options.maxReceiverWindowSize));
			init->SetNumberOfOutboundStreams(this->options.announcedMaxOutboundStreams);
			init->SetNumberOfInboundStreams(this->options.announcedMaxInboundStreams);
			init->SetInitialTsn(this->localInitialTsn);
			Capabilities::AddCapabilityParameters(*init, this->options);
			// Closes the chunk after its last parameter. Where chunks hold causes or parameters,
			// the inner item is consolidated before the outer one.
			init->Consolidate();

			this->packetSender.SendPacket(packet.get(), true);
		}

		void Association::SendShutdown()
		{
			auto packet    = this->tcb->CreatePacket();
			auto* shutdown = packet->BuildChunkInPlace<ShutdownChunk>();

			// Lets the peer drop what has arrived so far, as a SACK would.
			shutdown->SetCumulativeTsnAck(this->tcb->GetDataTracker().GetLastCumulativeAckedTsn());
			shutdown->Consolidate();

			this->packetSender.SendPacket(packet.get(), true);
		}

		void Association::SendShutdownAck()
		{
			SendShutdownAckChunk();

			// The timer starts from the current RTO, so it follows the measured round trip and not
			// the configured starting value. Calling this again restarts it.
			this->t2ShutdownTimer->SetBaseTimeoutMs(this->tcb->GetCurrentRtoMs());
			this->t2ShutdownTimer->Start();
		}

		void Association::SendShutdownAckChunk()
		{
			// Apart from SendShutdownAck so that the timer's own callback can repeat the chunk
			// without restarting the timer, which would clear its count of expirations.
			auto packet = this->tcb->CreatePacket();

			packet->BuildChunkInPlace<ShutdownAckChunk>()->Consolidate();
			this->packetSender.SendPacket(packet.get(), true);
		}

		void Association::MaySendShutdownOrShutdownAck()
		{
			// Data in flight must be acknowledged before either side may finish. The SACK handler
			// calls again after each SACK it took, so returning here only postpones the step.
			if (!this->tcb->GetRetransmissionQueue().IsEmpty())
			{
				return;
			}

			if (this->internalState == InternalState::SHUTDOWN_PENDING)
			{
				// This side began the shutdown: it announces the end and waits for a SHUTDOWN-ACK
				// under T2-shutdown.
				SendShutdown();
				this->t2ShutdownTimer->SetBaseTimeoutMs(this->tcb->GetCurrentRtoMs());
				this->t2ShutdownTimer->Start();
				SetState(InternalState::SHUTDOWN_SENT, "no more outstanding data");
			}
			else if (this->internalState == InternalState::SHUTDOWN_RECEIVED)
			{
				// The peer began it: its SHUTDOWN is answered, and SendShutdownAck starts the
				// timer that SHUTDOWN_ACK_SENT requires.
				SendShutdownAck();
				SetState(InternalState::SHUTDOWN_ACK_SENT, "no more outstanding data");
			}
		}

		void Association::SendUserInitiatedAbort(std::string_view reason)
		{
			// Precondition: the TCB exists, as it supplies the packet with the peer's tag. The
			// method only sends; the caller closes.
			auto packet = this->tcb->CreatePacket();
			auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();
			auto* cause = abort->BuildErrorCauseInPlace<UserInitiatedAbortErrorCause>();

			cause->SetUpperLayerAbortReason(reason);
			cause->Consolidate();
			abort->Consolidate();

			this->packetSender.SendPacket(packet.get(), true);
		}

		void Association::SendProtocolViolationAbort(
		  uint32_t verificationTag, bool t, std::string_view information)
		{
			// Takes the tag from the caller because it also serves cases without a TCB. With `t`
			// set, the tag is the one the peer used towards us, sent back.
			auto packet = CreatePacket(verificationTag);
			auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();

			abort->SetT(t);

			auto* cause = abort->BuildErrorCauseInPlace<ProtocolViolationErrorCause>();

			cause->SetAdditionalInformation(information);
			cause->Consolidate();
			abort->Consolidate();

			this->packetSender.SendPacket(packet.get(), true);
		}

		void Association::LogTimerExpiry(const BackoffTimerHandleInterface* timer) const
		{
			const auto maxRestarts = timer->GetMaxRestarts();

			QV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  timer->GetLabel().c_str(),
			  timer->GetExpirationCount(),
			  maxRestarts.has_value() ? std::to_string(maxRestarts.value()).c_str() : "Infinite");
		}

		void Association::OnT1InitTimer()
		{
			LogTimerExpiry(this->t1InitTimer.get());

			auto scope = this->deferrer.SetReady();

			// InternalClose and the INIT-ACK handler stop this timer before they leave
			// COOKIE_WAIT, so another state here is a programming error and aborts.
			AssertState({ InternalState::COOKIE_WAIT });

			// A timer that is still running after expiry has restarts left; a stopped one has used
			// them up.
			if (this->t1InitTimer->IsRunning())
			{
				SendInit();
			}
			else
			{
				InternalClose(Types::ErrorKind::TOO_MANY_RETRIES, "no INIT-ACK chunk received");
			}

			AssertIsConsistent();
		}

		void Association::OnT1CookieTimer()
		{
			LogTimerExpiry(this->t1CookieTimer.get());

			auto scope = this->deferrer.SetReady();

			AssertState({ InternalState::COOKIE_ECHOED });

			if (this->t1CookieTimer->IsRunning())
			{
				// The TCB still holds the peer's cookie, so this sends the COOKIE-ECHO again.
				this->tcb->SendBufferedPackets(this->shared->GetTimeMs(), false);
			}
			else
			{
				// In COOKIE_ECHOED this reaches the listener as a failure, not as a close.
				InternalClose(Types::ErrorKind::TOO_MANY_RETRIES, "no COOKIE-ACK chunk received");
			}

			AssertIsConsistent();
		}

		void Association::OnT2ShutdownTimer(uint64_t& baseTimeoutMs)
		{
			LogTimerExpiry(this->t2ShutdownTimer.get());
			AssertState({ InternalState::SHUTDOWN_SENT, InternalState::SHUTDOWN_ACK_SENT });
			AssertHasTcb();

			auto scope = this->deferrer.SetReady();

			if (this->t2ShutdownTimer->IsRunning())
			{
				// The timer keeps its back-off and its limit: a peer that never answers the
				// SHUTDOWN-ACK ends the association.
				if (this->internalState == InternalState::SHUTDOWN_ACK_SENT)
				{
					SendShutdownAckChunk();
				}
				else
				{
					SendShutdown();
				}

				AssertIsConsistent();

				// Handed back to the timer, so that its next run is based on the RTO as it is now.
				baseTimeoutMs = this->tcb->GetCurrentRtoMs();

				return;
			}

			// The ABORT goes out before InternalClose, which takes away the TCB it is built from.
			SendUserInitiatedAbort("too many retransmissions of SHUTDOWN chunk");
			InternalClose(Types::ErrorKind::TOO_MANY_RETRIES, "no SHUTDOWN-ACK chunk received");
			AssertIsConsistent();
		}

		void Association::AssertState(std::initializer_list<InternalState> states) const
		{
			for (const auto state : states)
			{
				if (state == this->internalState)
				{
					return;
				}
			}

			// Built only on the way to the abort, so a passing check allocates nothing.
			std::string expected;

			for (const auto state : states)
			{
				if (!expected.empty())
				{
					expected += ", ";
				}

				expected += InternalStateToString(state);
			}

			const auto name = InternalStateToString(this->internalState);

			QV_ABORT(
			  "current internal state %.*s does not match any of the given expected states (%s)",
			  static_cast<int>(name.size()),
			  name.data(),
			  expected.c_str());
		}

		void Association::AssertHasTcb() const
		{
			if (!this->tcb)
			{
				QV_ABORT("TCB doesn't exist");
			}
		}

		// Ties each state to its TCB and timers, and aborts the process on a mismatch. It is
		// called at the end of public methods, once all steps of a transition are done; between
		// the steps the state may well be inconsistent.
		void Association::AssertIsConsistent() const
		{
#define QV_ASSERT_STATE_(condition, what)                                                          \
	QV_ASSERT(condition, "internal state is %s but %s", stateName, what)

			const char* stateName = InternalStateToString(this->internalState).data();

			switch (this->internalState)
			{
			case InternalState::NEW:
			case InternalState::CLOSED:
			{
				QV_ASSERT_STATE_(!this->tcb, "there is TCB");
				QV_ASSERT_STATE_(!this->t1InitTimer->IsRunning(), "T1 Init timer is running");
				QV_ASSERT_STATE_(!this->t1CookieTimer->IsRunning(), "T1 cookie timer is running");
				QV_ASSERT_STATE_(!this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is running");

				break;
			}

			// The TCB is built from the INIT-ACK, so none may exist while that is awaited.
			case InternalState::COOKIE_WAIT:
			{
				QV_ASSERT_STATE_(!this->tcb, "there is TCB");
				QV_ASSERT_STATE_(this->t1InitTimer->IsRunning(), "T1 Init timer is not running");
				QV_ASSERT_STATE_(!this->t1CookieTimer->IsRunning(), "T1 cookie timer is running");
				QV_ASSERT_STATE_(!this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is running");

				break;
			}

			// The cookie must be kept for as long as T1-cookie may have to repeat the COOKIE-ECHO.
			case InternalState::COOKIE_ECHOED:
			{
				QV_ASSERT_STATE_(this->tcb, "there is not TCB");
				QV_ASSERT_STATE_(!this->t1InitTimer->IsRunning(), "T1 Init timer is running");
				QV_ASSERT_STATE_(this->t1CookieTimer->IsRunning(), "T1 cookie timer is not running");
				QV_ASSERT_STATE_(!this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is running");
				QV_ASSERT_STATE_(this->tcb->HasRemoteStateCookie(), "TCB does't have remote state cookie");

				break;
			}

			// SHUTDOWN_PENDING and SHUTDOWN_RECEIVED wait for data to be acknowledged, which is
			// the retransmission queue's business; T2-shutdown starts only once a SHUTDOWN or
			// SHUTDOWN-ACK has left.
			case InternalState::ESTABLISHED:
			case InternalState::SHUTDOWN_PENDING:
			case InternalState::SHUTDOWN_RECEIVED:
			{
				QV_ASSERT_STATE_(this->tcb, "there is not TCB");
				QV_ASSERT_STATE_(!this->t1InitTimer->IsRunning(), "T1 Init timer is running");
				QV_ASSERT_STATE_(!this->t1CookieTimer->IsRunning(), "T1 cookie timer is running");
				QV_ASSERT_STATE_(!this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is running");

				break;
			}

			case InternalState::SHUTDOWN_SENT:
			case InternalState::SHUTDOWN_ACK_SENT:
			{
				QV_ASSERT_STATE_(this->tcb, "there is not TCB");
				QV_ASSERT_STATE_(!this->t1InitTimer->IsRunning(), "T1 Init timer is running");
				QV_ASSERT_STATE_(!this->t1CookieTimer->IsRunning(), "T1 cookie timer is running");
				QV_ASSERT_STATE_(this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is not running");

				break;
			}
			}

#undef QV_ASSERT_STATE_
		}

		/* Send path. */

		Types::SendMessageStatus Association::InternalSendMessageCheck(
		  const RTC::SCTP::Message& message, const SendMessageOptions& sendOptions)
		{
			// Each refusal ends the message's lifecycle, if it has an id, and then reports the
			// error, so whoever follows the id is not left waiting for a message that was never
			// queued.
			auto refuse = [&](Types::ErrorKind kind, const char* text, Types::SendMessageStatus status)
			{
				if (sendOptions.lifecycleId.has_value())
				{
					this->deferrer.OnAssociationLifecycleMessageEnd(sendOptions.lifecycleId.value());
				}

				this->deferrer.OnAssociationError(kind, text);

				return status;
			};

			if (message.GetPayloadLength() == 0u)
			{
				return refuse(
				  Types::ErrorKind::PROTOCOL_VIOLATION,
				  "cannot send empty message",
				  Types::SendMessageStatus::ERROR_MESSAGE_EMPTY);
			}

			// A message of exactly the maximum size passes.
			if (message.GetPayloadLength() > this->options.maxSendMessageSize)
			{
				return refuse(
				  Types::ErrorKind::PROTOCOL_VIOLATION,
				  "cannot send too large message",
				  Types::SendMessageStatus::ERROR_MESSAGE_TOO_LARGE);
			}

			switch (this->internalState)
			{
			// Closed is final: nothing queued now would ever be sent.
			case InternalState::CLOSED:
				return refuse(
				  Types::ErrorKind::NOT_CONNECTED,
				  "cannot send message as the association is closed",
				  Types::SendMessageStatus::ERROR_SHUTTING_DOWN);
			case InternalState::SHUTDOWN_PENDING:
			case InternalState::SHUTDOWN_SENT:
			case InternalState::SHUTDOWN_RECEIVED:
			case InternalState::SHUTDOWN_ACK_SENT:
				return refuse(
				  Types::ErrorKind::WRONG_SEQUENCE,
				  "cannot send message as the association is shutting down",
				  Types::SendMessageStatus::ERROR_SHUTTING_DOWN);
			// NEW, COOKIE_WAIT, COOKIE_ECHOED and ESTABLISHED: messages may be queued before the
			// association is up.
			default:
				break;
			}

			// Tests what is already buffered and not the sum with this message, so the limit can
			// be passed by one message: with a limit of 1000 and 999 buffered, a message of 500 is
			// taken and the next one refused.
			if (
			  this->sendQueue.GetTotalBufferedAmount() >= this->options.maxSendBufferSize ||
			  this->sendQueue.GetStreamBufferedAmount(message.GetStreamId()) >=
			    this->options.perStreamSendQueueLimit)
			{
				return refuse(
				  Types::ErrorKind::RESOURCE_EXHAUSTION,
				  "cannot send message as the send queue is full",
				  Types::SendMessageStatus::ERROR_RESOURCE_EXHAUSTION);
			}

			return Types::SendMessageStatus::SUCCESS;
		}

		Types::SendMessageStatus
		Association::SendMessage(RTC::SCTP::Message message, const SendMessageOptions& sendOptions)
		{
			auto scope        = this->deferrer.SetReady();
			// Checked before the message is moved, since the check reads its payload and stream
			// id.
			const auto status = InternalSendMessageCheck(message, sendOptions);

			if (status != Types::SendMessageStatus::SUCCESS)
			{
				return status;
			}

			const uint64_t nowMs = this->shared->GetTimeMs();

			++this->txMessagesCount;
			this->sendQueue.AddMessage(nowMs, std::move(message), sendOptions);

			// Without a TCB the message just waits in sendQueue; the handshake handlers send what
			// is buffered once they have one.
			if (this->tcb)
			{
				this->tcb->SendBufferedPackets(nowMs, false);
			}

			AssertIsConsistent();

			return Types::SendMessageStatus::SUCCESS;
		}

		std::vector<Types::SendMessageStatus> Association::SendMessages(
		  std::span<RTC::SCTP::Message> messages, const SendMessageOptions& sendOptions)
		{
			auto scope           = this->deferrer.SetReady();
			const uint64_t nowMs = this->shared->GetTimeMs();
			std::vector<Types::SendMessageStatus> statuses;

			// One status for each message, in the order given; a refused message does not stop the
			// ones behind it.
			statuses.reserve(messages.size());

			for (auto& message : messages)
			{
				const auto status = InternalSendMessageCheck(message, sendOptions);

				statuses.push_back(status);

				if (status == Types::SendMessageStatus::SUCCESS)
				{
					++this->txMessagesCount;
					// Moves only accepted messages out of the caller's span; a refused one keeps
					// its payload there.
					this->sendQueue.AddMessage(nowMs, std::move(message), sendOptions);
				}
			}

			// Sending once after the loop lets small messages share packets, which a send for each
			// message would prevent.
			if (this->tcb)
			{
				this->tcb->SendBufferedPackets(nowMs, false);
			}

			AssertIsConsistent();

			return statuses;
		}

		Types::ResetStreamsStatus Association::ResetStreams(std::span<const uint16_t> outboundStreamIds)
		{
			auto scope = this->deferrer.SetReady();

			if (!this->tcb)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::WRONG_SEQUENCE,
				  "cannot reset outbound streams as the association is not connected");

				return Types::ResetStreamsStatus::NOT_CONNECTED;
			}

			// Stream resets travel in RE-CONFIG chunks, so both ends must have agreed on that
			// extension.
			if (!this->tcb->GetNegotiatedCapabilities().reConfig)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::UNSUPPORTED_OPERATION,
				  "cannot reset outbound streams as the remote doesn't support it");

				return Types::ResetStreamsStatus::NOT_SUPPORTED;
			}

			// The handler only takes note of the streams; the request leaves in
			// MaySendResetStreams if the handler finds it can be sent now. PERFORMED therefore
			// does not mean that the peer has agreed.
			this->tcb->GetStreamResetHandler().ResetStreams(outboundStreamIds);
			MaySendResetStreams();
			AssertIsConsistent();

			return Types::ResetStreamsStatus::PERFORMED;
		}

		void Association::MaySendResetStreams()
		{
			// Precondition: the TCB exists. Also called after a received RE-CONFIG, when a request
			// that had to wait may go.
			auto& handler = this->tcb->GetStreamResetHandler();

			if (!handler.ShouldSendStreamResetRequest())
			{
				return;
			}

			auto packet = this->tcb->CreatePacket();

			handler.AddStreamResetRequest(*packet);
			this->packetSender.SendPacket(packet.get(), true);
		}

		/* Receive path. */

		void Association::ReceiveSctpData(const uint8_t* data, size_t len)
		{
			// Counted before parsing, so broken packets count too, and before MayConnect, which
			// tests this counter.
			++this->rxPacketsCount;

			if (this->connectOnReceive)
			{
				// Connect() opens a scope of its own, which ends before the one below begins.
				MayConnect();
			}

			auto scope = this->deferrer.SetReady();

			// The limits on replies hold for one received packet, so both counters start again
			// here.
			this->heartbeatRepliesInPacket = 0u;
			this->errorRepliesInPacket     = 0u;

			std::unique_ptr<Packet> packet(Packet::Parse(data, len));

			if (!packet)
			{
				QV_WARN_TAG(sctp, "failed to parse received SCTP packet");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "failed to parse received SCTP packet");
				AssertIsConsistent();

				return;
			}

			if (!ValidateReceivedPacket(*packet))
			{
				QV_WARN_TAG(sctp, "packet verification failed, discarded");

				// Nothing in the packet was acted on, so state and timers are as they were.
				return;
			}

			// While waiting for the SHUTDOWN-ACK, arriving data is answered by a new SHUTDOWN and
			// a restarted timer (RFC 9260 section 9.2). The loop stops at the first data chunk, so
			// a packet with five of them still brings one SHUTDOWN.
			if (this->internalState == InternalState::SHUTDOWN_SENT)
			{
				AssertHasTcb();

				for (const auto* chunk : *packet)
				{
					if (
					  chunk->GetType() == Chunk::ChunkType::DATA ||
					  chunk->GetType() == Chunk::ChunkType::I_DATA)
					{
						SendShutdown();
						this->t2ShutdownTimer->SetBaseTimeoutMs(this->tcb->GetCurrentRtoMs());
						this->t2ShutdownTimer->Start();

						break;
					}
				}
			}

			// The order of chunks matters: a COOKIE-ECHO in front creates the TCB that the DATA
			// behind it needs. A handler returns false to drop the rest of the packet.
			for (const auto* chunk : *packet)
			{
				if (!HandleReceivedChunk(*packet, *chunk))
				{
					break;
				}
			}

			// Tested again, because a chunk may have closed the association or created its TCB.
			if (this->tcb)
			{
				// An incoming stream reset waiting for this data is done.
				this->tcb->GetStreamResetHandler().MayFinishDeferredReset();
				// Messages are taken out before the SACK is considered, and the SACK comes last,
				// so that it covers the whole packet.
				MayDeliverMessages();
				this->tcb->GetDataTracker().OnPacketEnd();
				this->tcb->MaySendSack();
			}

			AssertIsConsistent();
		}

		bool Association::ValidateReceivedPacket(const Packet& packet)
		{
			auto reject = [this](const char* text)
			{
				this->deferrer.OnAssociationError(Types::ErrorKind::PARSE_FAILED, text);

				return false;
			};

			const uint32_t tag      = packet.GetVerificationTag();
			// 0 without a TCB. As tag 0 is dealt with first, the general test at the end then
			// refuses every packet that none of the special cases let through.
			const uint32_t localTag = this->tcb ? this->tcb->GetLocalVerificationTag() : 0u;
			const Chunk* first      = packet.GetChunkAt(0u);
			const bool single       = packet.GetChunksCount() == 1u;

			// A checksum field of 0 is let through only if an alternate error detection method is
			// configured; any other value must be a correct CRC32c.
			if (
			  !(this->options.zeroChecksumAlternateErrorDetectionMethod !=
			      ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE &&
			    packet.GetChecksum() == 0u) &&
			  !packet.ValidateCRC32cChecksum())
			{
				QV_WARN_TAG(sctp, "invalid CRC32c checksum, packet discarded");

				return reject("invalid CRC32c checksum");
			}

			if (!first)
			{
				return reject("packet has no chunks");
			}

			// An INIT comes before its sender knows our tag. It must be alone, so that no other
			// chunk gets past the tag check with it.
			if (tag == 0u)
			{
				if (!single || first->GetType() != Chunk::ChunkType::INIT)
				{
					QV_WARN_TAG(
					  sctp,
					  "packet with verification tag 0 must have a single chunk and it must be an INIT chunk, "
					  "packet discarded");

					return reject(
					  "packet with verification tag 0 must have a single chunk and it must be an INIT chunk");
				}

				return true;
			}

			if (single && first->GetType() == Chunk::ChunkType::ABORT)
			{
				const bool t = static_cast<const AbortAssociationChunk*>(first)->GetT();
				// Without TCB the peer refusing our INIT uses the tag of our INIT.
				const uint32_t abortLocalTag = this->tcb ? localTag : this->localVerificationTag;

				// With T set, the sender had no TCB and returned the tag we had sent, which is our
				// remote tag. With local tag 10 and remote tag 20, an ABORT is taken with tag 10
				// and T clear, or with tag 20 and T set. Without a TCB the T form passes here, and
				// the handler ignores it.
				if (
				  (t && !(!this->tcb || tag == this->tcb->GetRemoteVerificationTag())) ||
				  (!t && tag != abortLocalTag))
				{
					QV_WARN_TAG(
					  sctp, "received ABORT chunk has invalid verification tag %u, packet discarded", tag);

					return reject("received packet with ABORT chunk has invalid verification tag");
				}

				return true;
			}

			if (first->GetType() == Chunk::ChunkType::INIT_ACK)
			{
				// Compared with the tag that Connect() stored, as COOKIE_WAIT has no TCB to ask.
				// Before Connect() that member matches no tag used by a peer, so a stray INIT-ACK
				// is refused.
				if (tag != this->localVerificationTag)
				{
					QV_WARN_TAG(
					  sctp,
					  "received INIT-ACK chunk has invalid verification tag %u (should be %u), packet "
					  "discarded",
					  tag,
					  this->localVerificationTag);

					return reject("received packet with INIT-ACK chunk has invalid verification tag");
				}

				// An INIT-ACK is never bundled (RFC 9260 section 6.10).
				if (!single)
				{
					QV_WARN_TAG(sctp, "received INIT-ACK chunk bundled with other chunks, packet discarded");

					return reject("received packet with INIT-ACK chunk bundled with other chunks");
				}

				return true;
			}

			if (first->GetType() == Chunk::ChunkType::COOKIE_ECHO)
			{
				// The cookie is tested when the chunk is handled.
				return true;
			}

			// Out of the blue (RFC 9260 section 8.4): a SHUTDOWN-ACK for an association that is
			// gone is answered by one reflected SHUTDOWN-COMPLETE, else the peer would repeat it
			// for ever.
			if (!this->tcb && single && first->GetType() == Chunk::ChunkType::SHUTDOWN_ACK)
			{
				return true;
			}

			if (single && first->GetType() == Chunk::ChunkType::SHUTDOWN_COMPLETE)
			{
				const bool t = static_cast<const ShutdownCompleteChunk*>(first)->GetT();

				// The same rule for the T bit as for ABORT. Without a TCB the other form fails,
				// since localTag is then 0 and tag is not.
				if (
				  (t && !(!this->tcb || tag == this->tcb->GetRemoteVerificationTag())) ||
				  (!t && tag != localTag))
				{
					QV_WARN_TAG(
					  sctp,
					  "received SHUTDOWN-COMPLETE chunk has invalid verification tag %u, packet discarded",
					  tag);

					return reject(
					  "received packet with SHUTDOWN-COMPLETE chunk has invalid verification tag");
				}

				return true;
			}

			if (tag != localTag)
			{
				QV_WARN_TAG(
				  sctp,
				  "received packet has invalid verification tag %u (should be %u), packet discarded",
				  tag,
				  localTag);

				return reject("packet has invalid verification tag");
			}

			return true;
		}

		bool Association::RequireTcb()
		{
			if (this->tcb)
			{
				return true;
			}

			// A chunk that needs a TCB is reported and skipped; the remaining chunks are still
			// handled.
			this->deferrer.OnAssociationError(
			  Types::ErrorKind::NOT_CONNECTED,
			  "received unexpected commands on association that is not connected");

			return false;
		}

		bool Association::HandleReceivedChunk(const Packet& packet, const Chunk& chunk)
		{
			// The casts below rely on GetType() naming the class of the chunk. The result tells
			// ReceiveSctpData whether to go on with the packet.
			const uint64_t nowMs = this->shared->GetTimeMs();

			switch (chunk.GetType())
			{
			case Chunk::ChunkType::DATA:
			case Chunk::ChunkType::I_DATA:
			{
				HandleReceivedAnyDataChunk(static_cast<const AnyDataChunk&>(chunk));

				return true;
			}

			case Chunk::ChunkType::INIT:
			{
				HandleReceivedInitChunk(static_cast<const InitChunk&>(chunk));

				return true;
			}

			case Chunk::ChunkType::INIT_ACK:
			{
				HandleReceivedInitAckChunk(static_cast<const InitAckChunk&>(chunk));

				return true;
			}

			case Chunk::ChunkType::SACK:
			{
				// Only a SACK that the queue took leads to more work. It may have emptied the
				// queue, so a waiting shutdown is tried first; then lost chunks are repeated, and
				// what room is left goes to buffered data.
				if (
				  RequireTcb() && this->tcb->GetRetransmissionQueue().HandleReceivedSackChunk(
				                    nowMs, static_cast<const SackChunk&>(chunk)))
				{
					MaySendShutdownOrShutdownAck();
					this->tcb->MaySendFastRetransmit();
					this->tcb->SendBufferedPackets(nowMs, false);
				}

				return true;
			}

			case Chunk::ChunkType::HEARTBEAT_REQUEST:
			{
				// One answer per received packet: a packet of many HEARTBEATs must not make many
				// packets.
				if (RequireTcb() && this->heartbeatRepliesInPacket++ < MaxRepliesPerPacket)
				{
					this->tcb->GetHeartbeatHandler().HandleReceivedHeartbeatRequestChunk(
					  static_cast<const HeartbeatRequestChunk&>(chunk));
				}

				return true;
			}

			case Chunk::ChunkType::HEARTBEAT_ACK:
			{
				if (RequireTcb())
				{
					this->tcb->GetHeartbeatHandler().HandleReceivedHeartbeatAckChunk(
					  static_cast<const HeartbeatAckChunk&>(chunk));
				}

				return true;
			}

			case Chunk::ChunkType::ABORT:
			{
				HandleReceivedAbortAssociationChunk(static_cast<const AbortAssociationChunk&>(chunk));

				return true;
			}

			case Chunk::ChunkType::SHUTDOWN:
			{
				HandleReceivedShutdownChunk(static_cast<const ShutdownChunk&>(chunk));

				return true;
			}

			case Chunk::ChunkType::SHUTDOWN_ACK:
			{
				HandleReceivedShutdownAckChunk(packet);

				return true;
			}

			case Chunk::ChunkType::OPERATION_ERROR:
			{
				HandleReceivedOperationErrorChunk(static_cast<const OperationErrorChunk&>(chunk));

				return true;
			}

			case Chunk::ChunkType::COOKIE_ECHO:
			{
				// One of the two handlers that can stop the packet; the other is the one for
				// unknown types.
				return HandleReceivedCookieEchoChunk(packet, static_cast<const CookieEchoChunk&>(chunk));
			}

			case Chunk::ChunkType::COOKIE_ACK:
			{
				HandleReceivedCookieAckChunk();

				return true;
			}

			case Chunk::ChunkType::SHUTDOWN_COMPLETE:
			{
				HandleReceivedShutdownCompleteChunk();

				return true;
			}

			case Chunk::ChunkType::RE_CONFIG:
			{
				if (RequireTcb())
				{
					this->tcb->GetStreamResetHandler().HandleReceivedReConfigChunk(
					  static_cast<const ReConfigChunk&>(chunk));

					// The handler may have closed the association (too many errors).
					if (this->tcb)
					{
						// The answer may have settled a request in progress, so the next one can
						// go, streams may send again, and messages held back by a reset may now be
						// complete.
						MaySendResetStreams();
						this->tcb->SendBufferedPackets(nowMs, false);
						MayDeliverMessages();
					}
				}

				return true;
			}

			case Chunk::ChunkType::FORWARD_TSN:
			case Chunk::ChunkType::I_FORWARD_TSN:
			{
				HandleReceivedAnyForwardTsnChunk(static_cast<const AnyForwardTsnChunk&>(chunk));

				return true;
			}

			default:
			{
				return HandleReceivedUnknownChunk(chunk);
			}
			}
		}

		bool Association::HandleReceivedUnknownChunk(const Chunk& chunk)
		{
			// The type number itself tells a receiver that does not know it whether to stop or
			// skip, and whether to report (RFC 9260 section 3.2).
			const auto action = chunk.GetActionForUnknownChunkType();
			const auto type   = static_cast<uint8_t>(chunk.GetType());
			bool goOn{ true };

			if (
			  action == Chunk::ActionForUnknownChunkType::STOP ||
			  action == Chunk::ActionForUnknownChunkType::STOP_AND_REPORT)
			{
				QV_WARN_TAG(
				  sctp,
				  "chunk with unknown type %hhu received, skipping further processing of chunks in the "
				  "packet",
				  type);

				goOn = false;
			}
			else
			{
				QV_DEBUG_TAG(sctp, "ignoring received chunk with unknown type %hhu", type);
			}

			if (
			  action == Chunk::ActionForUnknownChunkType::STOP_AND_REPORT ||
			  action == Chunk::ActionForUnknownChunkType::SKIP_AND_REPORT)
			{
				// Reported to the listener each time, even when no TCB or the limit below prevents
				// a reply to the peer.
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED,
				  "unknown chunk with type indicating it should be reported");

				if (this->tcb && this->errorRepliesInPacket++ < MaxRepliesPerPacket)
				{
					auto packet = this->tcb->CreatePacket();

					// The cause carries the whole chunk: when the reply cannot hold it, none is sent.
					if (!Fits(
					      *packet,
					      OperationErrorChunk::HeaderLength + UnrecognizedChunkTypeErrorCause::HeaderLength,
					      chunk.GetLength()))
					{
						this->deferrer.OnAssociationError(
						  Types::ErrorKind::PROTOCOL_VIOLATION,
						  "unknown chunk too large to be reported, not answered");

						// The choice between going on and stopping holds whether or not the report
						// could be sent.
						return goOn;
					}

					auto* error = packet->BuildChunkInPlace<OperationErrorChunk>();
					auto* cause = error->BuildErrorCauseInPlace<UnrecognizedChunkTypeErrorCause>();

					// Fits() has bounded the length by the largest value of a length field, so it
					// can be narrowed.
					cause->SetUnrecognizedChunk(chunk.GetBuffer(), static_cast<uint16_t>(chunk.GetLength()));
					cause->Consolidate();
					error->Consolidate();

					this->packetSender.SendPacket(packet.get(), true);
				}
			}

			return goOn;
		}

		void Association::HandleReceivedInitChunk(const InitChunk& chunk)
		{
			// Tag 0 could not be used in any answer, as a packet with tag 0 must be an INIT, so
			// nothing is sent.
			if (chunk.GetInitiateTag() == 0u)
			{
				QV_WARN_TAG(
				  sctp, "invalid value 0 in Initiate Tag in received INIT chunk, packet discarded");

				return;
			}

			if (chunk.GetNumberOfOutboundStreams() == 0u || chunk.GetNumberOfInboundStreams() == 0u)
			{
				QV_WARN_TAG(
				  sctp,
				  "invalid number of outbound streams or number of inbound streams in received INIT chunk, "
				  "aborting association");

				// With the INIT's tag: a packet with tag 0 that is not an INIT is dropped by every peer.
				SendProtocolViolationAbort(
				  chunk.GetInitiateTag(),
				  false,
				  "invalid value 0 in number of outbound streams or number of inbound streams in received "
				  "INIT chunk");

				// INITs carry tag 0: anyone who reaches the tuple can send one, so an established
				// association is not given up for it.
				if (this->tcb)
				{
					this->deferrer.OnAssociationError(
					  Types::ErrorKind::PROTOCOL_VIOLATION, "received invalid INIT chunk");

					return;
				}

				InternalClose(Types::ErrorKind::PROTOCOL_VIOLATION, "received invalid INIT chunk");

				return;
			}

			// The peer lost our SHUTDOWN-ACK and is starting anew. It has to finish the old
			// association first, so the SHUTDOWN-ACK is repeated, T2-shutdown restarts and the
			// INIT gets no INIT-ACK.
			if (this->internalState == InternalState::SHUTDOWN_ACK_SENT)
			{
				QV_DEBUG_TAG(
				  sctp,
				  "INIT chunk received in SHUTDOWN_ACK_SENT state, retransmitting SHUTDOWN-ACK chunk");

				SendShutdownAck();

				return;
			}

			// None of these is stored in the association. They travel inside the cookie and return
			// with the COOKIE-ECHO, so answering an INIT creates no TCB and changes no state.
			uint32_t newLocalVerificationTag{ 0u };
			uint32_t newLocalInitialTsn{ 0u };
			uint64_t tieTag{ 0u };

			switch (this->internalState)
			{
			case InternalState::NEW:
			{
				QV_DEBUG_TAG(sctp, "INIT chunk received in NEW state (normal scenario)");

				newLocalVerificationTag = NewVerificationTag();
				newLocalInitialTsn      = NewInitialTsn();

				break;
			}

			case InternalState::CLOSED:
			{
				QV_WARN_TAG(sctp, "ignoring INIT chunk received in CLOSED state");

				return;
			}

			case InternalState::COOKIE_WAIT:
			case InternalState::COOKIE_ECHOED:
			{
				QV_DEBUG_TAG(sctp, "INIT chunk received after sending INIT chunk (collision, no problem)");

				// Both ends sent an INIT. The tag and TSN already announced in ours are used
				// again, so that both handshakes lead to the same association.
				newLocalVerificationTag = this->localVerificationTag;
				newLocalInitialTsn      = this->localInitialTsn;

				break;
			}

			default:
			{
				AssertHasTcb();

				QV_DEBUG_TAG(sctp, "INIT chunk received (probably peer restarted)");

				// The running association stays untouched until the peer proves with the cookie
				// that it received our answer. A new tag tells the two apart, and the tie tag
				// links the cookie to the present TCB.
				newLocalVerificationTag = NewVerificationTag();
				newLocalInitialTsn      = NewInitialTsn();
				tieTag                  = this->tcb->GetTieTag();

				break;
			}
			}

			QV_DEBUG_TAG(
			  sctp,
			  "initiating association [localVerificationTag:%u, localInitialTsn:%u, "
			  "remoteVerificationTag:%u, remoteInitialTsn:%u]",
			  newLocalVerificationTag,
			  newLocalInitialTsn,
			  chunk.GetInitiateTag(),
			  chunk.GetInitialTsn());

			const auto remoteCapabilities = Capabilities::Factory(chunk);
			// Needed here only for the checksum decision at the end. The cookie stores the peer's
			// capabilities, and they are negotiated again when it returns.
			const auto negotiated = NegotiatedCapabilities::Factory(this->options, remoteCapabilities);
			auto packet           = CreatePacket(chunk.GetInitiateTag());
			auto* initAck         = packet->BuildChunkInPlace<InitAckChunk>();

			initAck->SetInitiateTag(newLocalVerificationTag);
			initAck->SetAdvertisedReceiverWindowCredit(
			  static_cast<uint32_t>(this->options.maxReceiverWindowSize));
			initAck->SetNumberOfOutboundStreams(this->options.announcedMaxOutboundStreams);
			initAck->SetNumberOfInboundStreams(this->options.announcedMaxInboundStreams);
			initAck->SetInitialTsn(newLocalInitialTsn);

			auto* cookie             = initAck->BuildParameterInPlace<StateCookieParameter>();
			const bool authenticated = this->options.requireAuthenticatedCookie;

			// Carries all that is needed to build a TCB later. The time and the key are passed
			// only when cookies must be authenticated, and VerifyReceivedStateCookie uses both on
			// return.
			cookie->WriteStateCookie(
			  newLocalVerificationTag,
			  chunk.GetInitiateTag(),
			  newLocalInitialTsn,
			  chunk.GetInitialTsn(),
			  chunk.GetAdvertisedReceiverWindowCredit(),
			  tieTag,
			  remoteCapabilities,
			  authenticated ? this->shared->GetTimeMs() : 0u,
			  authenticated ? this->stateCookieKey.data() : nullptr,
			  authenticated ? this->stateCookieKey.size() : 0u);
			// The cookie parameter is closed before the capability parameters are added behind it.
			cookie->Consolidate();
			Capabilities::AddCapabilityParameters(*initAck, this->options);
			initAck->Consolidate();

			// The checksum is left out only if both ends agreed on zero checksum; every other
			// packet built here passes true.
			this->packetSender.SendPacket(packet.get(), !negotiated.zeroChecksum);
		}

		void Association::HandleReceivedInitAckChunk(const InitAckChunk& chunk)
		{
			// A late or repeated INIT-ACK would otherwise replace the TCB of a handshake that has
			// moved on.
			if (this->internalState != InternalState::COOKIE_WAIT)
			{
				QV_DEBUG_TAG(sctp, "ignoring INIT-ACK chunk when not in COOKIE_WAIT state");

				return;
			}

			const auto* cookie = chunk.GetFirstParameterOfType<StateCookieParameter>();

			if (!cookie || !cookie->HasCookie())
			{
				QV_WARN_TAG(sctp, "ignoring INIT-ACK chunk without StateCookieParameter or without cookie");

				// There is no TCB and the peer's tag may be unusable, so the ABORT returns the tag
				// that the INIT-ACK arrived with, which is ours, and sets T.
				SendProtocolViolationAbort(
				  this->localVerificationTag,
				  true,
				  "INIT-ACK without State Cookie parameter or without cookie");
				InternalClose(
				  Types::ErrorKind::PROTOCOL_VIOLATION, "received INIT-ACK chunk doesn't contain a cookie");

				return;
			}

			// RFC 9260 section 5.1: an Initiate Tag of 0 or no streams in either direction is a
			// protocol violation.
			if (
			  chunk.GetInitiateTag() == 0u || chunk.GetNumberOfOutboundStreams() == 0u ||
			  chunk.GetNumberOfInboundStreams() == 0u)
			{
				QV_WARN_TAG(sctp, "invalid Initiate Tag or number of streams in received INIT-ACK chunk");

				SendProtocolViolationAbort(
				  this->localVerificationTag,
				  true,
				  "invalid value 0 in Initiate Tag or in number of streams in INIT-ACK");
				InternalClose(Types::ErrorKind::PROTOCOL_VIOLATION, "received invalid INIT-ACK chunk");

				return;
			}

			// The COOKIE-ECHO must fit one packet, with nothing else in it.
			{
				// Never sent: it only shows how much room an empty packet has.
				auto probe = CreatePacket(0u);

				if (!Fits(*probe, CookieEchoChunk::HeaderLength, cookie->GetCookieLength()))
				{
					QV_WARN_TAG(
					  sctp,
					  "state cookie in received INIT-ACK chunk is too large [cookieLength:%hu]",
					  cookie->GetCookieLength());

					// The ABORT is built in the same thread-wide buffer, so the probe is given up
					// first.
					probe.reset();
					SendProtocolViolationAbort(
					  this->localVerificationTag, true, "State Cookie too large for a COOKIE-ECHO chunk");
					InternalClose(
					  Types::ErrorKind::PROTOCOL_VIOLATION,
					  "received INIT-ACK chunk with a too large cookie");

					return;
				}
			}

			this->peerImplementation =
			  StateCookie::DetermineSctpImplementation(cookie->GetCookie(), cookie->GetCookieLength());
			// Must stop before COOKIE_ECHOED, where only T1-cookie may run.
			this->t1InitTimer->Stop();

			const auto remoteCapabilities = Capabilities::Factory(chunk);
			const auto negotiated = NegotiatedCapabilities::Factory(this->options, remoteCapabilities);

			// The send queue outlives TCBs, so its streams start afresh before the new one takes
			// it over.
			this->sendQueue.ResetAllStreams();

			CreateTransmissionControlBlock(
			  this->localVerificationTag,
			  chunk.GetInitiateTag(),
			  this->localInitialTsn,
			  chunk.GetInitialTsn(),
			  chunk.GetAdvertisedReceiverWindowCredit(),
			  NewTieTag(),
			  negotiated);
			// Not ESTABLISHED yet, which the TCB learns through its callback when it sends below.
			SetState(InternalState::COOKIE_ECHOED, "INIT-ACK received");
			// Copied, because the chunk lies in the received packet while the cookie may have to
			// be repeated much later. It must be set before the send, which puts the COOKIE-ECHO
			// on the wire.
			this->tcb->SetRemoteStateCookie(
			  std::vector<uint8_t>(cookie->GetCookie(), cookie->GetCookie() + cookie->GetCookieLength()));
			this->tcb->SendBufferedPackets(this->shared->GetTimeMs(), false);
			this->t1CookieTimer->Start();
			this->deferrer.OnAssociationConnecting();
		}

		bool
		Association::HandleReceivedCookieEchoChunk(const Packet& packet, const CookieEchoChunk& chunk)
		{
			// CLOSED is final: a replayed or forged COOKIE-ECHO revives nothing.
			if (this->internalState == InternalState::CLOSED)
			{
				QV_DEBUG_TAG(sctp, "ignoring COOKIE-ECHO chunk received in CLOSED state");

				return false;
			}

			if (!chunk.HasCookie())
			{
				QV_WARN_TAG(sctp, "ignoring invalid COOKIE-ECHO chunk without cookie");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received COOKIE-ECHO chunk has no cookie");

				return false;
			}

			// The bytes come from the peer, so the cookie is parsed anew even though it should be
			// the one we issued.
			std::unique_ptr<StateCookie> cookie(
			  StateCookie::Parse(chunk.GetCookie(), chunk.GetCookieLength()));

			if (!cookie)
			{
				QV_WARN_TAG(sctp, "failed to parse cookie in received COOKIE-ECHO chunk");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received COOKIE-ECHO chunk with invalid cookie");

				return false;
			}

			// Done before any value from the cookie is used. Without the option the cookie is
			// taken as it is, apart from the checks below.
			if (this->options.requireAuthenticatedCookie && !VerifyReceivedStateCookie(*cookie))
			{
				return false;
			}

			const auto remoteCapabilities = cookie->GetRemoteCapabilities();

			// Our own INIT-ACK never builds such a cookie.
			if (
			  cookie->GetLocalVerificationTag() == 0u || cookie->GetRemoteVerificationTag() == 0u ||
			  remoteCapabilities.maxOutboundStreams == 0u || remoteCapabilities.maxInboundStreams == 0u)
			{
				QV_WARN_TAG(sctp, "received COOKIE-ECHO chunk with invalid tags or streams in its cookie");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received COOKIE-ECHO chunk with invalid cookie");

				return false;
			}

			const uint32_t packetTag = packet.GetVerificationTag();

			if (!this->tcb)
			{
				// With no TCB the only record of the tag we handed out is the cookie itself, so
				// the packet must carry the same one.
				if (packetTag != cookie->GetLocalVerificationTag())
				{
					QV_WARN_TAG(sctp, "received COOKIE-ECHO chunk with invalid verification tag");

					this->deferrer.OnAssociationError(
					  Types::ErrorKind::PARSE_FAILED,
					  "received COOKIE-ECHO chunk with invalid verification tag");

					return false;
				}
			}
			else
			{
				// RFC 9260 section 5.2.4.
				const uint32_t localTag        = this->tcb->GetLocalVerificationTag();
				const uint32_t remoteTag       = this->tcb->GetRemoteVerificationTag();
				const uint32_t cookieRemoteTag = cookie->GetRemoteVerificationTag();
				const uint64_t cookieTieTag    = cookie->GetTieTag();

				// Take a TCB with local tag 10, remote tag 20 and tie tag X. Packet tag 40, cookie
				// remote tag 30 and tie tag X mean a restarted peer. Packet tag 10 with cookie
				// remote tag 30 is a collision, and 10 with 20 a repeated COOKIE-ECHO. Any other
				// mix, such as 40 with 20, is discarded.
				if (
				  packetTag != localTag && cookieRemoteTag != remoteTag &&
				  cookieTieTag == this->tcb->GetTieTag())
				{
					// Peer restart.
					if (this->internalState == InternalState::SHUTDOWN_ACK_SENT)
					{
						// Addressed with the peer's new tag from the cookie, since the restarted
						// peer no longer knows the old one. The SHUTDOWN-ACK makes it finish the
						// old association before it begins another.
						auto reply = CreatePacket(cookieRemoteTag);

						reply->BuildChunkInPlace<ShutdownAckChunk>()->Consolidate();

						auto* error = reply->BuildChunkInPlace<OperationErrorChunk>();

						error->BuildErrorCauseInPlace<CookieReceivedWhileShuttingDownErrorCause>()
						  ->Consolidate();
						error->Consolidate();

						this->packetSender.SendPacket(reply.get(), true);
						this->deferrer.OnAssociationError(
						  Types::ErrorKind::WRONG_SEQUENCE, "received COOKIE-ECHO while shutting down");

						return false;
					}

					// Leaves no TCB, so the code below builds one from the cookie. If the state
					// was ESTABLISHED it stays so, and the restart event is then the only one
					// raised.
					this->tcb.reset();
					this->deferrer.OnAssociationRestarted();
				}
				else if (packetTag == localTag && cookieRemoteTag != remoteTag)
				{
					// Setup collision.
					this->tcb.reset();
				}
				else if (packetTag == localTag && cookieRemoteTag == remoteTag)
				{
					// A repeated COOKIE-ECHO (the COOKIE-ACK was lost): keep the TCB.
				}
				else
				{
					// Stale or unrelated: silently discarded.
					return false;
				}
			}

			// The cookie completes the handshake from either T1 state, so neither INIT nor
			// COOKIE-ECHO needs repeating.
			this->t1InitTimer->Stop();
			this->t1CookieTimer->Stop();

			// A first handshake, a restart or a collision. The cookie supplies the tags, TSNs and
			// window; the tie tag is new, so cookies tied to the former TCB no longer match.
			if (!this->tcb)
			{
				this->sendQueue.ResetAllStreams();

				CreateTransmissionControlBlock(
				  cookie->GetLocalVerificationTag(),
				  cookie->GetRemoteVerificationTag(),
				  cookie->GetLocalInitialTsn(),
				  cookie->GetRemoteInitialTsn(),
				  cookie->GetRemoteAdvertisedReceiverWindowCredit(),
				  NewTieTag(),
				  NegotiatedCapabilities::Factory(this->options, remoteCapabilities));
			}

			// Shutting down with the TCB kept, the COOKIE-ACK is repeated and the shutdown goes on
			// (its T2-shutdown timer must not run in ESTABLISHED).
			if (
			  this->internalState != InternalState::ESTABLISHED &&
			  this->internalState != InternalState::SHUTDOWN_SENT &&
			  this->internalState != InternalState::SHUTDOWN_ACK_SENT)
			{
				// In a collision our own COOKIE-ECHO may be pending, and it is not needed any
				// more. The state is set before the send below, because the TCB asks for it.
				this->tcb->ClearRemoteStateCookie();
				SetState(InternalState::ESTABLISHED, "COOKIE-ECHO received");
				this->deferrer.OnAssociationConnected();
			}

			// The flag, true only here, is what answers with the COOKIE-ACK, since no such chunk
			// is built in this handler. Buffered data can leave in the same call.
			this->tcb->SendBufferedPackets(this->shared->GetTimeMs(), true);

			// The chunks after it belong to the association only when the packet carries its tag.
			return this->tcb && packetTag == this->tcb->GetLocalVerificationTag();
		}

		bool Association::VerifyReceivedStateCookie(const StateCookie& cookie)
		{
			// The MAC comes first: the creation time and the peer's tag used below mean something
			// only if the cookie is ours.
			if (!StateCookie::VerifyMac(
			      cookie.GetBuffer(),
			      cookie.GetLength(),
			      this->stateCookieKey.data(),
			      this->stateCookieKey.size()))
			{
				QV_WARN_TAG(
				  sctp,
				  "received COOKIE-ECHO chunk with State Cookie that failed MAC authentication, "
				  "discarding");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED,
				  "received COOKIE-ECHO chunk with unauthenticated State Cookie");

				return false;
			}

			const uint64_t nowMs     = this->shared->GetTimeMs();
			const uint64_t createdMs = cookie.GetCreationTimestampMs();

			// The first test keeps the subtraction from wrapping below zero when the time is equal
			// or ahead. An age of exactly the lifetime is still accepted.
			if (createdMs >= nowMs || nowMs - createdMs <= StateCookieLifetimeMs)
			{
				return true;
			}

			const uint64_t stalenessMs = nowMs - createdMs - StateCookieLifetimeMs;

			QV_WARN_TAG(
			  sctp,
			  "received COOKIE-ECHO chunk with stale State Cookie, sending Stale Cookie error "
			  "[staleness:%llums]",
			  static_cast<unsigned long long>(stalenessMs));

			// The reply carries the peer's tag from the cookie, as there may be no TCB. No state
			// changes, so the peer can begin again with a new INIT.
			auto packet = CreatePacket(cookie.GetRemoteVerificationTag());
			auto* error = packet->BuildChunkInPlace<OperationErrorChunk>();
			auto* cause = error->BuildErrorCauseInPlace<StaleCookieErrorCause>();

			// The field is in microseconds. A cookie 5 ms past its lifetime gives 5000; beyond
			// roughly 71 minutes the value stays at the largest 32-bit number.
			cause->SetMeasureOfStaleness(
			  static_cast<uint32_t>(std::min<uint64_t>(stalenessMs * 1000u, 4294967295u)));
			cause->Consolidate();
			error->Consolidate();

			this->packetSender.SendPacket(packet.get(), true);
			this->deferrer.OnAssociationError(
			  Types::ErrorKind::WRONG_SEQUENCE, "received COOKIE-ECHO chunk with stale State Cookie");

			return false;
		}

		void Association::HandleReceivedAbortAssociationChunk(const AbortAssociationChunk& chunk)
		{
			const std::string reason = ErrorCausesToString(chunk);

			// The validator has already matched the tag, so the close needs no further test. No
			// ABORT is sent in return.
			if (this->tcb)
			{
				QV_DEBUG_TAG(sctp, "received ABORT chunk, closing association: %s", reason.c_str());

				InternalClose(Types::ErrorKind::PEER_REPORTED, reason);

				return;
			}

			// COOKIE_WAIT: the peer refuses our INIT. Only the form that carries our tag counts (a
			// reflected one could come from anyone).
			if (this->internalState == InternalState::COOKIE_WAIT && !chunk.GetT())
			{
				QV_DEBUG_TAG(
				  sctp, "received ABORT chunk in COOKIE_WAIT, closing association: %s", reason.c_str());

				InternalClose(Types::ErrorKind::PEER_REPORTED, reason);

				return;
			}

			QV_DEBUG_TAG(
			  sctp, "received ABORT chunk on a association with no TCB, ignoring: %s", reason.c_str());
		}

		void Association::HandleReceivedOperationErrorChunk(const OperationErrorChunk& chunk)
		{
			const std::string reason = ErrorCausesToString(chunk);

			if (!this->tcb)
			{
				QV_DEBUG_TAG(
				  sctp,
				  "received OPERATION-ERROR chunk on a association with no TCB, ignoring: %s",
				  reason.c_str());

				return;
			}

			QV_WARN_TAG(sctp, "received OPERATION-ERROR chunk: %s", reason.c_str());

			// Only reported: the association stays as it is, whatever the causes say.
			this->deferrer.OnAssociationError(Types::ErrorKind::PEER_REPORTED, reason);
		}

		void Association::HandleReceivedShutdownChunk(const ShutdownChunk& chunk)
		{
			// Its Cumulative TSN Ack acknowledges data as a SACK would (RFC 9260 section 9.2).
			if (
			  this->tcb && (this->internalState == InternalState::ESTABLISHED ||
			                this->internalState == InternalState::SHUTDOWN_PENDING ||
			                this->internalState == InternalState::SHUTDOWN_SENT ||
			                this->internalState == InternalState::SHUTDOWN_RECEIVED))
			{
				auto& retransmissionQueue = this->tcb->GetRetransmissionQueue();
				// Holds the fixed part of a SACK, which is enough as no gap blocks are added. It
				// never leaves this method.
				uint8_t buffer[SackChunk::HeaderLength];
				std::unique_ptr<SackChunk> sack(SackChunk::Factory(buffer, sizeof(buffer)));

				sack->SetCumulativeTsnAck(chunk.GetCumulativeTsnAck());
				// A SHUTDOWN carries no window, yet a SACK's window still includes the bytes in
				// flight (RFC 9260 section 6.2.1). Adding them keeps the known value: with a
				// window of 5000 and 1000 unacknowledged bytes, 6000 is passed and 5000 remains
				// after those 1000 are taken off.
				sack->SetAdvertisedReceiverWindowCredit(static_cast<uint32_t>(
				  retransmissionQueue.GetRwnd() +
				  retransmissionQueue.GetOutstandingData().GetUnackedPayloadBytes()));
				retransmissionQueue.HandleReceivedSackChunk(this->shared->GetTimeMs(), *sack);
			}

			switch (this->internalState)
			{
			case InternalState::SHUTDOWN_SENT:
			{
				// Both sides shut down at once. SHUTDOWN_SENT is entered only with nothing
				// outstanding, so the answer need not wait.
				SendShutdownAck();
				SetState(InternalState::SHUTDOWN_ACK_SENT, "SHUTDOWN received");

				break;
			}

			case InternalState::SHUTDOWN_ACK_SENT:
			{
				// The peer repeated its SHUTDOWN, so our SHUTDOWN-ACK was probably lost; it is
				// sent again and the timer starts over.
				SendShutdownAck();

				break;
			}

			case InternalState::ESTABLISHED:
			case InternalState::SHUTDOWN_PENDING:
			{
				// The state is set first, because the call below chooses between SHUTDOWN and
				// SHUTDOWN-ACK by it. With data in flight it does nothing, and a later SACK brings
				// the answer.
				SetState(InternalState::SHUTDOWN_RECEIVED, "SHUTDOWN received");
				MaySendShutdownOrShutdownAck();

				break;
			}

			default:
				break;
			}
		}

		void Association::HandleReceivedShutdownAckChunk(const Packet& packet)
		{
			if (
			  this->internalState == InternalState::SHUTDOWN_SENT ||
			  this->internalState == InternalState::SHUTDOWN_ACK_SENT)
			{
				// Built from the TCB and sent before InternalClose destroys it. It is not
				// repeated: if it is lost, the peer's next SHUTDOWN-ACK is answered by the branch
				// below.
				auto reply = this->tcb->CreatePacket();

				reply->BuildChunkInPlace<ShutdownCompleteChunk>()->Consolidate();
				this->packetSender.SendPacket(reply.get(), true);

				InternalClose(Types::ErrorKind::SUCCESS, "");

				return;
			}

			// No shutdown of ours is waiting for this. The packet's own tag is returned with T
			// set, which tells the peer that the tag is its own and not one of ours.
			auto reply     = CreatePacket(packet.GetVerificationTag());
			auto* complete = reply->BuildChunkInPlace<ShutdownCompleteChunk>();

			complete->SetT(true);
			complete->Consolidate();

			this->packetSender.SendPacket(reply.get(), true);
		}

		void Association::HandleReceivedCookieAckChunk()
		{
			// Repeated COOKIE-ACKs are normal when a COOKIE-ECHO was sent twice; only the first
			// one counts.
			if (this->internalState != InternalState::COOKIE_ECHOED)
			{
				return;
			}

			AssertHasTcb();

			// Timer, cookie and state change together, as ESTABLISHED allows no T1 timer. Data
			// queued during the handshake can then leave.
			this->t1CookieTimer->Stop();
			this->tcb->ClearRemoteStateCookie();
			SetState(InternalState::ESTABLISHED, "COOKIE-ACK received");
			this->tcb->SendBufferedPackets(this->shared->GetTimeMs(), false);
			this->deferrer.OnAssociationConnected();
		}

		void Association::HandleReceivedShutdownCompleteChunk()
		{
			// In any other state the chunk ends nothing and is ignored.
			if (this->internalState == InternalState::SHUTDOWN_ACK_SENT)
			{
				InternalClose(Types::ErrorKind::SUCCESS, "");
			}
		}

		void Association::HandleReceivedAnyDataChunk(const AnyDataChunk& chunk)
		{
			if (!RequireTcb())
			{
				return;
			}

			const uint32_t tsn = chunk.GetTsn();

			if (!chunk.HasUserDataPayload())
			{
				auto packet = this->tcb->CreatePacket();
				auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();
				auto* cause = abort->BuildErrorCauseInPlace<NoUserDataErrorCause>();

				cause->SetTsn(tsn);
				cause->Consolidate();
				abort->Consolidate();

				this->packetSender.SendPacket(packet.get(), true);
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PROTOCOL_VIOLATION, "received DATA or I-DATA chunk with no user data");

				return;
			}

			auto& dataTracker     = this->tcb->GetDataTracker();
			auto& reassemblyQueue = this->tcb->GetReassemblyQueue();

			// Asks with the payload length of this chunk, so the limit is tested before anything
			// is stored or the TSN is recorded.
			if (!reassemblyQueue.IsFull(chunk.GetUserDataPayloadLength()))
			{
				// Close to the limit, only a chunk that moves the cumulative TSN forward is
				// stored, since it can complete messages and free memory. Others are refused
				// unrecorded, so the peer sends them again, and an early SACK tells it what is
				// missing.
				if (reassemblyQueue.IsAboveWatermark() && !dataTracker.WillIncreaseCumAckTsn(tsn))
				{
					QV_WARN_TAG(sctp, "rejecting received data because reassembly queue is above watermark");

					dataTracker.RequestImmediateSack();
				}
				else if (!dataTracker.IsTsnValid(tsn))
				{
					QV_WARN_TAG(sctp, "rejecting received data because of failing TSN validity");
				}
				else if (dataTracker.Observe(tsn, chunk.GetI()))
				{
					if (!reassemblyQueue.AddData(tsn, ReassemblyQueue::MakeUserData(chunk)))
					{
						QV_WARN_TAG(sctp, "received data rejected because reassembly queue is full");
					}

					// Delivered after each chunk, so that a packet with many chunks does not pile
					// up complete messages in the queue.
					MayDeliverMessages();
				}

				return;
			}

			// Complete messages are waiting, and taking them out will make room, so only this
			// chunk is lost. Its TSN was not recorded, so the peer repeats it.
			if (reassemblyQueue.HasMessages())
			{
				QV_WARN_TAG(sctp, "received data rejected because reassembly queue is full");

				return;
			}

			// Full of fragments and with nothing to deliver, the queue cannot drain by itself. The
			// TCB is gone afterwards, so both references above are dead.
			AbortReassemblyQueueExhausted();
		}

		void Association::HandleReceivedAnyForwardTsnChunk(const AnyForwardTsnChunk& chunk)
		{
			if (!RequireTcb())
			{
				return;
			}

			if (!this->tcb->GetNegotiatedCapabilities().partialReliability)
			{
				auto packet = this->tcb->CreatePacket();
				auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();
				auto* cause = abort->BuildErrorCauseInPlace<ProtocolViolationErrorCause>();

				cause->SetAdditionalInformation(
				  "FORWARD-TSN or I_FORWARD-TSN chunk received but partial reliability is not negotiated");
				cause->Consolidate();
				abort->Consolidate();

				this->packetSender.SendPacket(packet.get(), true);
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PROTOCOL_VIOLATION,
				  "received FORWARD-TSN or I-FORWARD-TSN chunk but partial reliability is not negotiated");

				return;
			}

			// The tracker goes first: only when it accepts the new cumulative TSN does the
			// reassembly queue drop the fragments that the peer has given up.
			if (this->tcb->GetDataTracker().HandleForwardTsn(chunk.GetNewCumulativeTsn()))
			{
				const auto skippedStreams = chunk.GetSkippedStreams();

				if (!this->tcb->GetReassemblyQueue().HandleForwardTsn(
				      chunk.GetNewCumulativeTsn(), skippedStreams))
				{
					AbortReassemblyQueueExhausted();

					// Must return here, because MayDeliverMessages would use the TCB that was just
					// destroyed.
					return;
				}
			}

			// Skipping abandoned messages can release later ones that waited behind them in an
			// ordered stream.
			MayDeliverMessages();
		}

		void Association::AbortReassemblyQueueExhausted()
		{
			auto packet = this->tcb->CreatePacket();
			auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();

			abort->BuildErrorCauseInPlace<OutOfResourceErrorCause>()->Consolidate();
			abort->Consolidate();

			this->packetSender.SendPacket(packet.get(), true);
			// Comes after the send, as the ABORT is built from the TCB. Callers must not touch the
			// TCB once this method returns.
			InternalClose(Types::ErrorKind::RESOURCE_EXHAUSTION, "reassembly queue is exhausted");
		}

		void Association::MayDeliverMessages()
		{
			// Precondition: the TCB exists. Runs until the queue has no complete message left, so
			// calling it with nothing to deliver costs one look.
			while (auto message = this->tcb->GetReassemblyQueue().PopMessage())
			{
				// Messages dropped for their size are counted as received too.
				++this->rxMessagesCount;

				if (message->GetPayloadLength() > this->options.maxReceiveMessageSize)
				{
					QV_WARN_TAG(
					  sctp,
					  "dropping too large received message [messageByteLength:%zu, "
					  "maxReceiveMessageSize:%zu]",
					  message->GetPayloadLength(),
					  this->options.maxReceiveMessageSize);

					// The messages behind it are delivered all the same.
					continue;
				}

				this->deferrer.OnAssociationMessageReceived(std::move(message.value()));
			}
		}
	} // namespace SCTP
} // namespace RTC
