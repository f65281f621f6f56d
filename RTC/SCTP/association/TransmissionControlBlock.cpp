// Builds and sends the packets of an association, and turns timer expirations and round-trip
// samples into retransmissions, SACKs and new timeouts. CreatePacket() lays a packet over a buffer
// shared by the whole thread, chunks are added in place, and the packet goes to the packet sender
// before the next one is started. SendBufferedPackets() does the main work: control chunks go only
// into the first packet of a burst, and data fills the room left. The timers, the data tracker and
// the retransmission queue are tied together at construction and depend on the declaration order
// of the members. A failed error-counter increment ends this object, so code after it must return
// at once.
#define QV_CLASS "RTC::SCTP::TransmissionControlBlock"

#include "RTC/SCTP/association/TransmissionControlBlock.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "core/Logger.hpp"
#include "core/QuorvenalError.hpp"
#include <algorithm>
#include <string>

namespace
{
	// One buffer serves all blocks on a thread, so two packets from CreatePacket() must not be in
	// use at the same time: the second is written over the first.
	thread_local uint8_t PacketBuffer[RTC::SCTP::TransmissionControlBlock::PacketBufferLength];
} // namespace

namespace RTC
{
	namespace SCTP
	{
		// Without maxRestarts the timer has no restart limit, as for T3-rtx; the delayed-ack timer
		// passes 0 instead. The caller owns the returned timer, while the listener is only pointed
		// to and has to outlive it.
		std::unique_ptr<BackoffTimerHandleInterface> TransmissionControlBlock::CreateTimer(
		  SharedInterface* shared,
		  BackoffTimerHandleInterface::Listener* listener,
		  const char* label,
		  uint64_t baseTimeoutMs,
		  std::optional<uint64_t> maxBackoffTimeoutMs,
		  std::optional<uint64_t> maxRestarts)
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

			timerOptions.listener            = listener;
			timerOptions.label               = label;
			timerOptions.baseTimeoutMs       = baseTimeoutMs;
			timerOptions.backoffAlgorithm    = BackoffTimerHandleInterface::BackoffAlgorithm::EXPONENTIAL;
			timerOptions.maxBackoffTimeoutMs = maxBackoffTimeoutMs;
			timerOptions.maxRestarts         = maxRestarts;

			return std::unique_ptr<BackoffTimerHandleInterface>(shared->CreateBackoffTimer(timerOptions));
		}

		// The packet length is capped at the buffer size and rounded down to a multiple of 4, the
		// alignment of SCTP chunks: 1191 becomes 1188. Both timers must be declared before the
		// data tracker and the retransmission queue, which receive raw pointers to them;
		// destruction then runs in reverse, so the timers outlive their users. The stream reset
		// handler likewise needs the tracker and both queues to be constructed before it.
		TransmissionControlBlock::TransmissionControlBlock(
		  TransmissionControlBlockContextInterface::Listener* contextListener_,
		  AssociationListenerDeferrer& listener_,
		  const SctpOptions& options_,
		  SharedInterface* shared_,
		  SendQueueInterface& sendQueue,
		  PacketSender* packetSender_,
		  uint32_t localVerificationTag_,
		  uint32_t remoteVerificationTag_,
		  uint32_t localInitialTsn_,
		  uint32_t remoteInitialTsn_,
		  uint32_t remoteAdvertisedReceiverWindowCredit_,
		  uint64_t tieTag_,
		  const NegotiatedCapabilities& negotiatedCapabilities_,
		  size_t maxPacketLength_,
		  std::function<bool()> isConnectionEstablished_)
		    : contextListener(contextListener_), listener(listener_), options(options_),
		      shared(shared_), packetSender(packetSender_), localVerificationTag(localVerificationTag_),
		      remoteVerificationTag(remoteVerificationTag_), localInitialTsn(localInitialTsn_),
		      remoteInitialTsn(remoteInitialTsn_),
		      remoteAdvertisedReceiverWindowCredit(remoteAdvertisedReceiverWindowCredit_),
		      tieTag(tieTag_), negotiatedCapabilities(negotiatedCapabilities_),
		      maxPacketLength(std::min(maxPacketLength_, PacketBufferLength) & ~size_t{ 3u }),
		      isConnectionEstablished(std::move(isConnectionEstablished_)),
		      t3RtxTimer(CreateTimer(
		        shared_,
		        this,
		        "sctp-t3-rtx",
		        options_.initialRtoMs,
		        options_.timerMaxBackoffTimeoutMs,
		        std::nullopt)),
		      delayedAckTimer(CreateTimer(
		        shared_, this, "sctp-delayed-ack", options_.delayedAckMaxTimeoutMs, std::nullopt, 0u)),
		      rto(options_), txErrorCounter(options_),
		      dataTracker(this->delayedAckTimer.get(), remoteInitialTsn_),
		      reassemblyQueue(
		        options_.maxReceiverWindowSize, negotiatedCapabilities_.messageInterleaving),
		      retransmissionQueue(
		        this,
		        listener_,
		        localInitialTsn_,
		        remoteAdvertisedReceiverWindowCredit_,
		        sendQueue,
		        this->t3RtxTimer.get(),
		        options_,
		        negotiatedCapabilities_.partialReliability,
		        negotiatedCapabilities_.messageInterleaving),
		      streamResetHandler(
		        listener_,
		        shared_,
		        *this,
		        this->dataTracker,
		        this->reassemblyQueue,
		        this->retransmissionQueue),
		      heartbeatHandler(listener_, options_, shared_, *this)
		{
			// The send queue comes from outside and exists before the negotiation result is known
			// here, so it is switched to the same interleaving mode as the reassembly and
			// retransmission queues.
			sendQueue.EnableMessageInterleaving(negotiatedCapabilities_.messageInterleaving);
		}

