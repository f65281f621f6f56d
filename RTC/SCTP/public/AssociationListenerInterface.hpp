#ifndef QUORVENAL_RTC_SCTP_ASSOCIATION_LISTENER_INTERFACE_HPP
#define QUORVENAL_RTC_SCTP_ASSOCIATION_LISTENER_INTERFACE_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/public/SctpTypes.hpp"
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// What an association reports to its owner (the transport). "Immediate" callbacks are
		// made while an association operation runs and must not start another state-changing
		// operation; all others are deferred until the operation that raised them has returned
		// and may call any operation. No callback may destroy the association.
		class AssociationListenerInterface
		{
		 public:
			virtual ~AssociationListenerInterface() = default;

		 public:
			// Immediate: a packet to send; true when it was sent.
			virtual bool OnAssociationSendData(const uint8_t* data, size_t len) = 0;
			virtual void OnAssociationConnecting()                              = 0;
			virtual void OnAssociationConnected()                               = 0;
			// Closed before being established, for another reason than SUCCESS.
			virtual void OnAssociationFailed(Types::ErrorKind kind, std::string_view message) = 0;
			virtual void OnAssociationClosed(Types::ErrorKind kind, std::string_view message) = 0;
			virtual void OnAssociationRestarted()                                             = 0;
			// A non-fatal error.
			virtual void OnAssociationError(Types::ErrorKind kind, std::string_view message) = 0;
			virtual void OnAssociationMessageReceived(RTC::SCTP::Message message)            = 0;
			virtual void
			OnAssociationStreamsResetPerformed(std::span<const uint16_t> outboundStreamIds) = 0;
			virtual void OnAssociationStreamsResetFailed(
			  std::span<const uint16_t> outboundStreamIds, std::string_view reason)                   = 0;
			virtual void OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds) = 0;
			virtual void OnAssociationStreamBufferedAmountLow(uint16_t streamId)                      = 0;
			virtual void OnAssociationTotalBufferedAmountLow()                                        = 0;
			// Immediate.
			virtual bool ShouldConnectAssociation() = 0;
			// Immediate: the four lifecycle events of a message sent with a lifecycle id.
			virtual void OnAssociationLifecycleMessageFullySent(uint64_t lifecycleId) = 0;
			virtual void
			OnAssociationLifecycleMessageExpired(uint64_t lifecycleId, bool maybeDelivered) = 0;
			virtual void OnAssociationLifecycleMessageDelivered(uint64_t lifecycleId)       = 0;
			virtual void OnAssociationLifecycleMessageEnd(uint64_t lifecycleId)             = 0;
		};
	} // namespace SCTP
} // namespace RTC

#endif
