/*
 * Defines the abstract contract through which an owner drives one SCTP association. The owner
 * starts and ends it, passes received bytes in, queues messages and tunes streams by id. Results
 * of a call come back as return values, while later events go through the separate listener
 * interface.
 */
#ifndef QUORVENAL_RTC_SCTP_ASSOCIATION_INTERFACE_HPP
#define QUORVENAL_RTC_SCTP_ASSOCIATION_INTERFACE_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/public/AssociationMetrics.hpp"
#include "RTC/SCTP/public/SctpTypes.hpp"
#include "RTC/SCTP/public/SendMessageOptions.hpp"
#include <cstddef>
#include <cstdint>
#include <flatbuffers/flatbuffers.h>
#include <optional>
#include <span>
#include <vector>

namespace FBS
{
	namespace SctpParameters
	{
		// A forward declaration is enough here, as the type only serves as the tag of a
		// FlatBuffers offset.
		struct SctpParameters;
	} // namespace SctpParameters
} // namespace FBS

namespace RTC
{
	namespace SCTP
	{
		// One SCTP endpoint, as its owner (the transport) uses it.
		class AssociationInterface
		{
		 public:
			// Virtual, so that deleting through a pointer to this interface runs the destructor of
			// the concrete class.
			virtual ~AssociationInterface() = default;

		 public:
			virtual void Dump(int indentation = 0) const = 0;
			// The returned offset has a meaning only within the given builder, and must be used
			// before that builder is cleared.
			virtual flatbuffers::Offset<FBS::SctpParameters::SctpParameters>
			FillBuffer(flatbuffers::FlatBufferBuilder& builder) const   = 0;
			virtual Types::AssociationState GetAssociationState() const = 0;
			// Connects when NEW and a packet was received or the listener wants it.
			virtual void MayConnect() = 0;
			virtual void Connect()    = 0;
			virtual void Shutdown()   = 0;
			virtual void Close()      = 0;
			// Empty while there is no transmission control block.
			virtual std::optional<AssociationMetrics> MakeMetrics() const                     = 0;
			virtual uint16_t GetStreamPriority(uint16_t streamId) const                       = 0;
			virtual void SetStreamPriority(uint16_t streamId, uint16_t priority)              = 0;
			virtual void SetMaxSendMessageSize(size_t size)                                   = 0;
			virtual size_t GetTotalBufferedAmount() const                                     = 0;
			virtual size_t GetStreamBufferedAmount(uint16_t streamId) const                   = 0;
			virtual size_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const       = 0;
			virtual void SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes) = 0;
			// The span does not own the ids, so the caller must keep them alive during the call.
			virtual Types::ResetStreamsStatus
			ResetStreams(std::span<const uint16_t> outboundStreamIds) = 0;
			// The message is taken by value, so a caller that no longer needs it can move it in.
			virtual Types::SendMessageStatus
			SendMessage(RTC::SCTP::Message message, const SendMessageOptions& options) = 0;
			// The elements are not const, so an implementation may move from them; do not count on
			// their content afterwards.
			virtual std::vector<Types::SendMessageStatus>
			SendMessages(std::span<RTC::SCTP::Message> messages, const SendMessageOptions& options) = 0;
			virtual void ReceiveSctpData(const uint8_t* data, size_t len)                           = 0;
			virtual uint16_t GetNegotiatedMaxOutboundStreams() const                                = 0;
			virtual uint16_t GetNegotiatedMaxInboundStreams() const                                 = 0;
			virtual bool IsDataChannel() const                                                      = 0;
		};
	} // namespace SCTP
} // namespace RTC

#endif
