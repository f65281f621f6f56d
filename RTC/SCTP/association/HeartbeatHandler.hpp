#ifndef QUORVENAL_RTC_SCTP_HEARTBEAT_HANDLER_HPP
#define QUORVENAL_RTC_SCTP_HEARTBEAT_HANDLER_HPP

#include "RTC/SCTP/association/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/association/TransmissionControlBlockContextInterface.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/public/SctpOptions.hpp"
#include "core/SharedInterface.hpp"
#include "core/handles/BackoffTimerHandleInterface.hpp"
#include <memory>

namespace RTC
{
	namespace SCTP
	{
		// Keeps an idle association alive and measured (RFC 9260 section 8.3): after an interval
		// without data sent, a HEARTBEAT carrying the send time; its HEARTBEAT-ACK gives an RTT
		// sample, a missing one counts as a transmission error. Also answers the peer's.
		class HeartbeatHandler : public BackoffTimerHandleInterface::Listener
		{
		 public:
			// The heartbeat information: the sender's time in ms, 8 bytes big-endian.
			static constexpr size_t HeartbeatInfoLength{ 8u };

		 public:
			HeartbeatHandler(
			  AssociationListenerDeferrer& listener,
			  const SctpOptions& options,
			  SharedInterface* shared,
			  TransmissionControlBlockContextInterface& context);

		 public:
			// Data was sent: the next heartbeat waits a whole interval from now.
			void RestartTimer();
			void HandleReceivedHeartbeatRequestChunk(const HeartbeatRequestChunk& chunk);
			void HandleReceivedHeartbeatAckChunk(const HeartbeatAckChunk& chunk);

			const BackoffTimerHandleInterface& GetIntervalTimer() const
			{
				return *this->intervalTimer;
			}

			const BackoffTimerHandleInterface& GetTimeoutTimer() const
			{
				return *this->timeoutTimer;
			}

			/* Pure virtual methods inherited from BackoffTimerHandleInterface::Listener. */
		 public:
			void OnBackoffTimer(
			  BackoffTimerHandleInterface* timer, uint64_t& baseTimeoutMs, bool& stop) override;

		 private:
			uint64_t GetIntervalMs() const;
			void OnIntervalTimer();
			void OnTimeoutTimer(bool& stop);

		 private:
			AssociationListenerDeferrer& listener;
			SharedInterface* shared;
			TransmissionControlBlockContextInterface& context;
			uint64_t intervalMs;
			bool intervalIncludesRtt;
			std::unique_ptr<BackoffTimerHandleInterface> intervalTimer;
			std::unique_ptr<BackoffTimerHandleInterface> timeoutTimer;
		};
	} // namespace SCTP
} // namespace RTC

#endif