		TransmissionControlBlock::~TransmissionControlBlock() = default;

		// A new sample moves both timers. The delayed ack gets half the RTO, limited by the
		// configured maximum, so that a SACK leaves well before a peer with a similar RTO would
		// retransmit. With a maximum of 200 ms, an RTO of 300 gives 150 and an RTO of 1000 gives
		// 200.
		void TransmissionControlBlock::ObserveRttMs(uint64_t rttMs)
		{
			this->rto.AddRttSampleMs(rttMs);

			const uint64_t rtoMs = this->rto.GetRtoMs();

			this->t3RtxTimer->SetBaseTimeoutMs(rtoMs);
			this->delayedAckTimer->SetBaseTimeoutMs(std::min(
			  this->options.delayedAckMaxTimeoutMs,
			  static_cast<uint64_t>(static_cast<double>(rtoMs) * 0.5)));
		}

		// Returns false once the error limit is passed. The caller must then touch no member and
		// return, as the T3-rtx handler does.
		bool TransmissionControlBlock::IncrementTxErrorCounter(std::string_view reason)
		{
			if (this->txErrorCounter.Increment(reason))
			{
				return true;
			}

			// Closes the association, which deletes this object.
			this->contextListener->OnTransmissionControlBlockTooManyTxErrors();

			return false;
		}

		std::unique_ptr<Packet> TransmissionControlBlock::CreatePacket() const
		{
			std::unique_ptr<Packet> packet(Packet::Factory(PacketBuffer, this->maxPacketLength));

			packet->SetSourcePort(this->options.sourcePort);
			packet->SetDestinationPort(this->options.destinationPort);
			// A receiver checks for its own tag, so outgoing packets carry the remote one.
			packet->SetVerificationTag(this->remoteVerificationTag);

			return packet;
		}

		bool TransmissionControlBlock::SendPacket(Packet& packet)
		{
			return this->packetSender->SendPacket(&packet, !this->negotiatedCapabilities.zeroChecksum);
		}

		// Does no size check: the chunks must have been requested for the room left in this
		// packet. The chunk kind follows the negotiated interleaving, since the two formats cannot
		// be mixed in one association.
		void TransmissionControlBlock::AddDataChunks(
		  Packet& packet,
		  const std::vector<RetransmissionQueue::ChunkToSend>& chunks,
		  bool immediateAck)
		{
			for (const auto& chunkToSend : chunks)
			{
				AnyDataChunk* chunk{ nullptr };

				if (this->negotiatedCapabilities.messageInterleaving)
				{
					chunk = packet.BuildChunkInPlace<IDataChunk>();
				}
				else
				{
					chunk = packet.BuildChunkInPlace<DataChunk>();
				}

				chunk->SetTsn(chunkToSend.tsn);
				chunk->SetUserData(*chunkToSend.data);
				chunk->SetI(immediateAck);
				chunk->Consolidate();
			}
		}

