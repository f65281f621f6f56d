// Runs two timers that probe the peer and turn the answers into RTT samples or transmission
// errors. When the interval timer expires on an established association, the timeout timer is
// started and a HEARTBEAT with the current time is sent. A HEARTBEAT-ACK stops the timeout timer
// and, if well formed, clears the error counter; an expiry of the timeout timer raises it. Both
// timer callbacks open a deferrer scope first, so that most listener events wait until the
// callback has finished.
#define QV_CLASS "RTC::SCTP::HeartbeatHandler"

#include "RTC/SCTP/association/HeartbeatHandler.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "core/Logger.hpp"
#include "core/Utils/Byte.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		HeartbeatHandler::HeartbeatHandler(
		  AssociationListenerDeferrer& listener_,
		  const SctpOptions& options,
		  SharedInterface* shared_,
		  TransmissionControlBlockContextInterface& context_)
		    : listener(listener_), shared(shared_), context(context_),
		      intervalMs(options.heartbeatIntervalMs),
		      intervalIncludesRtt(options.heartbeatIntervalIncludeRtt)
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions intervalOptions;

			intervalOptions.listener            = this;
			intervalOptions.label               = "sctp-heartbeat-interval";
			// A starting value: RestartTimer() replaces it before the timer is first started.
			intervalOptions.baseTimeoutMs       = options.initialRtoMs;
			intervalOptions.backoffAlgorithm    = BackoffTimerHandleInterface::BackoffAlgorithm::FIXED;
			intervalOptions.maxBackoffTimeoutMs = options.timerMaxBackoffTimeoutMs;

			this->intervalTimer.reset(this->shared->CreateBackoffTimer(intervalOptions));

			BackoffTimerHandleInterface::BackoffTimerHandleOptions timeoutOptions;

			timeoutOptions.listener         = this;
			timeoutOptions.label            = "sctp-heartbeat-timeout";
			timeoutOptions.baseTimeoutMs    = options.initialRtoMs;
			timeoutOptions.backoffAlgorithm = BackoffTimerHandleInterface::BackoffAlgorithm::EXPONENTIAL;
			// No restarts: the timer fires once for each Start(), which is what the assertion in
			// OnTimeoutTimer() checks.
			timeoutOptions.maxRestarts      = 0u;

			this->timeoutTimer.reset(this->shared->CreateBackoffTimer(timeoutOptions));

			RestartTimer();
		}

		// With an interval of 30000 ms and a current RTO of 500 ms, the result is 30500 when the
		// RTO is included and 30000 when it is not.
		uint64_t HeartbeatHandler::GetIntervalMs() const
		{
			return this->intervalMs + (this->intervalIncludesRtt ? this->context.GetCurrentRtoMs() : 0u);
		}

		void HeartbeatHandler::RestartTimer()
		{
			// An interval of 0 turns heartbeats off: the interval timer is never started, so no
			// HEARTBEAT is sent.
			if (this->intervalMs == 0u)
			{
				return;
			}

			// Computed again at each restart, so a changed RTO takes effect from the next
			// interval.
			this->intervalTimer->SetBaseTimeoutMs(GetIntervalMs());
			this->intervalTimer->Start();
		}

		void HeartbeatHandler::OnBackoffTimer(
		  BackoffTimerHandleInterface* timer, uint64_t& /*baseTimeoutMs*/, bool& stop)
		{
			// Both timers report to this listener, so the pointer tells which one expired.
			if (timer == this->intervalTimer.get())
			{
				OnIntervalTimer();
			}
			else if (timer == this->timeoutTimer.get())
			{
				OnTimeoutTimer(stop);
			}
		}

		void HeartbeatHandler::OnIntervalTimer()
		{
			auto scope = this->listener.SetReady();

			// Nothing is sent and the timeout timer stays as it is; the scope still closes on this
			// return.
			if (!this->context.IsConnectionEstablished())
			{
				return;
			}

			// The peer has one current RTO to answer, read afresh for each heartbeat.
			this->timeoutTimer->SetBaseTimeoutMs(this->context.GetCurrentRtoMs());
			this->timeoutTimer->Start();

			auto packet = this->context.CreatePacket();
			auto* chunk = packet->BuildChunkInPlace<HeartbeatRequestChunk>();
			auto* info  = chunk->BuildParameterInPlace<HeartbeatInfoParameter>();
			uint8_t bytes[HeartbeatInfoLength];

			// Must match what HandleReceivedHeartbeatAckChunk() reads back: 8 bytes holding the
			// clock of this side, so the peer's clock plays no part in the RTT.
			Utils::Byte::Set8Bytes(bytes, 0, this->shared->GetTimeMs());
			info->SetInfo(bytes, sizeof(bytes));
			// The parameter is completed before the chunk that contains it.
			info->Consolidate();
			chunk->Consolidate();

			this->context.SendPacket(*packet);
		}

		void HeartbeatHandler::OnTimeoutTimer(bool& stop)
		{
			const auto maxRestarts = this->timeoutTimer->GetMaxRestarts();

			QV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->timeoutTimer->GetLabel().c_str(),
			  this->timeoutTimer->GetExpirationCount(),
			  maxRestarts.has_value() ? std::to_string(maxRestarts.value()).c_str() : "Infinite");

			auto scope = this->listener.SetReady();

			QV_ASSERT(!this->timeoutTimer->IsRunning(), "timeout timer shouldn't be running");

			// False: the association has closed and this handler is gone.
			if (!this->context.IncrementTxErrorCounter("hearbeat timeout"))
			{
				stop = true;
			}
		}

		void HeartbeatHandler::HandleReceivedHeartbeatRequestChunk(const HeartbeatRequestChunk& chunk)
		{
			auto packet = this->context.CreatePacket();

			// The HEARTBEAT-ACK is as long as the HEARTBEAT: one that cannot fit a packet is not
			// answered.
			if (chunk.GetLength() > packet->GetAvailableLength())
			{
				this->listener.OnAssociationError(
				  Types::ErrorKind::PROTOCOL_VIOLATION, "HEARTBEAT chunk too large to be answered");

				return;
			}

			auto* ack = packet->BuildChunkInPlace<HeartbeatAckChunk>();

			// The parameters are returned as received, without being interpreted, because the
			// sender of the HEARTBEAT is the one that reads them.
			for (auto it = chunk.GetParametersBegin(); it != chunk.GetParametersEnd(); ++it)
			{
				ack->AddParameter(*it);
			}

			ack->Consolidate();

			this->context.SendPacket(*packet);
		}

		void HeartbeatHandler::HandleReceivedHeartbeatAckChunk(const HeartbeatAckChunk& chunk)
		{
			this->timeoutTimer->Stop();

			const auto* info = chunk.GetFirstParameterOfType<HeartbeatInfoParameter>();

			if (!info)
			{
				this->listener.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED,
				  "ignoring HEARTBEAT-ACK chunk without Heartbeat Info parameter");

				return;
			}

			if (!info->HasInfo())
			{
				this->listener.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "ignoring Heartbeat Info parameter without info field");

				return;
			}

			// Checked before the read below, which takes exactly 8 bytes.
			if (info->GetInfoLength() != HeartbeatInfoLength)
			{
				this->listener.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "ignoring Heartbeat Info parameter with wrong length");

				return;
			}

			const uint64_t createdMs = Utils::Byte::Get8Bytes(info->GetInfo(), 0);
			const uint64_t nowMs     = this->shared->GetTimeMs();

			// A time of 0 or one later than now gives no sample; the unsigned subtraction would
			// wrap for the latter. A heartbeat stamped 1000 and acknowledged at 1045 gives 45 ms.
			if (createdMs != 0u && nowMs >= createdMs)
			{
				this->context.ObserveRttMs(nowMs - createdMs);
			}

			// Reached even when no RTT sample was taken, but not for an acknowledgement rejected
			// above.
			this->context.ClearTxErrorCounter();
		}
	} // namespace SCTP
} // namespace RTC
