#ifndef QUORVENAL_RTC_SCTP_TRANSMISSION_CONTROL_BLOCK_HPP
#define QUORVENAL_RTC_SCTP_TRANSMISSION_CONTROL_BLOCK_HPP

#include "RTC/SCTP/association/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/association/HeartbeatHandler.hpp"
#include "RTC/SCTP/association/PacketSender.hpp"
#include "RTC/SCTP/association/StreamResetHandler.hpp"
#include "RTC/SCTP/association/TransmissionControlBlockContextInterface.hpp"
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "RTC/SCTP/rx/DataTracker.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "RTC/SCTP/tx/RetransmissionErrorCounter.hpp"
#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "RTC/SCTP/tx/RetransmissionTimeout.hpp"
#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/BackoffTimerHandleInterface.hpp"
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Everything of an association that exists once both verification tags are known: the
		// tags and initial TSNs, the negotiated capabilities, the T3-rtx and delayed-ack timers,
		// the RTO and the error counter, the receive side (data tracker and reassembly queue), the
		// send side (retransmission queue over the association's send queue), the stream reset
		// handler and the heartbeat handler. It builds and sends the data-path packets;
		// SendBufferedPackets() is where chunks of several kinds are gathered into packets.
		class TransmissionControlBlock : public TransmissionControlBlockContextInterface,
		                                 public RetransmissionQueue::Listener,
		                                 public BackoffTimerHandleInterface::Listener
		{
		 public:
			// The per-thread buffer every transmission control block builds its packets in.
			static constexpr size_t PacketBufferLength{ 65536u };

		 public:
			TransmissionControlBlock(
			  TransmissionControlBlockContextInterface::Listener* contextListener,
			  AssociationListenerDeferrer& listener,
			  const SctpOptions& options,
			  SharedInterface* shared,
			  SendQueueInterface& sendQueue,
			  PacketSender* packetSender,
			  uint32_t localVerificationTag,
			  uint32_t remoteVerificationTag,
			  uint32_t localInitialTsn,
			  uint32_t remoteInitialTsn,
			  uint32_t remoteAdvertisedReceiverWindowCredit,
			  uint64_t tieTag,
			  const NegotiatedCapabilities& negotiatedCapabilities,
			  size_t maxPacketLength,
			  std::function<bool()> isConnectionEstablished);
			~TransmissionControlBlock() override;

			TransmissionControlBlock(const TransmissionControlBlock&)            = delete;
			TransmissionControlBlock& operator=(const TransmissionControlBlock&) = delete;

		 public:
			// An exponential back-off timer of the association's kind.
			static std::unique_ptr<BackoffTimerHandleInterface> CreateTimer(
			  SharedInterface* shared,
			  BackoffTimerHandleInterface::Listener* listener,
			  const char* label,
			  uint64_t baseTimeoutMs,
			  std::optional<uint64_t> maxBackoffTimeoutMs,
			  std::optional<uint64_t> maxRestarts);

		 public:
			// Sends at most maxBurst packets: control chunks in the first (COOKIE-ACK or
			// COOKIE-ECHO, SACK, FORWARD-TSN), then retransmissions and new data.
			void SendBufferedPackets(uint64_t nowMs, bool addCookieAckChunk);
			// After each received packet.
			void MaySendSack();
			// After an accepted SACK.
			void MaySendFastRetransmit();
			void SetRemoteStateCookie(std::vector<uint8_t>&& cookie)
			{
				this->remoteStateCookie = std::move(cookie);
			}
			void ClearRemoteStateCookie()
			{
				this->remoteStateCookie.reset();
			}
			bool HasRemoteStateCookie() const
			{
				return this->remoteStateCookie.has_value();
			}
			void Dump(int indentation = 0) const;

			uint32_t GetLocalVerificationTag() const
			{
				return this->localVerificationTag;
			}
			uint32_t GetRemoteVerificationTag() const
			{
				return this->remoteVerificationTag;
			}
			uint32_t GetRemoteAdvertisedReceiverWindowCredit() const
			{
				return this->remoteAdvertisedReceiverWindowCredit;
			}
			uint64_t GetTieTag() const
			{
				return this->tieTag;
			}
			const NegotiatedCapabilities& GetNegotiatedCapabilities() const
			{
				return this->negotiatedCapabilities;
			}
			DataTracker& GetDataTracker()
			{
				return this->dataTracker;
			}
			ReassemblyQueue& GetReassemblyQueue()
			{
				return this->reassemblyQueue;
			}
			RetransmissionQueue& GetRetransmissionQueue()
			{
				return this->retransmissionQueue;
			}
			StreamResetHandler& GetStreamResetHandler()
			{
				return this->streamResetHandler;
			}
			HeartbeatHandler& GetHeartbeatHandler()
			{
				return this->heartbeatHandler;
			}
			const RetransmissionTimeout& GetRetransmissionTimeout() const
			{
				return this->rto;
			}
			const RetransmissionErrorCounter& GetRetransmissionErrorCounter() const
			{
				return this->txErrorCounter;
			}
			const BackoffTimerHandleInterface& GetT3RtxTimer() const
			{
				return *this->t3RtxTimer;
			}
			const BackoffTimerHandleInterface& GetDelayedAckTimer() const
			{
				return *this->delayedAckTimer;
			}

			/* Pure virtual methods inherited from TransmissionControlBlockContextInterface. */
		 public:
			bool IsConnectionEstablished() const override
			{
				return this->isConnectionEstablished();
			}
			uint32_t GetLocalInitialTsn() const override
			{
				return this->localInitialTsn;
			}
			uint32_t GetRemoteInitialTsn() const override
			{
				return this->remoteInitialTsn;
			}
			void ObserveRttMs(uint64_t rttMs) override;
			uint64_t GetCurrentRtoMs() const override
			{
				return this->rto.GetRtoMs();
			}
			bool IncrementTxErrorCounter(std::string_view reason) override;
			void ClearTxErrorCounter() override
			{
				this->txErrorCounter.Clear();
			}
			bool HasTooManyTxErrors() const override
			{
				return this->txErrorCounter.IsExhausted();
			}
			std::unique_ptr<Packet> CreatePacket() const override;
			bool SendPacket(Packet& packet) override;

			/* Pure virtual methods inherited from RetransmissionQueue::Listener. */
		 public:
			void OnRetransmissionQueueNewRttMs(uint64_t rttMs) override
			{
				ObserveRttMs(rttMs);
			}
			void OnRetransmissionQueueClearRetransmissionCounter() override
			{
				ClearTxErrorCounter();
			}

			/* Pure virtual methods inherited from BackoffTimerHandleInterface::Listener. */
		 public:
			void OnBackoffTimer(
			  BackoffTimerHandleInterface* timer, uint64_t& baseTimeoutMs, bool& stop) override;

		 private:
			void OnT3RtxTimer(bool& stop);
			void OnDelayedAckTimer();
			void AddDataChunks(
			  Packet& packet,
			  const std::vector<RetransmissionQueue::ChunkToSend>& chunks,
			  bool immediateAck);
			void SendSack();

		 private:
			TransmissionControlBlockContextInterface::Listener* contextListener;
			AssociationListenerDeferrer& listener;
			SctpOptions options;
			SharedInterface* shared;
			PacketSender* packetSender;
			uint32_t localVerificationTag;
			uint32_t remoteVerificationTag;
			uint32_t localInitialTsn;
			uint32_t remoteInitialTsn;
			uint32_t remoteAdvertisedReceiverWindowCredit;
			uint64_t tieTag;
			NegotiatedCapabilities negotiatedCapabilities;
			size_t maxPacketLength;
			std::function<bool()> isConnectionEstablished;
			std::unique_ptr<BackoffTimerHandleInterface> t3RtxTimer;
			std::unique_ptr<BackoffTimerHandleInterface> delayedAckTimer;
			RetransmissionTimeout rto;
			RetransmissionErrorCounter txErrorCounter;
			DataTracker dataTracker;
			ReassemblyQueue reassemblyQueue;
			RetransmissionQueue retransmissionQueue;
			StreamResetHandler streamResetHandler;
			HeartbeatHandler heartbeatHandler;
			uint64_t nextForwardTsnTimeMs{ 0u };
			std::optional<std::vector<uint8_t>> remoteStateCookie;
		};
	} // namespace SCTP
} // namespace RTC

#endif