		// The burst ends at maxBurst packets, when the sender returns false, or after one packet
		// while a cookie is held. A packet that got no chunks is also handed to the sender, so its
		// return value decides whether the loop goes on.
		void TransmissionControlBlock::SendBufferedPackets(uint64_t nowMs, bool addCookieAckChunk)
		{
			for (size_t packetIndex{ 0u }; packetIndex < this->options.maxBurst; ++packetIndex)
			{
				auto packet = CreatePacket();

				if (packetIndex == 0u)
				{
					if (addCookieAckChunk)
					{
						packet->BuildChunkInPlace<CookieAckChunk>()->Consolidate();
					}

					if (this->remoteStateCookie.has_value())
					{
						// COOKIE-ECHO has to be the first chunk of its packet, so asking for a
						// COOKIE-ACK while a cookie is still held throws.
						if (packet->HasChunks())
						{
							QV_THROW_ERROR(
							  "packet must have no chunks [addCookieAckChunk:%s]",
							  addCookieAckChunk ? "true" : "no");
						}

						auto* cookieEcho = packet->BuildChunkInPlace<CookieEchoChunk>();

						cookieEcho->SetCookie(
						  this->remoteStateCookie->data(),
						  static_cast<uint16_t>(this->remoteStateCookie->size()));
						cookieEcho->Consolidate();
					}

					if (this->dataTracker.ShouldSendAck(true))
					{
						this->dataTracker.BuildSack(
						  *packet, this->reassemblyQueue.GetAdvertisedReceiverWindowCredit());
					}

					// Limits FORWARD-TSN to one per SRTT, or one per 200 ms if the SRTT is longer.
					// Sent at 5000 with an SRTT of 80, the next may go at 5080; with an SRTT of
					// 350, at 5200. The time starts at 0, so the first is not held back.
					if (
					  nowMs >= this->nextForwardTsnTimeMs &&
					  this->retransmissionQueue.ShouldSendForwardTsn(nowMs))
					{
						if (this->negotiatedCapabilities.messageInterleaving)
						{
							this->retransmissionQueue.BuildIForwardTsn(*packet);
						}
						else
						{
							this->retransmissionQueue.BuildForwardTsn(*packet);
						}

						this->nextForwardTsnTimeMs = nowMs + std::min<uint64_t>(this->rto.GetSrttMs(), 200u);
					}

					if (this->streamResetHandler.ShouldSendStreamResetRequest())
					{
						this->streamResetHandler.AddStreamResetRequest(*packet);
					}
				}

				// Asked only after the control chunks are written, so data gets what they left.
				// Rounding down to a multiple of 4 keeps room for chunk padding: 1002 free bytes
				// count as 1000.
				const auto& chunks = this->retransmissionQueue.GetChunksToSend(
				  nowMs, packet->GetAvailableLength() & ~size_t{ 3u });

				// Data already exercises the path, so the heartbeat interval starts again.
				if (!chunks.empty())
				{
					this->heartbeatHandler.RestartTimer();
				}

				AddDataChunks(
				  *packet,
				  chunks,
				  this->retransmissionQueue.GetCwnd() <
				    this->options.immediateSackUnderCwndMtus * this->options.mtu);

				// A packet with COOKIE-ECHO carries a checksum even when zero checksum was
				// negotiated, which is why this loop calls the packet sender directly instead of
				// SendPacket().
				const bool writeChecksum =
				  !this->negotiatedCapabilities.zeroChecksum || this->remoteStateCookie.has_value();

				if (!this->packetSender->SendPacket(packet.get(), writeChecksum))
				{
					break;
				}

				// COOKIE_ECHOED: one packet per call.
				if (this->remoteStateCookie.has_value())
				{
					break;
				}
			}
		}

