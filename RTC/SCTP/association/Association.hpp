/*
 * Declares the object that joins a transport to SCTP. Received bytes enter through ReceiveSctpData
 * and are split among the HandleReceived methods, outgoing messages wait in sendQueue, and timer
 * expiries, sent packets and transmission failures come back through the listener interfaces the
 * class implements. These paths share internalState and tcb, so a handler must allow for tcb being
 * null. Events for the application go through deferrer, which holds most of them back until a
 * scope ends.
 */
#ifndef QUORVENAL_RTC_SCTP_ASSOCIATION_HPP
#define QUORVENAL_RTC_SCTP_ASSOCIATION_HPP

#include "RTC/SCTP/association/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/association/PacketSender.hpp"
#include "RTC/SCTP/association/StateCookie.hpp"
#include "RTC/SCTP/association/TransmissionControlBlock.hpp"
#include "RTC/SCTP/association/TransmissionControlBlockContextInterface.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/public/AssociationInterface.hpp"
#include "RTC/SCTP/public/AssociationListenerInterface.hpp"
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/BackoffTimerHandleInterface.hpp"
#include <array>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// The handlers below take chunks by const reference, so incomplete types are enough here.
		// Source that calls a chunk's members needs that chunk's own header.
		class AbortAssociationChunk;
		class AnyDataChunk;
		class AnyForwardTsnChunk;
		class CookieEchoChunk;
		class InitAckChunk;
		class InitChunk;
		class OperationErrorChunk;
		class ShutdownChunk;
		class UnknownChunk;

		// The SCTP endpoint of one transport: the association state machine with its four-way
		// handshake (state cookie), the three association timers, shutdown and abort, and the
		// receive and send paths. The transmission control block exists from the moment both
		// verification tags are fixed.
		class Association : public AssociationInterface,
		                    public PacketSender::Listener,
		                    public BackoffTimerHandleInterface::Listener,
		                    public TransmissionControlBlockContextInterface::Listener
		{
		 public:
			enum class InternalState : uint8_t
			{
				// The initial value of internalState, kept apart from CLOSED so that an
				// association that has not started can be told from one that has closed.
				NEW               = 0,
				CLOSED            = 1,
				COOKIE_WAIT       = 2,
				COOKIE_ECHOED     = 3,
				ESTABLISHED       = 4,
				// In SCTP this state lasts while sent data is still unacknowledged; the SHUTDOWN
				// chunk goes out after that.
				SHUTDOWN_PENDING  = 5,
				SHUTDOWN_SENT     = 6,
				SHUTDOWN_RECEIVED = 7,
				SHUTDOWN_ACK_SENT = 8
			};

			// The result is a view that owns nothing, so it must point at storage that outlives
			// the call, such as a string literal.
			static std::string_view InternalStateToString(InternalState state);

			// The per-thread buffer the association builds its own packets in.
			static constexpr size_t PacketBufferLength{ 65536u };
			static constexpr size_t StateCookieKeyLength{ 32u };
			// Authenticated cookies older than this are stale.
			static constexpr uint64_t StateCookieLifetimeMs{ 60000u };
			// HEARTBEAT-ACK and ERROR replies to one received packet, each.
			static constexpr size_t MaxRepliesPerPacket{ 1u };

		 public:
			// The listener is held by address in the deferrer and shared is kept as a raw pointer,
			// so both must outlive the association. The options are held by value, so later
			// changes to the caller's object have no effect here.
			Association(
			  const SctpOptions& options,
			  AssociationListenerInterface& listener,
			  SharedInterface* shared,
			  bool isDataChannel,
			  bool connectOnReceive);
			~Association() override;

			// Deleting the copy operations also suppresses the implicit moves. The object
			// therefore keeps one address for life, which it needs because it acts as a listener
			// for its own parts.
			Association(const Association&)            = delete;
			Association& operator=(const Association&) = delete;

			/* Pure virtual methods inherited from AssociationInterface. */
		 public:
			void Dump(int indentation = 0) const override;
			flatbuffers::Offset<FBS::SctpParameters::SctpParameters>
			FillBuffer(flatbuffers::FlatBufferBuilder& builder) const override;
			Types::AssociationState GetAssociationState() const override;
			void MayConnect() override;
			void Connect() override;
			void Shutdown() override;
			void Close() override;
			// The optional can be empty, so callers must test it before reading the metrics.
			std::optional<AssociationMetrics> MakeMetrics() const override;
			uint16_t GetStreamPriority(uint16_t streamId) const override;
			void SetStreamPriority(uint16_t streamId, uint16_t priority) override;
			// Changes just the association's own copy of the options. The value is stored
			// unchecked, zero included, and messages already in sendQueue are not touched by this
			// call.
			void SetMaxSendMessageSize(size_t size) override
			{
				this->options.maxSendMessageSize = size;
			}
			// Asks the send queue directly. The queue is a plain member and not part of the TCB,
			// so the amount can be read in every state, even before a handshake.
			size_t GetTotalBufferedAmount() const override
			{
				return this->sendQueue.GetTotalBufferedAmount();
			}
			size_t GetStreamBufferedAmount(uint16_t streamId) const override
			{
				return this->sendQueue.GetStreamBufferedAmount(streamId);
			}
			size_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const override
			{
				return this->sendQueue.GetStreamBufferedAmountLowThreshold(streamId);
			}
			void SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes) override;
			Types::ResetStreamsStatus ResetStreams(std::span<const uint16_t> outboundStreamIds) override;
			Types::SendMessageStatus
			SendMessage(RTC::SCTP::Message message, const SendMessageOptions& options) override;
			// The span holds non-const messages, so their contents can be moved out. Callers
			// should not rely on the elements after the call.
			std::vector<Types::SendMessageStatus> SendMessages(
			  std::span<RTC::SCTP::Message> messages, const SendMessageOptions& options) override;
			void ReceiveSctpData(const uint8_t* data, size_t len) override;
			uint16_t GetNegotiatedMaxOutboundStreams() const override;
			uint16_t GetNegotiatedMaxInboundStreams() const override;
			bool IsDataChannel() const override
			{
				return this->isDataChannel;
			}

		 public:
			InternalState GetInternalState() const
			{
				return this->internalState;
			}
			// Null while there is no TCB. The association keeps ownership, so the pointer must not
			// be deleted or kept beyond the life of the TCB.
			const TransmissionControlBlock* GetTransmissionControlBlock() const
			{
				return this->tcb.get();
			}

			/* Pure virtual methods inherited from PacketSender::Listener. */
		 public:
			void OnPacketSenderPacketSent(
			  PacketSender* packetSender, const Packet* packet, bool sent) override;

			/* Pure virtual methods inherited from BackoffTimerHandleInterface::Listener. */
		 public:
			// One callback serves all three timers, and the timer argument tells which one
			// expired. The two references let the handler change the base timeout or stop the
			// timer; of the per-timer handlers, just the T2-shutdown one is given the timeout.
			void OnBackoffTimer(
			  BackoffTimerHandleInterface* timer, uint64_t& baseTimeoutMs, bool& stop) override;

			/* Pure virtual methods inherited from TransmissionControlBlockContextInterface::Listener. */
		 public:
			void OnTransmissionControlBlockTooManyTxErrors() override;

		 private:
			// Lifecycle.
			void SetState(InternalState state, std::string_view message);
			void InternalClose(Types::ErrorKind kind, std::string_view message);
			// The first five arguments share one type, so a swapped pair compiles without a
			// warning. Tags come before TSNs, and local comes before remote in each pair.
			void CreateTransmissionControlBlock(
			  uint32_t localVerificationTag,
			  uint32_t remoteVerificationTag,
			  uint32_t localInitialTsn,
			  uint32_t remoteInitialTsn,
			  uint32_t remoteAdvertisedReceiverWindowCredit,
			  uint64_t tieTag,
			  const NegotiatedCapabilities& negotiatedCapabilities);
			// The tag is a parameter because it cannot always be read from the TCB: an INIT, for
			// example, goes out with tag 0 before any TCB exists.
			std::unique_ptr<Packet> CreatePacket(uint32_t verificationTag) const;
			void SendInit();
			void SendShutdown();
			// Sends SHUTDOWN-ACK and starts T2-shutdown afresh.
			void SendShutdownAck();
			void SendShutdownAckChunk();
			// SCTP holds both chunks back until outstanding data is acknowledged. SHUTDOWN then
			// follows from SHUTDOWN_PENDING, and SHUTDOWN-ACK from SHUTDOWN_RECEIVED.
			void MaySendShutdownOrShutdownAck();
			// An ABORT with one User-Initiated Abort cause, to the peer of the TCB.
			void SendUserInitiatedAbort(std::string_view reason);
			// An ABORT with one Protocol Violation cause, with the given tag and T bit.
			void
			SendProtocolViolationAbort(uint32_t verificationTag, bool t, std::string_view information);
			void OnT1InitTimer();
			void OnT1CookieTimer();
			void OnT2ShutdownTimer(uint64_t& baseTimeoutMs);
			void LogTimerExpiry(const BackoffTimerHandleInterface* timer) const;
			void AssertState(std::initializer_list<InternalState> states) const;
			void AssertHasTcb() const;
			void AssertIsConsistent() const;

			// Receive path.
			bool ValidateReceivedPacket(const Packet& packet);
			// The whole packet is passed along because the COOKIE-ECHO and SHUTDOWN-ACK handlers
			// take it. Both chunks can arrive when no TCB exists to supply the verification tags.
			bool HandleReceivedChunk(const Packet& packet, const Chunk& chunk);
			bool RequireTcb();
			void HandleReceivedAnyDataChunk(const AnyDataChunk& chunk);
			void HandleReceivedInitChunk(const InitChunk& chunk);
			void HandleReceivedInitAckChunk(const InitAckChunk& chunk);
			bool HandleReceivedCookieEchoChunk(const Packet& packet, const CookieEchoChunk& chunk);
			bool VerifyReceivedStateCookie(const StateCookie& cookie);
			void HandleReceivedAbortAssociationChunk(const AbortAssociationChunk& chunk);
			void HandleReceivedOperationErrorChunk(const OperationErrorChunk& chunk);
			void HandleReceivedShutdownChunk(const ShutdownChunk& chunk);
			void HandleReceivedShutdownAckChunk(const Packet& packet);
			void HandleReceivedCookieAckChunk();
			void HandleReceivedShutdownCompleteChunk();
			void HandleReceivedAnyForwardTsnChunk(const AnyForwardTsnChunk& chunk);
			bool HandleReceivedUnknownChunk(const Chunk& chunk);
			// ABORT with an Out of Resource cause, then closes.
			void AbortReassemblyQueueExhausted();
			void MayDeliverMessages();
			void MaySendResetStreams();
			Types::SendMessageStatus InternalSendMessageCheck(
			  const RTC::SCTP::Message& message, const SendMessageOptions& options);

		 private:
			SctpOptions options;
			// Members are built in declaration order and destroyed in reverse. The deferrer,
			// packet sender and send queue precede the TCB and the timers, so they are still alive
			// while those are torn down; keep this order.
			AssociationListenerDeferrer deferrer;
			SharedInterface* shared;
			InternalState internalState{ InternalState::NEW };
			PacketSender packetSender;
			RoundRobinSendQueue sendQueue;
			// Kept outside the TCB because our INIT needs the tag and the initial TSN before the
			// peer's values are known. Zero is not a valid initiate tag in SCTP, so it can stand
			// for no tag chosen yet.
			uint32_t localVerificationTag{ 0u };
			uint32_t localInitialTsn{ 0u };
			std::unique_ptr<TransmissionControlBlock> tcb;
			uint64_t txPacketsCount{ 0u };
			uint64_t txMessagesCount{ 0u };
			uint64_t rxPacketsCount{ 0u };
			uint64_t rxMessagesCount{ 0u };
			Types::SctpImplementation peerImplementation{ Types::SctpImplementation::UNKNOWN };
			NegotiatedCapabilities negotiatedCapabilities;
			std::unique_ptr<BackoffTimerHandleInterface> t1InitTimer;
			std::unique_ptr<BackoffTimerHandleInterface> t1CookieTimer;
			std::unique_ptr<BackoffTimerHandleInterface> t2ShutdownTimer;
			// Initialized after packetSender, sendQueue and the timers, so the initializers of
			// those members must not read it.
			size_t maxPacketLength;
			bool isDataChannel;
			bool connectOnReceive;
			std::array<uint8_t, StateCookieKeyLength> stateCookieKey{};
			// Separate counters apply MaxRepliesPerPacket to each kind of reply. With a limit of
			// 1, a packet holding three HEARTBEATs and one unknown chunk can draw at most one
			// HEARTBEAT-ACK and one ERROR. The limit is per packet, so both must start from zero
			// for each packet.
			size_t heartbeatRepliesInPacket{ 0u };
			size_t errorRepliesInPacket{ 0u };
		};
	} // namespace SCTP
} // namespace RTC

#endif