		// Sends without asking whether a SACK is due; both callers check ShouldSendAck(false)
		// first.
		void TransmissionControlBlock::SendSack()
		{
			auto packet = CreatePacket();

			this->dataTracker.BuildSack(
			  *packet, this->reassemblyQueue.GetAdvertisedReceiverWindowCredit());

			SendPacket(*packet);
		}

		void TransmissionControlBlock::MaySendSack()
		{
			if (this->dataTracker.ShouldSendAck(false))
			{
				SendSack();
			}
		}

		void TransmissionControlBlock::MaySendFastRetransmit()
		{
			if (!this->retransmissionQueue.HasDataToBeFastRetransmitted())
			{
				return;
			}

			auto packet        = CreatePacket();
			const auto& chunks = this->retransmissionQueue.GetChunksForFastRetransmit(
			  packet->GetAvailableLength() & ~size_t{ 3u });

			AddDataChunks(*packet, chunks, false);
			SendPacket(*packet);
		}

		// Timers are told apart by pointer. The base timeout is left alone because ObserveRttMs()
		// sets it on the timers themselves.
		void TransmissionControlBlock::OnBackoffTimer(
		  BackoffTimerHandleInterface* timer, uint64_t& /*baseTimeoutMs*/, bool& stop)
		{
			if (timer == this->t3RtxTimer.get())
			{
				OnT3RtxTimer(stop);
			}
			else if (timer == this->delayedAckTimer.get())
			{
				OnDelayedAckTimer();
			}
		}

		void TransmissionControlBlock::OnT3RtxTimer(bool& stop)
		{
			const auto maxRestarts = this->t3RtxTimer->GetMaxRestarts();

			QV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->t3RtxTimer->GetLabel().c_str(),
			  this->t3RtxTimer->GetExpirationCount(),
			  maxRestarts.has_value() ? std::to_string(maxRestarts.value()).c_str() : "Infinite");

			// The deferrer is referenced, not owned, so this scope can still end properly after
			// the error counter has caused this object to be deleted.
			auto scope = this->listener.SetReady();

			// The T1-cookie timer drives the COOKIE-ECHO.
			if (this->remoteStateCookie.has_value())
			{
				return;
			}

			if (!IncrementTxErrorCounter("t3-rtx expired"))
			{
				// This object is gone; the timer must not restart.
				stop = true;

				return;
			}

			// The queue must process the expiry first, so that the burst is chosen from its
			// updated state.
			this->retransmissionQueue.HandleT3RtxTimerExpiry();
			SendBufferedPackets(this->shared->GetTimeMs(), false);
		}

		void TransmissionControlBlock::OnDelayedAckTimer()
		{
			auto scope = this->listener.SetReady();

			// The tracker has to learn of the expiry before it is asked, as its answer decides
			// whether the SACK goes out now.
			this->dataTracker.OnDelayedAckTimerExpired();

			if (this->dataTracker.ShouldSendAck(false))
			{
				SendSack();
			}
		}

		void TransmissionControlBlock::Dump(int indentation) const
		{
			const int in = indentation * 2;

			QV_DUMP("%*s<SCTP::TransmissionControlBlock>", in, "");
			QV_DUMP("%*s  local verification tag: %u", in, "", this->localVerificationTag);
			QV_DUMP("%*s  remote verification tag: %u", in, "", this->remoteVerificationTag);
			QV_DUMP("%*s  local initial tsn: %u", in, "", this->localInitialTsn);
			QV_DUMP("%*s  remote initial tsn: %u", in, "", this->remoteInitialTsn);
			// This is the credit given at construction; it is not updated as SACKs arrive.
			QV_DUMP(
			  "%*s  remote advertised receiver window credit: %u",
			  in,
			  "",
			  this->remoteAdvertisedReceiverWindowCredit);
			QV_DUMP("%*s  tie-tag: %llu", in, "", static_cast<unsigned long long>(this->tieTag));
			this->negotiatedCapabilities.Dump(indentation + 1);
			this->rto.Dump(indentation + 1);
			this->txErrorCounter.Dump(indentation + 1);
			QV_DUMP("%*s</SCTP::TransmissionControlBlock>", in, "");
		}
	} // namespace SCTP
} // namespace RTC
